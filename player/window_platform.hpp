// What window.cpp, the console's text and answers that all systems share,
// asks of each system: window_posix.cpp and window_win32.cpp hold the two
// sides, and the build takes one of them.
#pragma once

#include "window.hpp"

#include <cstddef>
#include <string>

// Writes text to standard output; false when not all of it was written.
bool write_out(const window& w, const std::string& text);

// The same on the error stream.
bool write_error(const std::string& text);

// What standard input has, up to size bytes; 0 at its end.
std::size_t read_some(char* to, std::size_t size);
