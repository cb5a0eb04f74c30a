cmake_policy(SET CMP0057 NEW)
# Checks the built shared library as a dynamic linker sees it: the defined
# dynamic symbols are exactly the functions declared in plugin/exports.h, so
# nothing else (a weak libstdc++ instance, an internal helper) can be
# interposed by, or interpose on, another library in the process.
execute_process(COMMAND ${NM} -D --defined-only ${SO} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${SO}")
endif()

# Rows look like "0000000000004ac0 T CountNonZero"; versioned names end in "@@VERS".
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" rows "${dump}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${row}")
  string(STRIP "${name}" name)
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

include(${CMAKE_CURRENT_LIST_DIR}/declared_exports.cmake)
wn_declared_exports(declared)

if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "dynamic symbols differ from the header\n  exported: ${exported}\n  declared: ${declared}")
endif()
message(STATUS "dynamic symbols: ${exported}")
