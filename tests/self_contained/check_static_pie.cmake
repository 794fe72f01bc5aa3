# cmake -DEXE=<executable> -P check_static_pie.cmake
# Fails unless the executable is a static PIE: position independent (ELF type
# DYN, so it keeps address randomisation), with no program interpreter and
# no shared library it names (DT_NEEDED).
execute_process(COMMAND readelf -h -l -d "${EXE}" OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf ${EXE} failed")
endif()
if(NOT elf MATCHES "Type: +DYN ")
  message(FATAL_ERROR "${EXE} is not position independent (ELF type is not DYN)")
endif()
if(elf MATCHES "INTERP")
  message(FATAL_ERROR "${EXE} asks for a program interpreter")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
if(needed)
  message(FATAL_ERROR "${EXE} loads ${needed}")
endif()
message(STATUS "${EXE}: static PIE")
