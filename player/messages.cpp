#include "messages.hpp"

#include "names.hpp"

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

// The messages are rows of texts.def, written as the player reads them, one
// paragraph to a line: the window wraps them after every name and figure is
// filled in, so that no line is wider than a console's 80 columns. "\u00a0"
// keeps two words on one line and is written as a space.

// ---- Wrapping ---------------------------------------------------------------

namespace {

// The no-break space that holds two words together until wrap turns it into a plain space. In
// UTF-8 it is two bytes but one column, so code that steps over it must use glue.size() and code
// that measures it must use columns. Splitting looks for ' ' alone, which is why a glued pair
// passes through as one word.
const std::string glue = "\u00a0";
// Three bytes in UTF-8, one column on the screen. The Russian texts set it between plain spaces;
// unbreakable_words ties it to the word before it, so that wrapping does not put it at the start
// of a continuation line, and hanging_indent knows it as the sign after a choice's number.
const std::string dash = "\u2014";

std::size_t leading_spaces(const std::string& line)
{
    // A line of nothing but spaces, or an empty one, gives its whole length. wrap_line then copies
    // all of it as indentation, and unbreakable_words starts at the line's end and finds no word.
    // As only spaces are counted, the result is right both as bytes and as columns.
    const std::size_t at = line.find_first_not_of(' ');
    return at == std::string::npos ? line.size() : at;
}

// Where the continuation lines of a line start: under its text, and for a
// numbered choice, under the text after "1 =" or "1 —".
std::size_t hanging_indent(const std::string& line)
{
    // For "  1 = first put" start is 2 and the digits end at 3, where " = " matches, so the answer
    // is 6: further lines begin under "first". Without a number, or with a number followed by
    // anything else, the answer is the line's own indentation.
    const std::size_t start = leading_spaces(line);
    std::size_t at = start;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    // The test at > start asks for at least one digit before the sign. Both signs are tried in
    // either language. The result is measured with columns, not in bytes: "  1 — " is 8 bytes long
    // but 6 columns wide, and the continuation is padded with one-column spaces.
    for (const std::string& marker : {std::string(" = "), " " + dash + " "})
        if (at > start && line.compare(at, marker.size(), marker) == 0)
            return columns(line.substr(0, at + marker.size()));
    return start;
}

// Used on the word before a space, to keep a number with what it counts: "120 MB" or "(0 bytes)"
// is not broken after the figure. The last byte is enough to look at, as a digit is one byte in
// UTF-8. A figure followed by a comma or a full stop does not count, and the line may break there.
// The test for an empty word must come first, since back() needs a character.
bool ends_in_digit(const std::string& word)
{
    return !word.empty() && word.back() >= '0' && word.back() <= '9';
}

// The words of a line after its indentation, each with the words that must
// not be parted from it; a space at the line's end stays with the last.
std::vector<std::string> unbreakable_words(const std::string& line)
{
    std::vector<std::string> split;
    // Begins behind the indentation, which wrap_line copies by itself. Positions are bytes;
    // cutting at ' ' cannot split a character, as that byte does not occur inside a longer UTF-8
    // sequence.
    for (std::size_t at = leading_spaces(line); at < line.size();) {
        const std::size_t end = line.find(' ', at);
        // When two spaces follow each other, the second is found at once, end equals at, and no
        // empty word is stored. A run of spaces inside a line thus comes out as a single one; only
        // the indentation keeps its exact width.
        if (end != at)
            split.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // Prompts end in "cancel: ", and the answer is typed right after that space. The split drops
    // it, so it is put back on the last word, where it also counts towards the width. Testing
    // split first covers the empty line, on which back() may not be called; a line of spaces is
    // skipped too, as its spaces are already the indentation.
    if (!split.empty() && line.back() == ' ')
        split.back() += ' ';
    // Keeps a picture's size on one line. In "640 x 480 pixels" the x stays with 640, 480 stays
    // because the word before it is the sign, and pixels stays because 480 ends in a digit, so all
    // four travel as one word. Both signs that dimensions writes are known here, "x" for English
    // and the multiplication sign for Russian.
    const auto times_sign = [](const std::string& word) { return word == "x" || word == "\u00d7"; };
    std::vector<std::string> joined;
    for (std::size_t k = 0; k < split.size(); ++k) {
        const std::string& word = split[k];
        // Tests the words as they were split, not as joined so far, so that ties can run on from
        // one word to the next. In "Type 1 or 2 and press" this gives "Type", "1 or", "2 and" and
        // "press". The first word has nothing before it and is pushed whatever it is, which is
        // what makes joined.back() valid for all later ones.
        const bool stays = k > 0 && (word.compare(0, dash.size(), dash) == 0 || times_sign(word) ||
                                     ends_in_digit(split[k - 1]) || times_sign(split[k - 1]));
        if (stays)
            joined.back() += glue + word;
        else
            joined.push_back(word);
    }
    return joined;
}

// Fills each line with as many words as fit. With a width of 16, "Type 1 and press Enter" puts
// Type (4), then "1 and" (4 + 1 + 5 = 10), then press (10 + 1 + 5 = 16, just fitting); Enter would
// reach 22 and starts a new line. The line passed in must hold no line break, as its columns would
// be counted on from the line above; wrap cuts the text at them first.
std::string wrap_line(const std::string& line, std::size_t width)
{
    std::string out = line.substr(0, leading_spaces(line));
    const std::string continuation(hanging_indent(line), ' ');
    // The indentation is plain spaces, so its size in bytes is its width in columns. From here on
    // used counts columns, as the words may hold Cyrillic letters of two bytes each.
    std::size_t used = out.size();
    bool line_start = true;
    for (const std::string& word : unbreakable_words(line)) {
        const std::size_t n = columns(word);
        // The 1 is the space that would go before the word. A word at the start of a line is
        // placed without this test: one wider than the whole line, such as a long glued folder
        // name, then runs over the edge uncut, instead of leaving an empty line and moving down
        // for no gain.
        if (!line_start && used + 1 + n > width) {
            out += "\n" + continuation;
            used = continuation.size();
            line_start = true;
        }
        // Writing the space before a word rather than after it leaves none at the end of a broken
        // line. It also leaves the one that a prompt ends with as it is, since that one is part of
        // the last word.
        if (!line_start) {
            out += ' ';
            ++used;
        }
        out += word;
        used += n;
        line_start = false;
    }
    return out;
}

} // namespace

// Counts the bytes that begin a character. In UTF-8 the further bytes of a character have the form
// 10xxxxxx, and those are left out: "КБ" is four bytes and counts as 2. Each code point is taken
// as one column, which suits Latin and Cyrillic letters, the dash and the glue. Use this for
// anything measured against a width, and size() for positions in a string.
std::size_t columns(const std::string& line)
{
    std::size_t n = 0;
    for (char c : line)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Works in two passes: first each paragraph is broken into lines, then the glue becomes plain
// spaces. The order matters, because a glue turned into a space before the lines are broken would
// be one more place to break at. The default width is left to callers such as tell; ask passes its
// own narrower one.
std::string wrap(const std::string& text, std::size_t width)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        // Line breaks already in the text are kept, and each piece between them is wrapped with
        // its own indentation. That is how the numbered choices and the folder on its own line
        // keep their shape. Two breaks in a row, or one at the very start, give an empty line,
        // since an empty piece wraps to nothing.
        out += wrap_line(text.substr(at, end == std::string::npos ? std::string::npos : end - at), width);
        if (end == std::string::npos)
            break;
        out += '\n';
        at = end + 1;
    }
    // Copied piece by piece, which g++ 12 does not misread as an
    // overlapping copy in Release builds, as it does replace().
    std::string spaced;
    // Takes the text up to the next glue, adds a space and goes on behind the glue's bytes. A
    // command such as chmod, glued in its text so that it stays on one line, is thus shown with
    // ordinary spaces and works when it is copied from the window.
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t next = out.find(glue, at);
        // The third argument is a length, not an end. When no glue is left it is npos, which
        // append takes to mean the rest of the text.
        spaced.append(out, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos)
            break;
        spaced += ' ';
        at = next + glue.size();
    }
    return spaced;
}

