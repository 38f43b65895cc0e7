# Makes the Windows package with cpack, unpacks it into a scratch folder, checks its layout and
# runs the packaged bmpf.exe (under EMULATOR, wine) from there: info and a conversion of a sample.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK} WORKING_DIRECTORY ${BUILD}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(zip ${WORK}/bmpf-${VERSION}-win64.zip)
if(rc OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack failed (${rc}), no ${zip}:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/unpacked RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
set(root ${WORK}/unpacked)
foreach(f bin/bmpf.exe bin/bmpf.dll bin/bmpfilter.dll bin/zelcore.dll lib/libbmpf.dll.a lib/bmpf.def
    include/bmpf.h include/bmpf_version.h include/bmpf_records.h include/bmpfilter/Records.h lib/pkgconfig/bmpf.pc
    lib/cmake/bmpf/bmpfConfig.cmake)
  if(NOT EXISTS ${root}/${f})
    file(GLOB_RECURSE have RELATIVE ${root} ${root}/*)
    message(FATAL_ERROR "${f} is not in the package; it holds:\n${have}")
  endif()
endforeach()
file(COPY ${SOURCE}/samples/rle8.bmp DESTINATION ${WORK})
execute_process(COMMAND ${EMULATOR} ${root}/bin/bmpf.exe info ${WORK}/rle8.bmp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "format: BMP_RLE")
  message(FATAL_ERROR "packaged bmpf.exe info: ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${root}/bin/bmpf.exe convert ${WORK}/rle8.bmp ${WORK}/out.ico
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT EXISTS ${WORK}/out.ico)
  message(FATAL_ERROR "packaged bmpf.exe convert: ${rc}\n${out}\n${err}")
endif()
