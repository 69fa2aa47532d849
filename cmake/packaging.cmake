# What a player downloads, in one flat folder because it is copied into the
# game's folder as it is. On Windows: the patcher, the two programs the player
# double-clicks and the guide in English and in Russian, the guides with CRLF
# line ends whatever line ends the checkout has (Notepad before Windows 10
# version 1809 expects them). On Linux: the same three programs and a short
# README with LF line ends.
# `cmake --build --preset win32 --target package` makes the zip,
# `--preset default` the tarball, each with a .sha256 beside it.

# The programs are linked stripped (cmake/shipped_program.cmake): install
# copies the very files the suites ran, and strips nothing itself.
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
endif()

# The same package from every clone of a commit: every time stamp in it is
# the commit's own, which CPack takes from SOURCE_DATE_EPOCH. A tree without
# git history gets the zip format's earliest date instead.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  OUTPUT_VARIABLE PACKAGE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
if(NOT git_status EQUAL 0 OR NOT PACKAGE_EPOCH MATCHES "^[0-9]+$")
  set(PACKAGE_EPOCH 315532800)
endif()
file(WRITE "${CMAKE_BINARY_DIR}/package_epoch.cmake" "set(ENV{SOURCE_DATE_EPOCH} ${PACKAGE_EPOCH})\n")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/package_epoch.cmake")
# Beside the package, the SHA-256 of each program in it. As every clone of a
# commit builds the same bytes, a player whose antivirus quarantined a
# program can tell ours from one that was changed.
if(WIN32)
  set(line_end "\\r\\n")
else()
  set(line_end "\\n")
endif()
set(program_sums "${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}-SHA256SUMS.txt")
set(sums_script "set(text \"\")\n")
foreach(program archive_patcher run_archive_patcher restore_archive)
  if(TARGET ${program})
    string(APPEND sums_script "file(SHA256 \"$<TARGET_FILE:${program}>\" sum)\n"
      "string(APPEND text \"\${sum}  $<TARGET_FILE_NAME:${program}>${line_end}\")\n")
  endif()
endforeach()
string(APPEND sums_script "file(WRITE \"${program_sums}\" \"\${text}\")\n")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/program_sums.cmake" CONTENT "${sums_script}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_BINARY_DIR}/program_sums.cmake")
include(CPack)