// ---- Counts and sizes -------------------------------------------------------

namespace {

const char* form_in(bool russian, std::int64_t n, const noun& u)
{
    if (!russian)
        return n == 1 ? u.english_one : u.english_many;
    const std::int64_t last = n % 10, last_two = n % 100;
    if (last == 1 && last_two != 11)
        return u.russian_one;
    if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14))
        return u.russian_few;
    return u.russian_many;
}

std::string count_in(bool russian, std::int64_t n, const noun& u)
{
    return std::to_string(n) + " " + form_in(russian, n, u);
}

// The unit goes up once a figure would reach 1000, so that no figure has four
// digits before its point, and a whole figure shows no ".0".
std::string size_in(bool russian, std::int64_t bytes)
{
    if (bytes < 1000)
        return count_in(russian, bytes, byte_noun);
    const char* english[] = {"KB", "MB", "GB", "TB"};
    const char* in_russian[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    for (; value >= 999.95 && unit < 3; ++unit)
        value /= 1024;
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", value);
    std::string s = number;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    if (russian)
        for (char& c : s)
            if (c == '.')
                c = ',';
    return s + " " + (russian ? in_russian[unit] : english[unit]);
}

} // namespace

const char* noun_form(const window& w, std::int64_t n, const noun& u)
{
    return form_in(w.russian, n, u);
}

