// The POSIX side of window.cpp and window.hpp.
#include "window.hpp"
#include "window_platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

bool write_to(std::FILE* out, const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The flush runs even after a short fwrite, and its result counts: stdio may hold the bytes
    // until then, so a full disk can show only here.
    return std::fflush(out) == 0 && written;
}

// The first of the variables that POSIX lets decide the language of
// messages that is set.
bool russian_locale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty value counts as unset, but the first non-empty one decides alone: LC_ALL=C with
        // LANG=ru_RU.UTF-8 gives false.
        if (value != nullptr && value[0] != '\0')
            return std::strncmp(value, "ru", 2) == 0;
    }
    return false;
}

} // namespace

bool write_out(const window&, const std::string& text)
{
    return write_to(stdout, text);
}

bool write_error(const std::string& text)
{
    return write_to(stderr, text);
}

std::size_t read_some(char* to, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(0, to, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        // A read broken off by a signal is retried; other errors look like end of input to
        // read_line.
        if (errno != EINTR)
            return 0;
    }
}

window open_window(const char* program)
{
    window w;
    w.program = program;
    w.russian = russian_locale();
    w.console = isatty(1) != 0;
    w.echoes = w.console && isatty(0) != 0;
    // owns_console stays false, so pause_before_closing never waits here.
    return w;
}

path_string own_folder()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no null, so a full buffer counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = path.rfind('/');
    // The slash is kept: /opt/game/player gives /opt/game/.
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string to_utf8(const path_string& path)
{
    return path;
}
