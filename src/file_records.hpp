// Each system's own records of a file, read into a file_state in one place:
// the patcher's and the window's looks at a file, through a handle or by its
// name, all take their facts from here, in the same units.
#pragma once

#include "whole_file.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// What both of Windows' records tell, the one a handle gives and the one a
// name gives: what the file is, its length and its time of writing.
file_state state_from(DWORD attributes, FILETIME written, DWORD size_high, DWORD size_low);
// The record a handle gives, with which file it is, its count of names and
// its time of the last change beside those.
file_state state_from(const BY_HANDLE_FILE_INFORMATION& info, HANDLE file);
#else
#include <sys/stat.h>

file_state state_from(const struct stat& s);
#endif
