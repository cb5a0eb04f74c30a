cmake_policy(SET CMP0057 NEW)
# Checks the WebGL plugin as a player's link sees it: of the symbols its objects
# define, only the functions declared in plugin/exports.h are visible (the rest
# are hidden, so the player's code cannot bind or clash with them), and what the
# objects leave undefined is the C library (and the compiler's 128-bit integer
# helpers), nothing of the C++ runtime or of emscripten's JavaScript glue.
# The copies that dist/ and the Unity package ship must be these bytes.
#   -DOBJDUMP=<llvm-objdump> -DARCHIVE=<libworldnative.a> -DSTAGED=<copy;copy...>
execute_process(COMMAND ${OBJDUMP} -t ${ARCHIVE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-objdump failed on ${ARCHIVE}")
endif()

# Rows look like "00000001 g     F CODE .hidden name" or "00000000       F *UND* name".
string(REPLACE "\n" ";" lines "${dump}")
set(visible "")
set(defined "")
set(undefined "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]+ ")
    continue()
  endif()
  string(REGEX REPLACE ".* ([^ ]+)$" "\\1" name "${line}")
  if(line MATCHES "\\*UND\\*")
    list(APPEND undefined ${name})
  elseif(NOT line MATCHES "^[0-9a-f]+ l ")
    list(APPEND defined ${name})
    if(NOT line MATCHES " \\.hidden ")
      list(APPEND visible ${name})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES undefined)
list(REMOVE_ITEM undefined ${defined})
list(SORT visible)
list(SORT undefined)

include(${CMAKE_CURRENT_LIST_DIR}/../declared_exports.cmake)
wn_declared_exports(declared)
if(NOT visible STREQUAL declared)
  message(FATAL_ERROR "visible symbols differ from the header\n  visible: ${visible}\n  declared: ${declared}")
endif()

# What a player's link may be asked for: C library functions and data, the
# compiler runtime's 128-bit integer helpers and the linker's own stack pointer.
set(allowed malloc free memcpy memmove memset fopen fclose fwrite fputc fputs fflush fprintf fiprintf snprintf stderr
            __multi3 __ashlti3 __lshrti3 __udivti3 __umodti3 __stack_pointer)
set(unexpected "")
foreach(name IN LISTS undefined)
  if(NOT name IN_LIST allowed)
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "the objects ask for more than the C library: ${unexpected}")
endif()

# It ships as built, so it must carry no debug sections.
execute_process(COMMAND ${OBJDUMP} -h ${ARCHIVE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR headers MATCHES "\\.debug")
  message(FATAL_ERROR "${ARCHIVE} carries debug sections (or llvm-objdump -h failed)")
endif()

foreach(copy IN LISTS STAGED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ARCHIVE} ${copy} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${copy} is missing or not the archive tested here (${ARCHIVE}): run make dist")
  endif()
endforeach()
message(STATUS "visible: ${visible}\n  undefined: ${undefined}")
