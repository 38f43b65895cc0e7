# Installs the build tree into a scratch prefix, then builds two programs outside the tree
# against it and runs them on a sample: one with CMake (find_package(bmpf), MODE cmake), one
# with the plain C compiler and pkg-config (MODE pkg-config); for the latter the header is also
# compiled as C++11 with -pedantic.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(consumer_source ${SOURCE}/cmake/capi-consumer)
if(MODE STREQUAL "cmake")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_BUILD_TYPE=Release RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "consumer configure failed: ${rc}\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "consumer build failed: ${rc}\n${out}")
  endif()
  set(program ${WORK}/consumer/consumer)
else()
  set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/lib/pkgconfig)
  execute_process(COMMAND pkg-config --cflags --libs bmpf OUTPUT_VARIABLE flags RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "pkg-config does not know bmpf: ${rc}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND cc -std=c99 -Wall -Wextra -pedantic -Werror ${consumer_source}/consumer.c ${flags}
    -o ${WORK}/consumer-cc RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "cc $(pkg-config --cflags --libs bmpf) failed: ${rc}\n${out}")
  endif()
  file(WRITE ${WORK}/header.cpp "#include <bmpf.h>\n#include <bmpf_records.h>\nint main() { return bmpf_status_text(BMPF_OK) ? 0 : 1; }\n")
  execute_process(COMMAND c++ -std=c++11 -Wall -Wextra -pedantic -Werror ${WORK}/header.cpp ${flags}
    -o ${WORK}/header-cxx RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "bmpf.h as C++11 failed: ${rc}\n${out}")
  endif()
  set(program ${WORK}/consumer-cc)
endif()
execute_process(COMMAND ${program} ${SAMPLE} ${WORK}/out RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "consumer run failed: ${rc}\n${out}")
endif()
