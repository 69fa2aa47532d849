// How the player's programs say their messages, the rows of texts.def, in
// three steps: render fills a row's {key}s in the window's language, wrap
// lays the text out within the console's width, and tell writes it as a
// line of its own (ask, as a question). Here too: the counted nouns and
// sizes the fill-ins are said in, and the texts that choose their rows from
// what the programs found (the questions, the report after the patcher,
// what is on disk).
#pragma once

#include "checks.hpp"
#include "folder_lock.hpp"
#include "patcher_process.hpp"
#include "texts.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Who speaks a message: the language, and the programs' file names that
// fill {patcher}, {restore}, {run} and {self} (the one that speaks).
struct voice {
    bool russian = false;
    std::string patcher, restore, run, self;
};
voice voice_of(const window& w);

// The message in the voice's language with every {key} filled in one pass:
// the programs' names, then fills. A debug build stops where a {key} of the
// row has no fill-in, or a fill-in given has no {key} in the row.
std::string render(const voice& v, message m, const fill_ins& fills = {});
std::string render(const window& w, message m, const fill_ins& fills = {});
// The paragraphs one to a line.
std::string render(const window& w, const paragraphs& text);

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

// The noun's form for a count of n, as in "21 байт" and "22 байта".
const char* noun_form(const window& w, std::int64_t n, const noun& u);
// n and the noun in the form it takes after n.
std::string count_text(const window& w, std::int64_t n, const noun& u);
// A size as Explorer shows it: 512 bytes, 12.5 KB, 273.0 MB.
std::string size_text(const window& w, std::int64_t bytes);

// Writes text wrapped, as a line of its own: a message rendered, or a text
// the caller rendered.
void tell(const window& w, const std::string& text);
void tell(const window& w, message m, const fill_ins& fills = {});
// Writes a question wrapped, without ending its last line, and reads the
// digit typed after it (see ask_digit).
int ask(const window& w, const std::string& question, int highest);

// ---- Both programs --------------------------------------------------------

// Says why a program that does not hold its folder's lock stops, and that
// nothing was changed; returns the exit status, 1.
int refuse_unlocked(const window& w, lock_state state);

// How far a check has read its files, before the question and after the
// patcher, and how far the backup's copy has got, on the window's status
// line; step is the row that says which (reading_files, checking_on_disk,
// putting_back).
std::string reading_text(const window& w, message step, const progress& p);

// The cause that stopped a run, with what to do about it, as the check
// that found it named it.
std::string cause_text(const window& w, const finding& f);
// Names the cause that stopped a run and says that nothing was changed;
// returns the exit status of a refusal, 1.
int refuse(const window& w, const finding& f);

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
std::string looked_again_text(const window& w, const finding& now);
// The files a run left under temporary or helper names, each with its size
// and whether the next run clears it; empty when none was left.
std::string leftovers_text(const window& w, const std::vector<leftover>& left);
// Names what the folder holds under those names now, as both programs do
// once they have written or a patcher has run.
void tell_leftovers(const window& w, const game_folder& game);
// The patcher did not end with a code of its own: a crash or a signal.
std::string abnormal_end_text(const window& w, const patcher_end& end);
// What is on disk after a run that did not end as it should, and what to do.
// With way, whether the backup had been put back first; end, how the
// patcher ended, which tells what to do when the archive is as it was.
std::string disk_text(const window& w, const disk_after& after, const patch_input& input,
                      patch_way way = patch_way::first, const patcher_end& end = {});

// ---- restore_archive --------------------------------------------------------

// What putting the backup back does to the ru_vek.dat that is there now.
std::string restore_intro(const window& w, archive_beside_backup archive);

// ---- The window -----------------------------------------------------------

// The line that counts the patcher's seconds, written over itself.
std::string seconds_text(const window& w, unsigned seconds);