std::string count_text(const window& w, std::int64_t n, const noun& u)
{
    return count_in(w.russian, n, u);
}

std::string size_text(const window& w, std::int64_t bytes)
{
    return size_in(w.russian, bytes);
}

// ---- Rendering --------------------------------------------------------------

namespace {

// A folder on its own line after two spaces: kept whole where it fits, else
// broken after a separator, each further line indented deeper, so that no
// name in it is cut where the console would cut it.
std::string folder_lines(const std::string& folder)
{
    // Both figures come to 79 columns with their indentation: 77 after the two spaces that stand
    // in the message, 75 after the four that are written here. That is one column less than an
    // 80-column console has.
    constexpr std::size_t first_room = 79 - 2, further_room = 79 - 4;
    std::string out, line;
    std::size_t room = first_room;
    for (std::size_t at = 0; at < folder.size();) {
        // Takes one name at a time together with the separator behind it. "C:\Games\My Game" gives
        // "C:\", "Games\" and "My Game", so that a line ends in a separator and the next begins
        // with a name. Both kinds of separator are looked for, whatever the system. The last piece
        // may have none and then runs to the end.
        const std::size_t separator = folder.find_first_of("\\/", at);
        const std::size_t end = separator == std::string::npos ? folder.size() : separator + 1;
        std::string piece;
        // Glued, so that the wrap does not break the folder at its spaces.
        for (std::size_t k = at; k < end; ++k)
            piece += folder[k] == ' ' ? glue : std::string(1, folder[k]);
        // A new line begins only when something is on the current one, so a single name wider than
        // the room stays whole and runs over. The four spaces make the rest a paragraph of its own
        // when wrap cuts the text at the line break, which keeps this deeper indentation. From the
        // second line on the smaller room applies.
        if (!line.empty() && columns(line) + columns(piece) > room) {
            out += line + "\n    ";
            line.clear();
            room = further_room;
        }
        line += piece;
        at = end;
    }
    // The last line is still in line and not yet in out. For a short path it is the whole result;
    // for an empty one the result is empty.
    return out + line;
}

std::string value_of(const fill_in& f, bool russian)
{
    switch (f.as) {
    case fill_in::kind::size:
        return size_in(russian, f.number);
    case fill_in::kind::count:
        return count_in(russian, f.number, *f.counted);
    case fill_in::kind::folder:
        return folder_lines(f.text);
    case fill_in::kind::text:
        break;
    }
    return f.text;
}

const std::string* program_name(const voice& v, std::string_view key)
{
    return key == "patcher"   ? &v.patcher
           : key == "restore" ? &v.restore
           : key == "run"     ? &v.run
           : key == "self"    ? &v.self
                              : nullptr;
}

} // namespace

