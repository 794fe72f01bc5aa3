# cmake -DEXE=<zorvanta-cli> -DTEMPLATE=<zorvanta-cli.1.in> -DOUT=<zorvanta-cli.1>
#       -DVERSION=<x.y.z> -DDATE=<YYYY-MM-DD> -DBASE_URL=<url> -P make_manpage.cmake
#
# Writes the manual page: the template with its @...@ fields filled, the help
# screens taken from the executable itself.

# Text as roff input that prints it unchanged: backslashes and minus signs
# escaped (a bare "-" prints as a hyphen, which is no use in a command line),
# and a line that would start with a control character made plain.
function(roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(help_screen out)
  execute_process(COMMAND "${EXE}" ${ARGN} --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${EXE} ${ARGN} --help failed (${rc}): ${err}")
  endif()
  # The block's own .EX/.EE lines frame it: no empty line at either end.
  string(REGEX REPLACE "\n+$" "" text "${text}")
  roff_escape(text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_screen(ROOT_HELP)
help_screen(MEM0_SETUP_HELP mem0-setup)
help_screen(GET_CREDENTIALS_HELP mem0-setup get-credentials)
roff_escape(MANPAGE_VERSION "${VERSION}")
set(MANPAGE_DATE "${DATE}")
roff_escape(MANPAGE_BASE_URL "${BASE_URL}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
