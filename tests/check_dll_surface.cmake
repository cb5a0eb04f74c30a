cmake_policy(SET CMP0057 NEW)
# Checks the built DLL as the engine sees it: its export names are exactly the
# functions declared in plugin/exports.h, undecorated, and it imports nothing
# beyond system DLLs (libgcc, libstdc++ and winpthread are linked in).
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed "KERNEL32.dll;msvcrt.dll")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "unexpected import: ${name}")
  endif()
  message(STATUS "import: ${name}")
endforeach()

# Export table rows look like "\t[   0] +base[   1] 0000 Name".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" rows "${CMAKE_MATCH_1}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

include(${CMAKE_CURRENT_LIST_DIR}/declared_exports.cmake)
wn_declared_exports(declared)

if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n  declared: ${declared}")
endif()
message(STATUS "exports: ${exported}")