voice voice_of(const window& w)
{
    return {w.russian, program_file("archive_patcher"), program_file("restore_archive"),
            program_file("run_archive_patcher"), program_file(w.program)};
}

// A {key} without a fill-in stays as it is in a release build, which shows
// what is missing rather than a sentence with a hole in it.
std::string render(const voice& v, message m, const fill_ins& fills)
{
    const std::string_view row = v.russian ? row_of(m).russian : row_of(m).english;
    std::vector<bool> used(fills.size());
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t open = row.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : row.find('}', open);
        if (close == std::string_view::npos) {
            out.append(row.substr(at));
            break;
        }
        out.append(row.substr(at, open - at));
        const std::string_view key = row.substr(open + 1, close - open - 1);
        bool found = false;
        if (const std::string* name = program_name(v, key)) {
            out += *name;
            found = true;
        }
        for (std::size_t k = 0; k < fills.size() && !found; ++k)
            if (key == fills[k].key) {
                out += value_of(fills[k], v.russian);
                used[k] = found = true;
            }
        assert(found && "a {key} of the message has no fill-in");
        if (!found)
            out.append(row.substr(open, close + 1 - open));
        at = close + 1;
    }
    assert(std::all_of(used.begin(), used.end(), [](bool u) { return u; }) &&
           "a fill-in was given that the message has no {key} for");
    return out;
}

std::string render(const window& w, message m, const fill_ins& fills)
{
    return render(voice_of(w), m, fills);
}

std::string render(const window& w, const paragraphs& text)
{
    const voice v = voice_of(w);
    std::string out;
    for (const paragraph& p : text) {
        if (!out.empty())
            out += '\n';
        out += render(v, p.key, p.fills);
    }
    return out;
}

void tell(const window& w, const std::string& text)
{
    write_text(w, wrap(text) + "\n");
}

void tell(const window& w, message m, const fill_ins& fills)
{
    tell(w, render(w, m, fills));
}

// A mistyped answer is asked again, never taken for a cancel: only Enter
// alone or the end of input cancels. A question is wrapped a column short,
// so that the digit typed after it still fits on its line: in the last
// column a console moves the cursor on, and an empty line follows.
int ask(const window& w, const std::string& question, int highest)
{
    write_text(w, wrap(question, question_width));
    for (;;) {
        const int answer = ask_digit(w, highest);
        if (answer != answer_not_understood)
            return answer;
        write_text(w, wrap(render(w, highest == 1 ? message::not_understood_1 : message::not_understood_2),
                           question_width));
    }
}

// ---- Both programs ----------------------------------------------------------

int refuse_unlocked(const window& w, lock_state state)
{
    if (state == lock_state::held_elsewhere)
        tell(w, message::another_window);
    else
        tell(w, on_system(message::not_lockable_windows, message::not_lockable));
    tell(w, message::nothing_changed);
    return 1;
}

std::string cause_text(const window& w, const finding& f)
{
    assert((f.cause == cause::none) == f.text.empty() &&
           "a cause without a message, or a message without one");
    return render(w, f.text);
}

int refuse(const window& w, const finding& f)
{
    tell(w, cause_text(w, f));
    tell(w, message::nothing_changed);
    return 1;
}

std::string reading_text(const window& w, message step, const progress& p)
{
    return render(w, step,
                  {{"percent", std::to_string(percent_read(p))},
                   size_fill("done", p.done < p.total ? p.done : p.total),
                   size_fill("total", p.total),
                   {"name", p.name}});
}

