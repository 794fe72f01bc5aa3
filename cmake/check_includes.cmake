# Checks the project's quoted #include lines against a table of which folder
# may use what. Run by ctest:
#
#   cmake -DROOT=<tree> -DRULES=<file> -P check_includes.cmake
#
# RULES holds one row per line, "<path>: <allowed> <allowed> ...". <path> is a
# folder or a file relative to ROOT; a folder's row covers every .h and .cpp
# under it. An include is allowed when it starts with one of the row's
# prefixes ("core/" is the folder, "httpclient/error.h" one header) or names
# a file beside the including one ("store.h"). Rows whose path is missing
# under ROOT are skipped, so a fixture tree holds only the folders it tests.
# Exits with an error that lists every include that breaks its row.

if(NOT ROOT OR NOT RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -DRULES=<file> -P check_includes.cmake")
endif()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(STRINGS "${RULES}" rows)
set(broken "")
set(checked 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^([^:]+): *(.*)$")
    message(FATAL_ERROR "${RULES}: a row reads \"<path>: <allowed> ...\", not \"${row}\"")
  endif()
  set(path "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
  if(IS_DIRECTORY "${ROOT}/${path}")
    file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${path}/*.h" "${ROOT}/${path}/*.cpp")
  elseif(EXISTS "${ROOT}/${path}")
    set(files "${path}")
  else()
    continue()
  endif()
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    get_filename_component(dir "${ROOT}/${file}" DIRECTORY)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
      if(NOT name MATCHES "/" AND EXISTS "${dir}/${name}")
        continue()
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(LENGTH "${prefix}" n)
        string(SUBSTRING "${name}" 0 ${n} head)
        if(n GREATER 0 AND head STREQUAL prefix)
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND broken "  ${file}: includes \"${name}\", which ${path} may not use\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "upward or sideways includes:\n${broken}"
                      "(the table of layers is in httpclient/CMakeLists.txt)")
endif()
message(STATUS "includes: ${checked} files follow their layers")
