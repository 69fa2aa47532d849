// The player's console window: text in the player's language, digits typed
// as answers, the closing pause, the program's own folder and the patcher
// started from there. Everything that differs between Windows and Linux here
// lives in window.cpp.
#pragma once

#include "folder_lock.hpp"
#include "whole_file.hpp"

#include <cstdint>
#include <string>

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

struct window {
    const char* program = ""; // the program's own name, without ".exe"
    bool russian = false;
    bool console = false;      // output goes to a console, not a pipe or file
    bool owns_console = false; // the console was made for this program alone
    bool echoes = false;       // what is typed shows in the window, its Enter too
    // Input is read in blocks: what came after the last answer's line, for
    // the next question.
    mutable std::string typed_ahead;
    mutable bool output_lost = false; // a text could not be written in full
};

window open_window(const char* program);

// Writes UTF-8 text as it is; '\n' ends a line.
void say(const window& w, const std::string& text);

// Reads one line and returns its digit, 1 to highest, with any spaces and
// tabs around it; 0 for an empty line or the end of input, which cancel;
// answer_not_understood for anything else. Typed answers that a console does
// not echo end their line here.
constexpr int answer_not_understood = -1;
int ask_digit(const window& w, int highest);

// Says prompt and waits for Enter only when the program has a console window
// of its own, which closes with it; a script or a pipe never waits.
void pause_before_closing(const window& w, const std::string& prompt);

// Checked once, at the end, as a careful program checks its standard output
// when it closes it: when any text could not be written in full (a full disk
// behind a redirection, a pipe whose reader has gone), says text on the error
// stream. The exit status is left as it is, for it tells what became of the
// files, which a lost message does not change.
void tell_if_output_lost(const window& w, const std::string& text);

// The folder that holds this program's own file, with a separator at its
// end; empty when it cannot be told.
path_string own_folder();

std::string to_utf8(const path_string& path);
// The folder as the player knows it: without the separator at its end.
std::string folder_for_display(const path_string& folder);

// A console line that a long step rewrites in place as it goes: the seconds
// while the patcher runs, how far a check has read. On a pipe or a file
// nothing of it is written. end_line clears it once the step is over, so
// that what the window says next starts at the line's place.
struct status_line {
    const window* w = nullptr;
    std::size_t width = 0; // characters shown now
};
void show_on_line(status_line& line, const std::string& text);
void end_line(status_line& line);

// Program file names: "restore_archive" is restore_archive.exe on Windows.
std::string program_file(const char* program);

// Why the patcher did not start, in the causes the window names in its own
// words, and any other with the system's.
// held: another program has the file open, as an antivirus scanning it may.
enum class start_failure { none, missing, not_allowed, damaged, held, other };

struct patcher_end {
    bool started = false;
    bool exited = false;    // false: stopped by a signal
    std::uint32_t code = 0; // the exit code, or the signal
    start_failure failure = start_failure::none;
    std::string start_error; // the system's words for an other failure
};

// Starts program with folder as its current folder and waits for it. On a
// console a status line shows each_second's text of the seconds that have
// passed. Ctrl+C stops the patcher, not this window, so that what it did can
// still be checked. The patcher inherits lock, so that the folder stays
// locked while it runs even once this window is killed.
patcher_end run_and_wait(const window& w, const path_string& folder, const path_string& program,
                         const folder_lock& lock,
                         std::string (*each_second)(const window& w, unsigned seconds));
