# Tests of Windows programs run under Wine. Each tree keeps its own prefix in
# the build tree; one setup test, added with the tree's first Wine test,
# creates it before any other Wine test starts.
if(WN_WINDOWS)
  set(WN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(WN_WINE_ENV "WINEPREFIX=${WN_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
endif()

# wn_add_wine_test(NAME <name> COMMAND <target-or-args...> [WORKING_DIRECTORY dir])
# Adds a test run under Wine (through the cross-compiling emulator) in the tree's prefix.
function(wn_add_wine_test)
  cmake_parse_arguments(ARG "" "NAME;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  get_property(prefixReady GLOBAL PROPERTY WN_WINE_PREFIX_TEST)
  if(NOT prefixReady)
    add_test(NAME ${WN_TREE}.wine_prefix
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh wineboot --init)
    set_tests_properties(${WN_TREE}.wine_prefix PROPERTIES
      ENVIRONMENT "${WN_WINE_ENV}" FIXTURES_SETUP ${WN_TREE}.wine TIMEOUT 600)
    set_property(GLOBAL PROPERTY WN_WINE_PREFIX_TEST ON)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set_tests_properties(${ARG_NAME} PROPERTIES
    ENVIRONMENT "${WN_WINE_ENV}" FIXTURES_REQUIRED ${WN_TREE}.wine TIMEOUT 900)
endfunction()
