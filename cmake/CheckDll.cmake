# Checks that a program imports only Windows system DLLs (Tavro.dll and
# TavroHost.exe link the C++ runtime statically) and, for a DLL, that it exports
# exactly Tavro's twenty functions.
# Run with -DOBJDUMP=... -DDLL=... (or -DEXE=... for a program) -P CheckDll.cmake
if(EXE)
  set(DLL ${EXE})
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

if(NOT EXE)
  set(expected CreateITavroObject Tavro_CreateObject Tavro_FreeObject Tavro_SetCallBack
      Tavro_Open Tavro_Close Tavro_LogRawStrA Tavro_LogRawStrW Tavro_LogFmtStrA
      Tavro_LogFmtStrW Tavro_LogBufData Tavro_SetProperty Tavro_GetProperty Tavro_Flush
      Tavro_LogRawStrExA Tavro_LogRawStrExW Tavro_LogFmtStrExA Tavro_LogFmtStrExW
      Tavro_LogBufDataEx Tavro_WriteOut)

  # Export table: lines "\t[   n] +base[   n] 0001 Name" under "[Ordinal/Name Pointer] Table".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" _ "${dump}")
  set(table "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_@]*\n" names "${table}")
  set(found "")
  foreach(n ${names})
    string(STRIP "${n}" n)
    list(APPEND found ${n})
  endforeach()
  list(SORT found)
  set(want ${expected})
  list(SORT want)
  if(NOT found STREQUAL want)
    message(FATAL_ERROR "exports differ:\n found: ${found}\n want:  ${want}")
  endif()

endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${DLL}")
endif()
set(allowed kernel32.dll user32.dll shlwapi.dll ws2_32.dll msvcrt.dll advapi32.dll)
if(EXE)
  # The server's relay speaks TLS through the system's SChannel and checks
  # certificates with the system's CryptoAPI.
  list(APPEND allowed secur32.dll crypt32.dll)
endif()
foreach(i ${imports})
  string(REPLACE "DLL Name: " "" name "${i}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lname)
  list(FIND allowed ${lname} idx)
  if(idx EQUAL -1 AND NOT lname MATCHES "^api-ms-win-")
    message(FATAL_ERROR "unexpected import: ${name}")
  endif()
endforeach()
message(STATUS "exports: ${found}")
message(STATUS "imports: ${imports}")
