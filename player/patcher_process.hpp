// The patcher as a process of its own: started in the game folder with the
// folder's lock handed on, waited for, and its end told as the window names
// it. Everything that differs between Windows and Linux here lives in
// patcher_process_posix.cpp and patcher_process_win32.cpp.
#pragma once

#include "folder_lock.hpp"
#include "whole_file.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>

// Why the patcher did not start, in the causes the window names in its own
// words, and any other with the system's.
// held: another program has the file open, as an antivirus scanning it may.
enum class start_failure { none, missing, not_allowed, damaged, held, other };

struct patcher_end {
    bool started = false;
    bool exited = false;    // false: stopped by a signal
    std::uint32_t code = 0; // the exit code, or the signal
    start_failure failure = start_failure::none;
    // For an other failure: the system's number for it, and its own words
    // in the window's language, empty where it has none in that language.
    std::uint32_t start_code = 0;
    std::string start_error;
};

// Starts program with folder as its current folder and waits for it. On a
// console a status line shows each_second's text of the seconds that have
// passed. Ctrl+C stops the patcher, not this window, so that what it did can
// still be checked. The patcher inherits lock, so that the folder stays
// locked while it runs even once this window is killed.
patcher_end run_and_wait(const window& w, const path_string& folder, const path_string& program,
                         const folder_lock& lock,
                         std::string (*each_second)(const window& w, unsigned seconds));
