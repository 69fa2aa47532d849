// Files and folders as the player's programs see them before anything is
// written, by wide paths on Windows; opening and replacing files is the
// shared whole_file module's. Everything that differs between Windows and
// Linux here lives in disk_posix.cpp and disk_win32.cpp.
#pragma once

#include "whole_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

// What stands under the name, a link followed to what it names, as the
// checks tell the player of it: whether anything does and what it is, its
// length and its time of writing (file_state). Which file it is, its time of
// the last change and its count of names are left out (0), as Windows tells
// them only through a handle: the checks take those with state_of, from the
// handle they read through.
file_state look_at(const path_string& path);

// The names in folder that begin with prefix and are plain ASCII, as every
// name the programs write is; empty when the folder cannot be listed.
std::vector<std::string> names_beginning(const path_string& folder, const char* prefix);

// Whether this account may make new files in folder. Nothing is left there.
bool folder_writable(const path_string& folder);

// Whether the file's permissions keep this account from reading it, rather
// than another program holding it or a read that fails.
bool read_denied(const path_string& file);

// Free bytes for this account on folder's disk; -1 when unknown.
std::int64_t free_bytes(const path_string& folder);

// Whether the file is known to take a second name (a hard link) beside it,
// as the patcher makes its backup where it can; false where the file system
// refuses links (FAT32, exFAT, most network folders) or does not say, and
// where the system would refuse this account a link to this file, which the
// patcher then meets with a copy. Nothing is written.
bool known_to_link(const path_string& file);

// Where the program was started from, when that is no place to patch from.
enum class unpacked_place { ok, zip, temporary };
unpacked_place started_from(const path_string& folder);
