# Installs the build tree into a scratch prefix and runs the installed bmpf from there, from
# another working folder and without BMPF_FILTER: it finds its filter in the prefix's library
# folder. The man page and the bash completion are installed beside it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/elsewhere)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(bmpf ${WORK}/prefix/bin/bmpf)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BMPF_FILTER ${bmpf} info ${SOURCE}/samples/multi.ico
  WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "multi.ico: page 3 of 3")
  message(FATAL_ERROR "installed bmpf info failed: ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BMPF_FILTER ${bmpf} --version
  WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "^bmpf ${VERSION} \\(filter: ${WORK}/prefix/lib(64)?/libbmpfilter.so\\)\n$")
  message(FATAL_ERROR "installed bmpf --version: ${rc}\n${out}${err}")
endif()
# A link to the program elsewhere still finds the filter from the program's real folder.
file(CREATE_LINK ${bmpf} ${WORK}/elsewhere/bmpf SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BMPF_FILTER ${WORK}/elsewhere/bmpf
  info ${SOURCE}/samples/rle8.bmp RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "format: BMP_RLE")
  message(FATAL_ERROR "bmpf through a link: ${rc}\n${out}${err}")
endif()
foreach(installed share/man/man1/bmpf.1 share/bash-completion/completions/bmpf)
  if(NOT EXISTS ${WORK}/prefix/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(READ ${WORK}/prefix/share/bash-completion/completions/bmpf completion)
if(NOT completion MATCHES "complete -o filenames -o bashdefault -F _bmpf bmpf" OR
   NOT completion MATCHES "--out-dir")
  message(FATAL_ERROR "the completion script does not complete bmpf:\n${completion}")
endif()
