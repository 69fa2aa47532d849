// The keys of the messages in texts.def and what fills a message where it is
// said. The checks name the message of what they find with its fill-ins; the
// window says it in its language (messages.hpp).
#pragma once

#include "whole_file.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

enum class message {
#define TEXT(key, english, russian) key,
#include "texts.def"
#undef TEXT
};

// A row of texts.def: the key as it is spelt there, and the message in each
// language.
struct message_row {
    const char* key;
    const char* english;
    const char* russian;
};
inline constexpr message_row message_rows[] = {
#define TEXT(key, english, russian) {#key, english, russian},
#include "texts.def"
#undef TEXT
};
inline constexpr std::size_t message_count = std::size(message_rows);
constexpr const message_row& row_of(message m)
{
    return message_rows[static_cast<std::size_t>(m)];
}

// A counted noun in each form the two languages give it.
struct noun {
    const char *english_one, *english_many;
    const char *russian_one, *russian_few, *russian_many; // 1 and 21; 2 to 4; 0 and 5 to 20
};
inline constexpr noun byte_noun = {"byte", "bytes", "байт", "байта", "байт"};
inline constexpr noun pixel_noun = {"pixel", "pixels", "пиксель", "пикселя", "пикселей"};
inline constexpr noun second_noun = {"second", "seconds", "секунда", "секунды", "секунд"};
// Bytes counted after «в», as in «в 21 байте» and «в 22 байтах».
inline constexpr noun byte_noun_after_in = {"byte", "bytes", "байте", "байтах", "байтах"};

// What fills one {key} of a message: a text as it is, or a figure or a
// folder, which is said in the window's language when the message is.
// size: a length in bytes as Explorer shows it (size_text); count: a number with its
// noun (count_text); folder: a folder as the player knows it, on a line of
// its own, broken after a separator where it is long.
struct fill_in {
    enum class kind { text, size, count, folder };
    fill_in(const char* named, std::string value) : key(named), text(std::move(value)) {}
    const char* key;
    kind as = kind::text;
    std::string text;
    std::int64_t number = 0;
    const noun* counted = nullptr;
};
using fill_ins = std::vector<fill_in>;

inline fill_in size_fill(const char* key, std::int64_t length)
{
    fill_in f(key, {});
    f.as = fill_in::kind::size;
    f.number = length;
    return f;
}

inline fill_in count_fill(const char* key, std::int64_t n, const noun& counted)
{
    fill_in f(key, {});
    f.as = fill_in::kind::count;
    f.number = n;
    f.counted = &counted;
    return f;
}

inline fill_in folder_fill(const char* key, std::string folder)
{
    fill_in f(key, std::move(folder));
    f.as = fill_in::kind::folder;
    return f;
}

// One paragraph of what a program says: a message and its fill-ins. A text
// of several paragraphs is a list of them, said one to a line.
struct paragraph {
    message key;
    fill_ins fills;
};
using paragraphs = std::vector<paragraph>;

// The row of the system the program runs on, where the two differ.
constexpr message on_system(message for_windows, message elsewhere)
{
    return on_windows ? for_windows : elsewhere;
}
