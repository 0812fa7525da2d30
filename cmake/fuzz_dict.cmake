# cmake -DIN=hand.dict -DOUT=out.dict [-DTABLES=qsf_fuzz_tables -DWHAT=settings-dict]
#   -P fuzz_dict.cmake
# One fuzz dictionary: the words written by hand, then those the tables give.
file(READ ${IN} text)
if(TABLES)
  execute_process(COMMAND ${TABLES} ${WHAT} OUTPUT_VARIABLE tokens RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TABLES} ${WHAT} failed: ${status}")
  endif()
  string(APPEND text "${tokens}")
endif()
file(WRITE ${OUT} "${text}")
