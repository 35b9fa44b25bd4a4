# The rsyslog configuration that the document shows for JSON lines (the block
# after "<!-- checked: rsyslogd -N1 -->") passes rsyslogd's own check.
# -DREADME=<path> -DRSYSLOGD=<program> -DWORK=<folder>
file(READ "${README}" text)
string(FIND "${text}" "<!-- checked: rsyslogd -N1 -->" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the document has no checked rsyslog block")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
string(REGEX MATCH "```conf\n(.*)" _ "${text}")
set(block "${CMAKE_MATCH_1}")
string(FIND "${block}" "```" end)
if(end EQUAL -1)
  message(FATAL_ERROR "the rsyslog block of the document does not end")
endif()
string(SUBSTRING "${block}" 0 ${end} block)
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/tavro-json.conf" "${block}")
execute_process(COMMAND "${RSYSLOGD}" -N1 -f "${WORK}/tavro-json.conf"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rsyslogd -N1 refuses the README's block (${rc}):\n${out}${err}\n${block}")
endif()
message(STATUS "rsyslogd -N1 accepts the README's block:\n${err}")
