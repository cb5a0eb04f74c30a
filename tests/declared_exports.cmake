# wn_declared_exports(<var>): the names of the functions that plugin/exports.h
# declares, sorted; the surface checks compare each build's symbols with them.
function(wn_declared_exports var)
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../plugin/exports.h header)
  string(REGEX MATCHALL "WN_API [^(]*[ *]([A-Za-z0-9_]+)\\(" decls "${header}")
  set(declared "")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE ".*[ *]([A-Za-z0-9_]+)\\($" "\\1" name "${decl}")
    list(APPEND declared ${name})
  endforeach()
  list(SORT declared)
  set(${var} ${declared} PARENT_SCOPE)
endfunction()
