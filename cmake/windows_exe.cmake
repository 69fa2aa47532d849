# What Windows reads from archive_patcher.exe before it runs a line of it: the
# manifest (run as the player, not as an installer) and the version that
# Explorer shows, both from the project's version.
enable_language(RC)
set(ARCHIVE_PATCHER_FILE_VERSION "${PROJECT_VERSION}.0")
set(ARCHIVE_PATCHER_MANIFEST "${CMAKE_BINARY_DIR}/archive_patcher.manifest")
set(ARCHIVE_PATCHER_ICON "${CMAKE_SOURCE_DIR}/src/archive_patcher.ico")
configure_file(src/archive_patcher.manifest.in "${ARCHIVE_PATCHER_MANIFEST}" @ONLY)
configure_file(src/archive_patcher.rc.in "${CMAKE_BINARY_DIR}/archive_patcher.rc" @ONLY)
target_sources(archive_patcher PRIVATE "${CMAKE_BINARY_DIR}/archive_patcher.rc")
set_source_files_properties("${CMAKE_BINARY_DIR}/archive_patcher.rc" PROPERTIES
  OBJECT_DEPENDS "${ARCHIVE_PATCHER_MANIFEST};${ARCHIVE_PATCHER_ICON}")

# Large-address-aware: 4 GiB of address space on 64-bit Windows rather than 2,
# room for archives past 1 GiB. No time stamp and no symbols, so that one
# commit always links to the same bytes wherever it is built.
target_link_options(archive_patcher PRIVATE
  -Wl,--large-address-aware -Wl,--no-insert-timestamp -s)
