// Files and folders as the player's programs see them before anything is
// written, by wide paths on Windows; opening and replacing files is the
// shared whole_file module's. Everything that differs between Windows and
// Linux here lives in disk.cpp.
#pragma once

#include "window.hpp"

#include <cstdint>

struct file_facts {
    bool exists = false;
    bool regular = false;
    bool folder = false;
    std::uint64_t written = 0; // when it was last written, in the system's own unit
    bool read_only = false;    // Windows' attribute; on Linux, no write bit at all
    std::int64_t size = 0;
};
file_facts look_at(const path_string& path);

// Whether this account may make new files in folder. Nothing is left there.
bool folder_writable(const path_string& folder);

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

// Keeps the folder for one of the two programs at a time, for as long as it
// lives, so that a second window cannot act on what the first one judged.
// Nothing is written into the folder, and a crash leaves nothing behind:
// the lock ends with the process that holds it. A folder that cannot be
// locked at all, as on some network disks, is worked on without it.
class folder_lock {
  public:
    explicit folder_lock(const path_string& folder);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    // Another window of these programs holds the folder.
    bool held_elsewhere() const { return held_elsewhere_; }

  private:
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool held_elsewhere_ = false;
};