int tell_not_put_back(const window& w, restore_result result)
{
    switch (result) {
    case restore_result::not_done:
    case restore_result::no_space:
        tell(w, result == restore_result::no_space ? message::backup_not_put_back_no_space
                                                   : message::backup_not_put_back);
        tell(w, message::nothing_changed);
        return 1;
    case restore_result::unchecked:
        tell(w, message::backup_put_back_unchecked);
        return 2;
    case restore_result::left_wrong:
    case restore_result::restored:
        break;
    }
    tell(w, message::backup_put_back_wrong);
    return 2;
}

// ---- run_archive_patcher ----------------------------------------------------

namespace {

constexpr std::uint32_t control_c_exit = 0xC000013A; // STATUS_CONTROL_C_EXIT

// Ctrl+C in the console reaches the patcher, not this window: on Windows it
// ends with its own status code, on Linux by SIGINT.
bool stopped_by_ctrl_c(const patcher_end& end)
{
    return on_windows ? end.exited && end.code == control_c_exit
                      : !end.exited && end.code == static_cast<std::uint32_t>(SIGINT);
}

// Width by height; the noun agrees with the height, the number said last.
std::string dimensions(const window& w, const png_size& size, bool with_noun)
{
    // The spaces around the sign are plain ones, and still the size stays on one line:
    // unbreakable_words ties numbers and sign together. For 640 by 481 the Russian noun goes by
    // 481, whose last digit is 1, and takes the form used after 1.
    std::string s =
        std::to_string(size.width) + (w.russian ? " \u00d7 " : " x ") + std::to_string(size.height);
    return with_noun ? s + " " + noun_form(w, size.height, pixel_noun) : s;
}

} // namespace

std::string sizes_question(const window& w, const png_size& replacement, const png_size& own,
                           const png_size& last)
{
    fill_ins sizes = {{"new", dimensions(w, replacement, true)}, {"old", dimensions(w, own, false)}};
    if (!last.known)
        return render(w, message::sizes_differ, sizes);
    sizes.push_back({"last", dimensions(w, last, false)});
    return render(w, message::sizes_differ_last, sizes);
}

std::string sizes_question_own_unknown(const window& w, const png_size& replacement, const png_size& current)
{
    return render(w, message::sizes_differ_own_unknown,
                  {{"new", dimensions(w, replacement, true)}, {"old", dimensions(w, current, false)}});
}

// A backup that holds nothing is said to be empty, as the window knows it,
// not warned about as what may be the only original.
std::string patch_question(const window& w, const patch_input& input)
{
    paragraphs question = {{message::patch_intro, {}}};
    switch (backup_beside(input)) {
    case backup_beside_archive::missing:
        if (input.entry_at_end)
            question.push_back({message::patched_without_backup, {}});
        break;
    case backup_beside_archive::same:
        break;
    case backup_beside_archive::other:
        if (input.backup.length == 0)
            question.front().key = message::patch_intro_empty_backup;
        else
            question.push_back({message::backup_unlike_archive, {}});
        break;
    }
    question.push_back({message::patch_ask, {}});
    return render(w, question);
}

std::string not_started_text(const window& w, const patcher_end& end)
{
    switch (end.failure) {
    case start_failure::missing:
        return render(w, {{message::not_started_missing, {}}, {message::put_files_in_game_folder, {}}});
    case start_failure::not_allowed:
        return render(w,
                      on_system(message::not_started_not_allowed_windows, message::not_started_not_allowed));
    case start_failure::damaged:
        return render(w, on_system(message::not_started_damaged_windows, message::not_started_damaged));
    case start_failure::held:
        return render(w, message::not_started_held);
    case start_failure::none:
    case start_failure::other:
        break;
    }
    const std::string code = std::to_string(end.start_code);
    if (end.start_error.empty())
        return render(w, on_system(message::not_started_code_windows, message::not_started_code),
                      {{"code", code}});
    return render(w, message::not_started_other, {{"error", end.start_error}, {"code", code}});
}

std::string patch_done_text(const window& w, patch_way way, const disk_after& after)
{
    std::string s = patch_done_text(w, way);
    if (after.backup == backup_after::other_whole)
        s.append("\n").append(render(w, message::archive_changed_note));
    if (!after.picture_as_read)
        s.append("\n").append(render(w, message::picture_changed_note));
    return s;
}

