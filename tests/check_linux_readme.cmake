# The Linux package's README: LF line ends only, the version, and nothing of
# the Windows package (no .exe, no .cmd helpers).
# cmake -DREADME=... -DVERSION=... -P check_linux_readme.cmake
file(READ "${README}" hex HEX)
if(hex MATCHES "^(..)*0d")
  message(FATAL_ERROR "${README} has a CR line end")
endif()
file(READ "${README}" text)
string(TOLOWER "${text}" lower)
foreach(windows_only ".exe" ".cmd")
  string(FIND "${lower}" "${windows_only}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${README} names ${windows_only}, which the Linux package lacks")
  endif()
endforeach()
string(FIND "${text}" "archive_patcher ${VERSION}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not give version ${VERSION}")
endif()
