// How far a long step has read, on the window's status line: the checks of
// both programs and the copy that puts the backup back.
#pragma once

#include "messages.hpp"
#include "progress.hpp"
#include "window.hpp"

// Only a new whole percent rewrites the line, so that a large archive costs
// a hundred writes, not one for every chunk.
class reading_line final : public progress_shown {
  public:
    reading_line(const window& w, const text& step) : line{&w}, step_(step) {}
    void show(const progress& p) override
    {
        if (percent_read(p) == percent_)
            return;
        percent_ = percent_read(p);
        show_on_line(line, reading_text(*line.w, step_, p));
    }

    status_line line;

  private:
    const text& step_;
    int percent_ = -1;
};

// Runs step_fn with a progress that shows on the status line under step,
// and clears the line when it returns.
template <class step_fn> auto showing(const window& w, const text& step, step_fn run)
{
    reading_line shown(w, step);
    progress p;
    p.shown = &shown;
    const auto result = run(&p);
    end_line(shown.line);
    return result;
}