std::string patch_done_text(const window& w, patch_way way)
{
    switch (way) {
    case patch_way::after_putting_back:
        return render(w, message::patch_done_after_putting_back);
    case patch_way::on_top:
        return render(w, message::patch_done_on_top);
    case patch_way::first:
        break;
    }
    return render(w, message::patch_done_first);
}

std::string looked_again_text(const window& w, const finding& now)
{
    if (now.cause == cause::none)
        return render(w, message::nothing_found_now);
    return render(w, message::found_now) + "\n" + cause_text(w, now);
}

std::string leftovers_text(const window& w, const std::vector<leftover>& left)
{
    std::string s;
    for (const leftover& l : left) {
        if (!s.empty())
            s += '\n';
        const message m = l.helper                           ? message::helper_left
                          : l.name == restore_temporary_name ? message::restore_temporary_left
                                                             : message::temporary_left;
        s += render(w, m, {{"name", l.name}, size_fill("size", l.size)});
    }
    return s;
}

void tell_leftovers(const window& w, const game_folder& game)
{
    if (const std::string left = leftovers_text(w, temporaries_left(game)); !left.empty())
        tell(w, left);
}

std::string refused_text(const window& w, const disk_after& after, const patch_input& input, patch_way way,
                         const std::string& why)
{
    const bool backup_was_the_archive = backup_beside(input) == backup_beside_archive::same;
    message first = message::refused;
    bool changed = way == patch_way::after_putting_back;
    switch (after.backup) {
    case backup_after::as_before:
        first = message::refused_backup_kept;
        break;
    case backup_after::copy_of_archive:
        changed = changed || !backup_was_the_archive;
        first = backup_was_the_archive ? message::refused_backup_fresh
                : input.backup.exists  ? message::refused_backup_replaced
                                       : message::refused_backup_made;
        break;
    case backup_after::missing:
    case backup_after::changed:
    case backup_after::unreadable:
    case backup_after::other_whole:
        break;
    }
    std::string s = render(w, first) + "\n" + why;
    if (way == patch_way::after_putting_back)
        s = render(w, message::only_put_back) + "\n" + s;
    return changed ? s : s + "\n" + render(w, message::nothing_changed);
}

std::string abnormal_end_text(const window& w, const patcher_end& end)
{
    if (!end.exited)
        return render(w, message::abnormal_signal, {{"code", std::to_string(end.code)}});
    if (on_windows && stopped_by_ctrl_c(end))
        return render(w, message::abnormal_ctrl_c);
    char code[16];
    std::snprintf(code, sizeof code, end.code >= 0x10000 ? "0x%08X" : "%u", static_cast<unsigned>(end.code));
    return render(w, message::abnormal_exit_code, {{"code", code}});
}

