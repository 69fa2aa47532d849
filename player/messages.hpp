// Everything the player's programs say, in English and in Russian, and how
// it is laid out in the window: filled in first, then wrapped to fit.
#pragma once

#include "checks.hpp"
#include "folder_lock.hpp"
#include "patcher_process.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct text {
    const char* english;
    const char* russian;
};

// The text in the window's language, with {patcher}, {restore}, {run} and
// {self} replaced by the programs' file names.
std::string words(const window& w, const text& t);
// Replaces each {key} of text with its value.
std::string fill(std::string text, const char* key, const std::string& value);

// How wide a line is in a console: its code points, as every character the
// programs print takes one column.
std::size_t columns(const std::string& line);
// Breaks each line of text at spaces so that none is wider than width,
// unless a single word is. A number stays with the word after it, and a
// dash with the word before it; continuation lines keep the line's
// indentation, under the text of a numbered choice ("  1 = ...").
std::string wrap(const std::string& text, std::size_t width = 79);
// The width a question is wrapped to, one short of a line, for the answer.
constexpr std::size_t question_width = 78;

// A counted noun in each form the two languages give it.
struct noun {
    const char *english_one, *english_many;
    const char *russian_one, *russian_few, *russian_many; // 1 and 21; 2 to 4; 0 and 5 to 20
};
extern const noun byte_noun, pixel_noun, second_noun;
// Bytes counted after «в», as in «в 21 байте» and «в 22 байтах».
extern const noun byte_noun_after_in;
// The noun's form for a count of n, as in "21 байт" and "22 байта".
const char* noun_form(const window& w, std::int64_t n, const noun& u);
// n and the noun in the form it takes after n.
std::string count_text(const window& w, std::int64_t n, const noun& u);
// A size as Explorer shows it: 512 bytes, 12.5 KB, 273.0 MB.
std::string size_text(const window& w, std::int64_t bytes);

// Writes text wrapped, as a line of its own.
void tell(const window& w, const std::string& text);
void tell(const window& w, const text& t);
// Writes a question wrapped, without ending its last line, and reads the
// digit typed after it (see ask_digit).
int ask(const window& w, const std::string& question, int highest);

// ---- Both programs --------------------------------------------------------

extern const text nothing_changed;
extern const text cancelled;
extern const text no_own_folder;
// Another window of the two programs holds the folder, or the patcher of
// one (see folder_lock).
extern const text another_window;
// Says why a program that does not hold its folder's lock stops, and that
// nothing was changed; returns the exit status, 1.
int refuse_unlocked(const window& w, lock_state state);

// How far a check has read its files, before the question and after the
// patcher, and how far the backup's copy has got, on the window's status
// line.
extern const text reading_files;
extern const text checking_on_disk;
extern const text putting_back;
std::string reading_text(const window& w, const text& step, const progress& p);

// The cause that stopped a run, with what to do about it.
std::string cause_text(const window& w, const finding& f, const game_folder& game);
// Names the cause that stopped a run and says that nothing was changed;
// returns the exit status of a refusal, 1.
int refuse(const window& w, const finding& f, const game_folder& game);

// Says why ru_vek.dat.bak was not put back as it should be, for a result
// other than restored, and returns the exit status: 1 where putting it back
// did not get as far as replacing ru_vek.dat, so nothing changed; 2 where it
// replaced ru_vek.dat, but the check could not read it back or found
// something else than the backup.
int tell_not_put_back(const window& w, restore_result result);

// ---- run_archive_patcher ----------------------------------------------------

// Asked when the picture's width and height differ from the game's own; last,
// when known, is the picture added last time, of another size.
std::string sizes_question(const window& w, const png_size& replacement, const png_size& own,
                           const png_size& last);
// Asked when the game's own size is not known, as the picture in the game
// now looks added by an earlier patch, and it is of another size.
std::string sizes_question_own_unknown(const window& w, const png_size& replacement, const png_size& current);
std::string patch_question(const window& w, const patch_input& input);
// The files changed while the question was on screen; they are read again.
extern const text files_changed;
extern const text patched_before_question;

extern const text restoring;
extern const text restored_first;
extern const text original_back_but; // followed by the cause
// Ends a run that put the backup back as chosen, then went no further.
extern const text only_put_back_nothing_else;

extern const text patching;
// Why the patcher did not start, and what to do about it.
std::string not_started_text(const window& w, const patcher_end& end);
// How the patch was made, which tells what the backup now holds.
enum class patch_way { first, after_putting_back, on_top };
std::string patch_done_text(const window& w, patch_way way);
// The same, with a note for a file that changed after the window read it, in
// a way its marks did not show, where the run is whole all the same.
std::string patch_done_text(const window& w, patch_way way, const disk_after& after);
// The patcher refused and the disk confirms that the archive is as it was.
// With way, whether the backup had been put back first as the player chose;
// then and when the backup was replaced, more than nothing has changed.
// why: what the folder shows after the refusal (looked_again_text).
std::string refused_text(const window& w, const disk_after& after, const patch_input& input, patch_way way,
                         const std::string& why);
// What looking at the folder again found after a refusal that the checks
// before the question did not foresee: the cause that stands now, or that
// none does.
std::string looked_again_text(const window& w, const finding& now, const game_folder& game);
// The files a run left under temporary or helper names, each with its size
// and whether the next run clears it; empty when none was left.
std::string leftovers_text(const window& w, const std::vector<leftover>& left);
// Names what the folder holds under those names now, as both programs do
// once they have written or a patcher has run.
void tell_leftovers(const window& w, const game_folder& game);
// The patcher did not end with a code of its own: a crash or a signal.
std::string abnormal_end_text(const window& w, const patcher_end& end);
extern const text claimed_done;
// Ended with 0 under Windows, the archive as it was: stopped from outside.
extern const text stopped_before_done;
extern const text claimed_nothing;
// The files changed after the window read them, and the check finds nothing
// damaged.
extern const text changed_meanwhile;
// The check after the run could not read a file, so it cannot tell.
extern const text could_not_check;
// What is on disk after a run that did not end as it should, and what to do.
// With way, whether the backup had been put back first; end, how the
// patcher ended, which tells what to do when the archive is as it was.
std::string disk_text(const window& w, const disk_after& after, const patch_input& input,
                      patch_way way = patch_way::first, const patcher_end& end = {});

// ---- restore_archive --------------------------------------------------------

extern const text already_the_backup;
// What putting the backup back does to the ru_vek.dat that is there now.
std::string restore_intro(const window& w, archive_beside_backup archive);
extern const text restore_question;
extern const text restore_done;

// ---- The window -----------------------------------------------------------

// The line that counts the patcher's seconds, written over itself.
std::string seconds_text(const window& w, unsigned seconds);
extern const text press_enter_to_close;
extern const text output_lost;
