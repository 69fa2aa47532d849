// Files and folders as the player's programs see them, by wide paths on
// Windows. Everything that differs between Windows and Linux here lives in
// disk.cpp.
#pragma once

#include "window.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using owned_file = std::unique_ptr<std::FILE, file_closer>;

owned_file open_file(const path_string& path, const char* mode);

struct file_facts {
    bool exists = false;
    bool regular = false;
    bool read_only = false; // Windows' attribute; on Linux, no write bit at all
    std::int64_t size = 0;
};
file_facts look_at(const path_string& path);

// Whether the archive could be opened for writing, as the patcher opens it,
// and, with for_replacing, also replaced by another file.
enum class write_access { may_write, held_open, not_allowed };
write_access archive_write_access(const path_string& path, bool for_replacing);

// Whether this account may make new files in folder. Nothing is left there.
bool folder_writable(const path_string& folder);

// Free bytes for this account on folder's disk; -1 when unknown.
std::int64_t free_bytes(const path_string& folder);

// Where the program was started from, when that is no place to patch from.
enum class unpacked_place { ok, zip, temporary };
unpacked_place started_from(const path_string& folder);

// Flushes, reaches the disk and closes; true only if all of it succeeded.
bool close_written(owned_file& file);
bool close_read(owned_file& file);

// Puts from in place of to in one step, replacing it, and makes that last.
bool replace_file(const path_string& from, const path_string& to);
void remove_file(const path_string& path);
