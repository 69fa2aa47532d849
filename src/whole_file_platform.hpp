// What src/whole_file.cpp, the life of a staged file that all systems
// share, asks of each system: whole_file_posix.cpp and whole_file_win32.cpp
// hold the two sides, and the build takes one of them.
#pragma once

#include "whole_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes n bytes at position at of f, past the stream's buffer; false unless
// all of them were written.
bool write_raw(std::FILE* f, std::int64_t at, const unsigned char* bytes, std::size_t n);

// Sends what the system holds of f's bytes on to the disk.
bool sync_to_disk(std::FILE* f);

// Renames from over to in one step.
bool move_into_place(const path_string& from, const path_string& to);

// Flushes the folder that holds path, so that a new name in it lasts across
// a power cut; nothing on Windows, where each rename is written through.
void sync_folder_of(const path_string& path);

// Clears what stands under a temporary name where the run may remove it (see
// look_at_temporary): true when the name is free.
bool clear_temporary(const path_string& path);

// Makes temporary, a free name, a second name of the file at existing:
// not_here where the file system has no such links.
link_result make_link(const path_string& existing, const path_string& temporary);

// Removes the name path, never what a link under it points at.
bool remove_name(const path_string& path);

// Copies n bytes of from, from position from_at, to position to_at of to,
// through a chunk's buffer; shared by both sides, for where no system copy
// serves.
bool copy_through_buffer(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                         std::int64_t n);
