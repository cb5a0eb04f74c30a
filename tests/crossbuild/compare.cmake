# Runs the native corpus runner against the .so and compares its files with
# those the DLL build wrote under Wine (or the wasm build under node), byte for byte.
#   -DRUNNER=<native corpus_runner> -DLIBRARY=<libworldnative.so> -DCASES=<n>
#   -DNATIVE_DIR=<dir for the native files> -DWINE_DIR=<dir of the other build's run>
#   [-DOTHER=<name of the other build, "the DLL" by default>]
if(NOT DEFINED OTHER)
  set(OTHER "the DLL")
endif()
if(NOT EXISTS ${RUNNER} OR NOT EXISTS ${LIBRARY})
  message(FATAL_ERROR "native runner or library missing (${RUNNER}, ${LIBRARY}): build the linux tree first")
endif()
file(REMOVE_RECURSE ${NATIVE_DIR})
file(MAKE_DIRECTORY ${NATIVE_DIR})
execute_process(COMMAND ${RUNNER} ${LIBRARY} ${CASES} WORKING_DIRECTORY ${NATIVE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "native run failed: ${rc}")
endif()

file(GLOB native RELATIVE ${NATIVE_DIR} ${NATIVE_DIR}/case-*.bin)
file(GLOB wine RELATIVE ${WINE_DIR} ${WINE_DIR}/case-*.bin)
list(LENGTH native count)
if(NOT count EQUAL CASES OR NOT native STREQUAL wine)
  message(FATAL_ERROR "case files differ: ${count} native, expected ${CASES}\n  native: ${native}\n  ${OTHER}: ${wine}")
endif()
set(differing "")
foreach(name IN LISTS native)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${NATIVE_DIR}/${name} ${WINE_DIR}/${name}
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "outputs of the .so and ${OTHER} differ: ${differing} (in ${NATIVE_DIR} and ${WINE_DIR})")
endif()
message(STATUS "${count} cases: the .so and ${OTHER} agree byte for byte")
