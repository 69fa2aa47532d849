// How far one step's reading of its files has got, for a window to show.
#pragma once

#include <cstdint>
#include <functional>

// The bytes of all the files a step reads, the bytes read so far and the
// file being read. show, when set, is told whenever a read brings new bytes;
// it carries where it shows them.
struct progress {
    std::int64_t total = 0, done = 0;
    const char* name = "";
    std::function<void(const progress&)> show;
};

// Counts n new bytes of the file name; nothing when p is null.
inline void count_read(progress* p, const char* name, std::int64_t n)
{
    if (p == nullptr)
        return;
    p->done += n;
    p->name = name;
    if (p->show)
        p->show(*p);
}

// The share read so far, 0 to 100.
inline int percent_read(const progress& p)
{
    if (p.total <= 0 || p.done >= p.total)
        return 100;
    return static_cast<int>(p.done * 100 / p.total);
}
