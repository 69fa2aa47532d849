// The console's text and answers as every system has them: what each
// system does for them is in window_posix.cpp or window_win32.cpp.
#include "window.hpp"
#include "window_platform.hpp"

#include <string>

namespace {

// One line of input, without its line end and the blanks around it.
struct typed_line {
    std::string text;      // its first bytes: enough for any answer
    bool ended = false;    // it had its line end
    bool too_long = false; // more than blanks went past the bytes kept
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

void keep(typed_line& line, const std::string& bytes, std::size_t n)
{
    const std::size_t room = 64 - line.text.size();
    line.text.append(bytes, 0, n < room ? n : room);
    for (std::size_t k = room; k < n; ++k)
        line.too_long = line.too_long || !blank(bytes[k]);
}

// Reads in blocks, not a byte at a time, so that even a line of megabytes
// pasted in is read at once; what follows the line is kept for the next.
typed_line read_line(const window& w)
{
    typed_line line;
    std::string& pending = w.typed_ahead;
    char block[4096];
    for (;;) {
        if (pending.empty()) {
            const std::size_t got = read_some(block, sizeof block);
            if (got == 0)
                break;
            pending.assign(block, got);
        }
        const std::size_t end = pending.find('\n');
        keep(line, pending, end == std::string::npos ? pending.size() : end);
        if (end != std::string::npos) {
            pending.erase(0, end + 1);
            line.ended = true;
            break;
        }
        pending.clear();
    }
    const std::size_t first = line.text.find_first_not_of(" \t\r");
    const std::size_t last = line.text.find_last_not_of(" \t\r");
    line.text = first == std::string::npos ? std::string() : line.text.substr(first, last - first + 1);
    return line;
}

// Characters, not bytes, of UTF-8 text: what a line takes on the screen.
std::size_t characters(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

void write_text(const window& w, const std::string& text)
{
    if (!write_out(w, text))
        w.output_lost = true;
}

int ask_digit(const window& w, int highest)
{
    const typed_line line = read_line(w);
    // The question's line ends with the typed Enter only where the window
    // shows what is typed; else the next text would go on after it.
    if (!w.echoes || !line.ended)
        write_text(w, "\n");
    if (line.text.empty() && !line.too_long)
        return 0;
    const int digit = line.text.size() == 1 && !line.too_long ? line.text[0] - '0' : 0;
    return digit >= 1 && digit <= highest ? digit : answer_not_understood;
}

void pause_before_closing(const window& w, const std::string& prompt)
{
    if (!w.owns_console)
        return;
    write_text(w, prompt);
    read_line(w);
}

// The error stream is the last place left to tell it; should that fail
// too, nothing else can be done.
void tell_if_output_lost(const window& w, const std::string& text)
{
    if (w.output_lost)
        static_cast<void>(write_error(text + "\n"));
}

void show_on_line(status_line& line, const std::string& text)
{
    if (!line.w->console)
        return;
    // Blanks over what a longer text showed before, then the text again, so
    // that the cursor stands at its end.
    const std::size_t width = characters(text);
    std::string shown = "\r" + text;
    if (line.width > width) {
        shown.append(line.width - width, ' ');
        shown += '\r';
        shown += text;
    }
    write_text(*line.w, shown);
    line.width = width;
}

void end_line(status_line& line)
{
    if (!line.w->console || line.width == 0)
        return;
    std::string blank(1, '\r');
    blank.append(line.width, ' ');
    blank += '\r';
    write_text(*line.w, blank);
    line.width = 0;
}

std::string folder_for_display(const path_string& folder)
{
    std::string text = to_utf8(folder);
    const bool root = text.size() <= 1 || (text.size() == 3 && text[1] == ':');
    if (!root && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}
