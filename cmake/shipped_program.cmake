# The programs a player gets: the patcher and the two programs around it.
#
# Each is linked stripped (but in Debug builds, kept for the debugger), so
# that install and the packages copy exactly the file the suites ran, and
# on Windows without a time stamp, so that one commit links to the same bytes
# wherever it is built.
#
# On Windows each also carries what Windows reads before it runs a line of
# it: the manifest (run as the player, not as an installer), the version and
# description that Explorer shows, and the icon; antivirus heuristics flag
# small programs without them far more often. Large-address-aware: 4 GiB of
# address space on 64-bit Windows rather than 2, room for archives past 1 GiB.
if(WIN32)
  enable_language(RC)
endif()

function(shipped_program target description)
  target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)
  if(NOT WIN32)
    return()
  endif()
  set(PROGRAM ${target})
  set(PROGRAM_DESCRIPTION "${description}")
  set(PROGRAM_FILE_VERSION "${PROJECT_VERSION}.0")
  set(PROGRAM_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  set(PROGRAM_ICON "${PROJECT_SOURCE_DIR}/cmake/program.ico")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/program.manifest.in" "${PROGRAM_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/program.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" PROPERTIES
    OBJECT_DEPENDS "${PROGRAM_MANIFEST};${PROGRAM_ICON}")
  target_link_options(${target} PRIVATE -Wl,--large-address-aware -Wl,--no-insert-timestamp)
endfunction()
