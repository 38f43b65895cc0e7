# Installs the build tree into a scratch prefix and checks that everything there carries the one
# version of the build (VERSION): bmpf --version, the C API's bmpf_version() and the
# BMPF_VERSION_* macros of the installed bmpf.h (a program built with cc against the prefix),
# pkg-config's bmpf.pc, both CMake packages, the library file behind the soname and the man page.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(prefix ${WORK}/prefix)
set(failures "")
macro(expect what got)
  if(NOT "${got}" STREQUAL "${VERSION}")
    list(APPEND failures "${what}: '${got}', not '${VERSION}'")
  endif()
endmacro()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BMPF_FILTER ${prefix}/bin/bmpf --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "^bmpf ([^ ]+) \\(filter: " line "${out}")
expect("bmpf --version (${rc}${err})" "${CMAKE_MATCH_1}")

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --modversion bmpf OUTPUT_VARIABLE out RESULT_VARIABLE rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
expect("pkg-config --modversion bmpf (${rc})" "${out}")

foreach(package bmpf bmpfilter)
  set(PACKAGE_VERSION "")
  set(PACKAGE_FIND_VERSION ${VERSION})
  include(${prefix}/${LIBDIR}/cmake/${package}/${package}ConfigVersion.cmake)
  expect("the CMake package ${package}" "${PACKAGE_VERSION}")
endforeach()

# What a program sees: the header's macros and the library's answer.
file(WRITE ${WORK}/version.c [=[
#include <bmpf.h>
#include <stdio.h>
int main(void) {
  printf("%d.%d.%d\n%s\n%s\n", BMPF_VERSION_MAJOR, BMPF_VERSION_MINOR, BMPF_VERSION_PATCH,
         BMPF_VERSION_STRING, bmpf_version());
  return 0;
}
]=])
execute_process(COMMAND pkg-config --cflags --libs bmpf OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND cc -std=c99 -Wall -Wextra -pedantic -Werror ${WORK}/version.c ${flags}
  -o ${WORK}/version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cc version.c failed: ${rc}\n${out}")
endif()
execute_process(COMMAND ${WORK}/version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(REPLACE "\n" ";" lines "${out}")
list(LENGTH lines count)
if(rc OR count LESS 3)
  message(FATAL_ERROR "version program: ${rc}\n${out}")
endif()
list(GET lines 0 macros)
list(GET lines 1 text)
list(GET lines 2 library)
expect("BMPF_VERSION_MAJOR.MINOR.PATCH" "${macros}")
expect("BMPF_VERSION_STRING" "${text}")
expect("bmpf_version()" "${library}")

# The soname is libbmpf.so.MAJOR, a link to libbmpf.so.VERSION.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(REAL_PATH ${prefix}/${LIBDIR}/libbmpf.so.${major} library)
get_filename_component(library "${library}" NAME)
string(REGEX REPLACE "^libbmpf\\.so\\." "" library "${library}")
expect("libbmpf.so.${major} is" "${library}")

file(STRINGS ${prefix}/share/man/man1/bmpf.1 title LIMIT_COUNT 1)
string(REGEX MATCH "\"bmpf ([^\"]+)\"" title "${title}")
expect("the man page" "${CMAKE_MATCH_1}")

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "versions disagree:\n${failures}")
endif()
