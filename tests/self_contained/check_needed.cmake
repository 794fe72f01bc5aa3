# cmake -DEXE=<executable> -P check_needed.cmake
# Fails unless every shared library the executable names (DT_NEEDED) is the
# C library or the dynamic loader.
execute_process(COMMAND readelf -d "${EXE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${EXE} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "no shared libraries listed: is ${EXE} dynamically linked?")
endif()
foreach(entry ${needed})
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" lib "${entry}")
  if(NOT lib MATCHES "^(libc\\.so\\.[0-9]+|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${EXE} loads ${lib}")
  endif()
  message(STATUS "needs ${lib}")
endforeach()
