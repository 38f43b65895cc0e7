# Writes the bash completion script that `bmpf completion bash` prints into OUT.
execute_process(COMMAND ${BMPF} completion bash OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "bmpf completion bash failed: ${rc}")
endif()
