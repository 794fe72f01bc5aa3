# Installs the build into a scratch prefix, then uses the library there as
# another project would: a CMake project through find_package(httpclient)
# that also builds the guide's examples as installed, and the same program
# built with a plain compiler line from pkg-config. Both programs must run.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The guide beside its examples, its links pointing at them.
set(docdir ${prefix}/share/doc/libzorvanta-httpclient-dev)
file(READ ${docdir}/httpclient.md guide)
if(guide MATCHES "\\(\\.\\./examples/" OR NOT guide MATCHES "\\(examples/http_get\\.cpp\\)")
  message(FATAL_ERROR "the installed guide does not link its installed examples")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLES_DIR=${docdir}/examples)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT last_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected consumer output: ${last_output}")
endif()

file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dirs}
    ${PKG_CONFIG} --cflags --libs httpclient)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${CONSUMER_DIR}/main.cpp ${flags} -o ${WORK_DIR}/consumer-pkg-config)
run(${WORK_DIR}/consumer-pkg-config)
if(NOT last_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected pkg-config consumer output: ${last_output}")
endif()
