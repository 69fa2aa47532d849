// What the player's programs say, in English and in Russian.
#pragma once

#include "checks.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>

struct text {
    const char* english;
    const char* russian;
};

// The text in the window's language, with {patcher}, {restore} and {run}
// replaced by the programs' file names.
std::string words(const window& w, const text& t);
// Replaces each {key} of text with its value.
std::string fill(std::string text, const char* key, const std::string& value);
// A size as Explorer shows it: 512 bytes, 12.5 KB, 273.0 MB.
std::string size_text(const window& w, std::int64_t bytes);

// The cause that stopped a run, with what to do about it.
std::string cause_text(const window& w, const finding& f, const game_folder& game);

// What is on disk after a run that did not end as it should, and what to do.
std::string disk_text(const window& w, const disk_after& after, const patch_input& input);

// Writes a line in the window's language.
void tell(const window& w, const std::string& text);
void tell(const window& w, const text& t);
// Names the cause that stopped a run and says that nothing was changed;
// returns the exit status of a refusal, 1.
int refuse(const window& w, const finding& f, const game_folder& game);

extern const text nothing_changed;
extern const text cancelled;
extern const text no_own_folder;

// The texts of the window's status line: the seconds the patcher has run,
// and how far a check has read its files, before the question and after the
// patcher.
std::string seconds_text(const window& w, unsigned seconds);
extern const text reading_files;
extern const text checking_on_disk;
std::string reading_text(const window& w, const text& step, const progress& p);
