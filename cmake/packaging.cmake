# What a player downloads: the program, the player's README.txt and, on
# Windows, run_archive_patcher.cmd for a double-click, all in one flat folder
# because they are copied into the game's folder as they are.
# `cmake --build --preset win32 --target package` makes the zip,
# `--preset default` the tarball, each with a .sha256 beside it.

# Windows line ends on every line, whatever line ends the checkout has:
# Notepad before Windows 10 version 1809 and cmd's parser both expect them.
configure_file(package/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS archive_patcher RUNTIME DESTINATION .)
install(FILES "${CMAKE_BINARY_DIR}/README.txt" DESTINATION .)

set(CPACK_PACKAGE_NAME archive_patcher)
set(CPACK_PACKAGE_VENDOR archive_patcher)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes ru_vek.dat serve ru.png in place of STG_Player01.png")
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  configure_file(package/run_archive_patcher.cmd run_archive_patcher.cmd @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_BINARY_DIR}/run_archive_patcher.cmd" DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Explorer's "Extract all" makes the folder itself.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
  # The .exe is linked stripped; the host build keeps its symbols for the
  # debugger and loses them only in the package.
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
