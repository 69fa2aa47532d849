// The player's console window: text in the player's language, digits typed
// as answers, the status line, the closing pause and the program's own
// folder. Everything that differs between Windows and Linux here lives in
// window_posix.cpp and window_win32.cpp.
#pragma once

#include "whole_file.hpp"

#include <cstddef>
#include <string>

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

// Writes UTF-8 text as it is, unwrapped; '\n' ends a line. The messages are
// told through tell (messages.hpp), which wraps them first.
void write_text(const window& w, const std::string& text);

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
