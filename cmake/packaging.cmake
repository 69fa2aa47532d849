# What a player downloads, in one flat folder because it is copied into the
# game's folder as it is. On Windows: the patcher, the two programs the player
# double-clicks and the guide in English and in Russian, the guides with CRLF
# line ends whatever line ends the checkout has (Notepad before Windows 10
# version 1809 expects them). On Linux: the same three programs and a short
# README with LF line ends.
# `cmake --build --preset win32 --target package` makes the zip,
# `--preset default` the tarball, each with a .sha256 beside it.

# Installed stripped, as the packages hold it; the build tree keeps its
# symbols for the debugger.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
install(TARGETS archive_patcher RUNTIME DESTINATION .)
# The player's programs are defined in player/; a tree without them still
# configures and packages the patcher alone.
foreach(program run_archive_patcher restore_archive)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()

if(WIN32)
  set(player_files README.txt README_ru.txt)
  configure_file(package/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(package/README_ru.txt.in README_ru.txt @ONLY NEWLINE_STYLE CRLF)
else()
  set(player_files README.txt)
  configure_file(package/README.linux.txt.in README.txt @ONLY NEWLINE_STYLE LF)
endif()
foreach(file ${player_files})
  install(FILES "${CMAKE_BINARY_DIR}/${file}" DESTINATION .)
endforeach()

set(CPACK_PACKAGE_NAME archive_patcher)
set(CPACK_PACKAGE_VENDOR archive_patcher)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes ru_vek.dat serve ru.png in place of STG_Player01.png")
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Explorer's "Extract All" makes the folder itself.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