namespace {

// A damaged archive of the length it had, or of the patched length, is told
// so in words: beside its figures alone, it would read as if it were whole.
// Exact counts, as a file cut short by a few bytes must not look whole.
paragraph archive_line(const disk_after& after, const patch_input& input)
{
    switch (after.archive) {
    case archive_after::as_before:
        return {message::archive_as_before, {}};
    case archive_after::patched:
        return {message::archive_patched, {}};
    case archive_after::missing:
        return {message::archive_missing, {}};
    case archive_after::unreadable:
        return {message::archive_unreadable, {}};
    case archive_after::patched_changed:
        return {message::archive_patched_changed, {}};
    case archive_after::other_whole:
        return {message::archive_other_whole, {}};
    case archive_after::changed:
        break;
    }
    const std::int64_t patched = input.archive.length + input.picture.length;
    const fill_in now = count_fill("now", after.archive_length, byte_noun);
    if (after.archive_length == patched)
        return {message::archive_changed_at_patched_length, {now}};
    if (after.archive_length == input.archive.length)
        return {message::archive_changed_at_old_length, {now}};
    return {message::archive_changed,
            {now, count_fill("before", input.archive.length, byte_noun),
             count_fill("patched", patched, byte_noun)}};
}

message backup_line(backup_after backup)
{
    switch (backup) {
    case backup_after::as_before:
        return message::backup_as_before;
    case backup_after::copy_of_archive:
        return message::backup_copy;
    case backup_after::missing:
        return message::backup_missing;
    case backup_after::unreadable:
        return message::backup_unreadable;
    case backup_after::other_whole:
        return message::backup_other_whole;
    case backup_after::changed:
        break;
    }
    return message::backup_changed;
}

// The archive is as it was: said of both files only where the backup holds
// what it held (or there was none and is none), and it was not put back
// first. A patcher stopped by the player is run again to its end; one that
// ended so on its own may be damaged.
message nothing_to_undo(const disk_after& after, const patch_input& input, patch_way way,
                        const patcher_end& end)
{
    const bool backup_as_it_was = after.backup == backup_after::as_before ||
                                  (after.backup == backup_after::missing && !input.backup.exists) ||
                                  (after.backup == backup_after::copy_of_archive &&
                                   backup_beside(input) == backup_beside_archive::same);
    const bool as_they_were = way != patch_way::after_putting_back && backup_as_it_was;
    if (stopped_by_ctrl_c(end))
        return as_they_were ? message::as_they_were_let_finish : message::nothing_to_undo_let_finish;
    if (as_they_were)
        return on_system(message::as_they_were_extract_windows, message::as_they_were_extract);
    return on_system(message::nothing_to_undo_extract_windows, message::nothing_to_undo_extract);
}

message advice(const disk_after& after)
{
    const bool copy_kept = after.backup == backup_after::copy_of_archive ||
                           after.backup == backup_after::as_before ||
                           after.backup == backup_after::other_whole;
    if (after.archive == archive_after::unreadable || after.backup == backup_after::unreadable)
        return message::advice_check_again;
    if (after.archive == archive_after::patched || after.archive == archive_after::patched_changed)
        return after.backup == backup_after::copy_of_archive || after.backup == backup_after::other_whole
                   ? message::advice_patched
                   : message::advice_patched_no_copy;
    // A whole archive that is not what was read is no reason to put
    // anything back: the files are read again first.
    if (after.archive == archive_after::other_whole)
        return message::advice_check_again;
    if (after.archive == archive_after::missing)
        return copy_kept ? message::advice_restore_missing : message::advice_no_copy_missing;
    return copy_kept ? message::advice_restore : message::advice_no_copy;
}

} // namespace

std::string disk_text(const window& w, const disk_after& after, const patch_input& input, patch_way way,
                      const patcher_end& end)
{
    // Once the backup was put back first, the archive the run read is the
    // backup itself: a copy of it is the backup as it was.
    const backup_after backup =
        way == patch_way::after_putting_back && after.backup == backup_after::copy_of_archive
            ? backup_after::as_before
            : after.backup;
    const bool undo_nothing =
        after.archive == archive_after::as_before && after.backup != backup_after::unreadable;
    return render(w, {archive_line(after, input),
                      {backup_line(backup), {}},
                      {undo_nothing ? nothing_to_undo(after, input, way, end) : advice(after), {}}});
}

// ---- restore_archive --------------------------------------------------------

namespace {

message what_it_replaces(archive_beside_backup archive)
{
    switch (archive) {
    case archive_beside_backup::missing:
        return message::archive_made_again;
    case archive_beside_backup::patch_of_backup:
        return message::patch_of_backup;
    case archive_beside_backup::cut:
        return message::cut_archive;
    case archive_beside_backup::same:
    case archive_beside_backup::other:
        break;
    }
    return message::other_archive;
}

} // namespace

std::string restore_intro(const window& w, archive_beside_backup archive)
{
    return render(w, {{message::restore_intro, {}}, {what_it_replaces(archive), {}}});
}

// ---- The window -------------------------------------------------------------

std::string seconds_text(const window& w, unsigned seconds)
{
    // The status line blanks whatever a longer text left behind it.
    return "  " + count_text(w, seconds, second_noun);
}
