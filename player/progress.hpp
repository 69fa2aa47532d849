// How far one step's reading of its files has got, for a window to show.
#pragma once

#include <cstdint>

struct progress;

// Where a step's progress is shown, told whenever a read brings new bytes.
class progress_shown {
  public:
    virtual void show(const progress& p) = 0;

  protected:
    ~progress_shown() = default;
};

// The bytes of all the files a step reads, the bytes read so far and the
// file being read; shown, when set, is told of each change.
struct progress {
    std::int64_t total = 0, done = 0;
    const char* name = "";
    progress_shown* shown = nullptr;
};

// Counts n new bytes of the file name; nothing when p is null.
inline void count_read(progress* p, const char* name, std::int64_t n)
{
    if (p == nullptr)
        return;
    p->done += n;
    p->name = name;
    if (p->shown != nullptr)
        p->shown->show(*p);
}

// The share read so far, 0 to 100.
inline int percent_read(const progress& p)
{
    if (p.total <= 0 || p.done >= p.total)
        return 100;
    return static_cast<int>(p.done * 100 / p.total);
}
