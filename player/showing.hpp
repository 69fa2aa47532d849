// How far a long step has read, on the window's status line: the checks of
// both programs and the copy that puts the backup back.
#pragma once

#include "messages.hpp"
#include "progress.hpp"
#include "window.hpp"

// Only a new whole percent rewrites the line, so that a large archive costs
// a hundred writes, not one for every chunk.
struct reading_line {
    status_line line;
    message step;
    int percent = -1;
};

inline void show_reading(reading_line& shown, const progress& p)
{
    if (percent_read(p) == shown.percent)
        return;
    shown.percent = percent_read(p);
    show_on_line(shown.line, reading_text(*shown.line.w, shown.step, p));
}

// Runs step_fn with a progress that shows on the status line under step,
// and clears the line when it returns.
template <class step_fn> auto showing(const window& w, message step, step_fn run)
{
    reading_line shown{{&w}, step};
    progress p;
    p.show = [&shown](const progress& now) { show_reading(shown, now); };
    const auto result = run(&p);
    end_line(shown.line);
    return result;
}
