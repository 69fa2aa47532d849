// The texts themselves: counted nouns, wrapping within 79 columns, and texts
// that say what is so, as units and in the windows' own runs.
#include "player_harness.hpp"

#include "checks_shared.hpp"
#include "messages.hpp"
#include "names.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// ---- How the texts are laid out ---------------------------------------------

window russian_window()
{
    // Only the language flag is set here. The other members keep their defaults, so this window
    // and a plain window{} differ in nothing but the language of their texts.
    window w;
    w.russian = true;
    return w;
}

// One row holds a number and the exact texts expected for it. English has a column for bytes
// alone, because the test derives the pixel and second texts from it. Russian needs a column per
// noun, since the endings differ from noun to noun.
struct counted {
    std::int64_t n;
    const char *english_bytes, *russian_bytes, *russian_pixels, *russian_seconds;
};

// Every noun takes the form of its number: 1 and 21 but not 11, 2 to 4 but
// not 12 to 14, and the rest.
TEST(texts, counted_nouns_agree_with_their_number)
{
    const window english{}, russian = russian_window();
    const counted table[] = {
        {0, "0 bytes", "0 байт", "0 пикселей", "0 секунд"},
        {1, "1 byte", "1 байт", "1 пиксель", "1 секунда"},
        {2, "2 bytes", "2 байта", "2 пикселя", "2 секунды"},
        {4, "4 bytes", "4 байта", "4 пикселя", "4 секунды"},
        {5, "5 bytes", "5 байт", "5 пикселей", "5 секунд"},
        {11, "11 bytes", "11 байт", "11 пикселей", "11 секунд"},
        {12, "12 bytes", "12 байт", "12 пикселей", "12 секунд"},
        {14, "14 bytes", "14 байт", "14 пикселей", "14 секунд"},
        {21, "21 bytes", "21 байт", "21 пиксель", "21 секунда"},
        {22, "22 bytes", "22 байта", "22 пикселя", "22 секунды"},
        {25, "25 bytes", "25 байт", "25 пикселей", "25 секунд"},
        {101, "101 bytes", "101 байт", "101 пиксель", "101 секунда"},
        {111, "111 bytes", "111 байт", "111 пикселей", "111 секунд"},
        {999, "999 bytes", "999 байт", "999 пикселей", "999 секунд"},
    };
    for (const counted& c : table) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(count_text(english, c.n, byte_noun), c.english_bytes);
        EXPECT_EQ(size_text(english, c.n), c.english_bytes);
        EXPECT_EQ(count_text(english, c.n, pixel_noun), replaced(c.english_bytes, "byte", "pixel"));
        EXPECT_EQ(count_text(english, c.n, second_noun), replaced(c.english_bytes, "byte", "second"));
        EXPECT_EQ(count_text(russian, c.n, byte_noun), c.russian_bytes);
        EXPECT_EQ(size_text(russian, c.n), c.russian_bytes);
        EXPECT_EQ(count_text(russian, c.n, pixel_noun), c.russian_pixels);
        EXPECT_EQ(count_text(russian, c.n, second_noun), c.russian_seconds);
    }
    // After «в», bytes take another case: «в 21 байте», «в 11 байтах».
    for (const auto& [n, after_in] : {std::pair<std::int64_t, const char*>{1, "1 байте"},
                                      {21, "21 байте"},
                                      {11, "11 байтах"},
                                      {2, "2 байтах"},
                                      {5, "5 байтах"},
                                      {0, "0 байтах"}})
        EXPECT_EQ(count_text(russian, n, byte_noun_after_in), after_in);
    EXPECT_EQ(count_text(english, 1, byte_noun_after_in), "1 byte");
    EXPECT_EQ(count_text(russian, 1023, byte_noun), "1023 байта");
    EXPECT_EQ(count_text(russian, 1023, second_noun), "1023 секунды");
    EXPECT_EQ(size_text(russian, 1024), "1 КБ");
    EXPECT_EQ(size_text(english, std::int64_t{5} << 29), "2.5 GB");
}

// The seconds line counts in words that agree with the number; the status
// line it is shown on blanks whatever a longer text left before it.
TEST(texts, seconds_line_counts_in_words)
{
    const window russian = russian_window();
    // The two leading spaces belong to the text that seconds_text returns. 1, 24 and 25 cover the
    // three Russian forms.
    EXPECT_EQ(seconds_text(russian, 1), "  1 секунда");
    EXPECT_EQ(seconds_text(russian, 24), "  24 секунды");
    EXPECT_EQ(seconds_text(russian, 25), "  25 секунд");
    EXPECT_EQ(seconds_text(window{}, 1), "  1 second");
    EXPECT_EQ(seconds_text(window{}, 2), "  2 seconds");
}

// One row gives a text and the exact result of wrapping it. The label says which rule the row is
// about and is printed when the row fails.
struct wrapping {
    const char* what;
    std::string text, wrapped;
};

TEST(texts, wrap_at_spaces_within_79_columns)
{
    const auto times = [](std::size_t n, const std::string& piece) {
        std::string s;
        for (std::size_t k = 0; k < n; ++k)
            s += piece;
        return s;
    };
    const std::string a74(74, 'a'), a75(75, 'a'), a76(76, 'a');
    const std::string item = "  1 = " + times(15, "word ") + "end";
    // The Russian choices are numbered with a dash, of three bytes and one column.
    const std::string russian_item = "  2 — " + times(25, "слово ") + "конец";
    const wrapping table[] = {
        {"79 letters of Cyrillic, 158 bytes, fit", times(39, "Ж") + " " + times(39, "Ж"),
         times(39, "Ж") + " " + times(39, "Ж")},
        {"80 do not", times(39, "Ж") + " " + times(40, "Ж"), times(39, "Ж") + "\n" + times(40, "Ж")},
        {"a number stays with its unit", a74 + " 2 ГБ", a74 + " 2 ГБ"},
        {"and goes with it to the next line", a75 + " 2 ГБ", a75 + "\n2 ГБ"},
        {"width by height stays whole", a74 + " 32 x 8 z", a74 + "\n32 x 8 z"},
        {"a dash stays with the word before", a76 + " b — c", a76 + "\nb — c"},
        {"a numbered choice goes on under its text", item,
         "  1 = " + times(13, "word ") + "word\n      word end"},
        {"and so does one with a dash, on every line", russian_item,
         "  2 — " + times(11, "слово ") + "слово\n      " + times(11, "слово ") + "слово\n      слово конец"},
        {"the line the answer is typed on keeps its last space",
         std::string(71, 'a') + " Enter: ", std::string(71, 'a') + " Enter: "},
        {"and that space counts", std::string(72, 'a') + " Enter: ", std::string(72, 'a') + "\nEnter: "},
        {"a word wider than a line stands alone", "short " + std::string(90, 'x') + " end",
         "short\n" + std::string(90, 'x') + "\nend"},
        {"line ends and indentation are kept", "a\n\n  b\n", "a\n\n  b\n"},
        {"indented lines go on indented", "  " + a76 + " c", "  " + a76 + "\n  c"},
        {"glued words are written with a space", "C:\\Program\u00a0Files", "C:\\Program Files"},
    };
    for (const wrapping& c : table)
        EXPECT_EQ(wrap(c.text), c.wrapped) << c.what;
}

// ---- Every row of the table -------------------------------------------------

// The longest of the texts a fill-in's candidates give.
template <class each> std::string longest_of(std::initializer_list<std::int64_t> values, each text)
{
    std::string longest;
    for (std::int64_t v : values)
        if (const std::string s = text(v); columns(s) > columns(longest))
            longest = s;
    return longest;
}

// The longest value each fill-in can take, as the window says it: the
// longest name a check names (a helper name of the longest temporary, of a
// process id of ten digits), counts near the 4 GiB the archive and picture
// can reach together, sizes, a long folder with spaces. A key that has none
// here fails the test, so that a new fill-in says how long it can be.
std::optional<fill_in> longest_fill(const std::string& key, const window& w)
{
    const auto counted = [&](const noun& u) {
        return longest_of({4294967291, 4294967292, 4294967295},
                          [&](std::int64_t n) { return count_text(w, n, u); });
    };
    if (key == "name")
        return fill_in{"name",
                       std::string(restore_temporary_name) + helper_suffix(4294967295u, helper_tries - 1)};
    if (key == "at" || key == "entry")
        return fill_in{"", counted(byte_noun_after_in)};
    if (key == "now" || key == "before" || key == "patched" || key == "size")
        return fill_in{"", counted(byte_noun)};
    for (const char* sized : {"archive", "picture", "needed", "free", "spare", "short", "done", "total"})
        if (key == sized)
            return fill_in{"", longest_of({992, 999, 1022361, std::int64_t{999} << 40},
                                          [&](std::int64_t n) { return size_text(w, n); })};
    if (key == "new" || key == "old" || key == "last")
        return fill_in{"",
                       std::string(w.russian ? "2147483647 \u00d7 2147483647 " : "2147483647 x 2147483647 ") +
                           noun_form(w, 2147483647, pixel_noun)};
    if (key == "percent")
        return fill_in{"", "100"};
    if (key == "code")
        return fill_in{"", "0xC000013A"};
    if (key == "error")
        return fill_in{"", "The process cannot access the file because it is being used by another process"};
    if (key == "folder") {
        std::string folder = "C:\\Program Files (x86)";
        while (folder.size() < 200)
            folder += "\\Some Long Game Folder";
        return folder_fill("", folder);
    }
    return std::nullopt;
}

// Every row has the same fill-ins in both languages, and fits a console's
// 79 columns once wrapped with the longest values they can take; a
// question's lines leave a column for the answer typed after it.
TEST(texts, every_row_has_the_same_fill_ins_and_fits_at_its_longest)
{
    const std::vector<std::string> names = {"patcher", "restore", "run", "self"};
    for (std::size_t k = 0; k < message_count; ++k) {
        const message_row& row = message_rows[k];
        SCOPED_TRACE(row.key);
        const std::vector<std::string> english = keys_of(row.english), russian = keys_of(row.russian);
        EXPECT_EQ(std::set<std::string>(english.begin(), english.end()),
                  std::set<std::string>(russian.begin(), russian.end()));
        for (bool in_russian : {false, true}) {
            window w;
            w.russian = in_russian;
            fill_ins fills;
            for (const std::string& key : in_russian ? russian : english) {
                if (std::find(names.begin(), names.end(), key) != names.end())
                    continue;
                std::optional<fill_in> value = longest_fill(key, w);
                ASSERT_TRUE(value.has_value()) << "no longest value for {" << key << "}";
                value->key = key.c_str();
                fills.push_back(*value);
            }
            const voice v = {in_russian, "archive_patcher.exe", "restore_archive.exe",
                             "run_archive_patcher.exe", "run_archive_patcher.exe"};
            const std::string text = render(v, static_cast<message>(k), fills);
            EXPECT_EQ(text.find('{'), std::string::npos) << text;
            const bool question = text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0;
            const std::string wrapped = wrap(text, question ? question_width : 79);
            for (std::size_t at = 0; at <= wrapped.size();) {
                const std::size_t end = std::min(wrapped.find('\n', at), wrapped.size());
                EXPECT_LE(columns(wrapped.substr(at, end - at)), question ? question_width : 79u) << wrapped;
                at = end + 1;
            }
        }
    }
}

// ---- Texts that are so ------------------------------------------------------

// What a window of the patch says, as render() fills it in.
window patch_window(bool russian)
{
    window w;
    w.program = "run_archive_patcher";
    w.russian = russian;
    return w;
}

// The advice after a run names no "this ru_vek.dat" when there is none, and
// after the backup was put back first, the backup is what it was, not a copy
// of the archive as it was before the run (that was patched).
TEST(texts_that_are_so, what_is_on_disk_after_a_run)
{
    patch_input input;
    input.archive = {true, 700, 1};
    input.picture = {true, 40, 2};
    input.backup = {true, 700, 1};
    struct on_disk {
        archive_after archive;
        backup_after backup;
        patch_way way;
        paragraphs said;
        std::int64_t archive_length = 0;
    };
    const on_disk table[] = {
        {archive_after::changed,
         backup_after::copy_of_archive,
         patch_way::first,
         {{message::archive_changed_at_patched_length, {count_fill("now", 740, byte_noun)}},
          {message::backup_copy, {}},
          {message::advice_restore, {}}},
         740},
        {archive_after::changed,
         backup_after::missing,
         patch_way::first,
         {{message::archive_changed_at_old_length, {count_fill("now", 700, byte_noun)}},
          {message::backup_missing, {}},
          {message::advice_no_copy, {}}},
         700},
        {archive_after::changed,
         backup_after::missing,
         patch_way::first,
         {{message::archive_changed,
           {count_fill("now", 702, byte_noun), count_fill("before", 700, byte_noun),
            count_fill("patched", 740, byte_noun)}},
          {message::backup_missing, {}},
          {message::advice_no_copy, {}}},
         702},
        {archive_after::unreadable,
         backup_after::copy_of_archive,
         patch_way::after_putting_back,
         {{message::archive_unreadable, {}},
          {message::backup_as_before, {}},
          {message::advice_check_again, {}}}},
        {archive_after::missing,
         backup_after::copy_of_archive,
         patch_way::first,
         {{message::archive_missing, {}}, {message::backup_copy, {}}, {message::advice_restore_missing, {}}}},
        {archive_after::missing,
         backup_after::missing,
         patch_way::first,
         {{message::archive_missing, {}},
          {message::backup_missing, {}},
          {message::advice_no_copy_missing, {}}}},
    };
    for (const on_disk& c : table)
        for (bool russian : {false, true}) {
            disk_after after;
            after.archive = c.archive;
            after.backup = c.backup;
            after.archive_length = c.archive_length;
            const window w = patch_window(russian);
            EXPECT_EQ(disk_text(w, after, input, c.way), render(w, c.said));
        }
}

// A figure switches its unit at 1000 and shows no ".0".
TEST(texts_that_are_so, sizes_as_a_player_reads_them)
{
    const window english{}, russian = russian_window();
    // A size in bytes with the text expected in each language. Apart from the unit names, Russian
    // differs in writing a decimal comma.
    struct sized {
        std::int64_t bytes;
        const char *english, *russian;
    };
    // Units are steps of 1024, but the switch comes at 1000 of the smaller unit. 1000 bytes are
    // 0.98 KB, which rounds to 1.0 and is shown as "1 KB"; 1000 MB become "1 GB" in the same way.
    // 1884 MB are 1.84 GB and appear as 1.8. Switching at 1000 keeps the figure to three digits at
    // most.
    const sized table[] = {
        {999, "999 bytes", "999 байт"},   {1000, "1 KB", "1 КБ"},
        {1536, "1.5 KB", "1,5 КБ"},       {4 * mib, "4 MB", "4 МБ"},
        {999 * mib, "999 MB", "999 МБ"},  {1000 * mib, "1 GB", "1 ГБ"},
        {1884 * mib, "1.8 GB", "1,8 ГБ"}, {std::int64_t{2} << 30, "2 GB", "2 ГБ"},
    };
    for (const sized& c : table) {
        EXPECT_EQ(size_text(english, c.bytes), c.english);
        EXPECT_EQ(size_text(russian, c.bytes), c.russian);
    }
}

// Causes that the suite cannot bring about on every system: a ru.png held
// open, named by its own message, and a folder longer than a line, broken
// after a separator and never at a space.
TEST(texts_that_are_so, causes_named_as_they_are)
{
    const finding picture_held = cannot_read(picture_name);
    for (bool russian : {false, true})
        EXPECT_EQ(cause_text(patch_window(russian), picture_held),
                  render(patch_window(russian), message::picture_unreadable));

    std::string folder = "/games";
    while (folder.size() < 200)
        folder += "/Some long folder name";
    const game_folder game = locate_game(folder + "/");
    const std::string said = wrap(render(patch_window(false), message::no_backup, {folder_of(game)}));
    const std::string head = render(patch_window(false), message::no_backup, {folder_fill("folder", "")});
    ASSERT_EQ(said.substr(0, head.size()), head) << said;
    std::string joined;
    std::size_t lines = 0;
    for (std::size_t at = head.size(); at < said.size(); ++lines) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        EXPECT_LE(columns(line) + (lines == 0 ? 2 : 0), 79u) << said;
        EXPECT_EQ(line.back() == '/' || end == said.size(), true) << "broken inside a name:\n" << said;
        joined += line;
        at = end == said.size() ? end : said.find_first_not_of(' ', end + 1);
        if (end != said.size()) {
            EXPECT_EQ(said.substr(end + 1, 4), "    ") << said;
        }
    }
    EXPECT_GE(lines, 3u) << said;
    EXPECT_EQ(joined, folder);
}

class texts_that_are_so_runs : public player {
  protected:
    void SetUp() override
    {
        // The override takes the place of the base class's SetUp, and googletest calls just the
        // override, so the base has to be called by hand, and before the folder is filled.
        player::SetUp();
        unpack(game);
    }

    // Runs program with answers in both languages and expects a refusal or
    // a cancel that said exactly what expected gives for the run (whole,
    // wrapped as the window wraps), and changed nothing.
    void expect_unchanged_saying(const std::string& program, const std::string& answers,
                                 const std::function<std::string(const run_result&)>& expected)
    {
        for (bool russian_window : {false, true}) {
            SCOPED_TRACE(russian_window ? "Russian" : "English");
            const std::vector<std::string> before = snapshot(game);
            how h;
            h.russian = russian_window;
            h.answers = answers;
            const run_result r = start(game, program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            EXPECT_TRUE(is_wrapped(expected(r), r.output));
            expect_answer_room(r.output);
        }
    }

    // The messages, in the run's language.
    void expect_said_and_unchanged(const std::string& program, const std::string& answers,
                                   const paragraphs& said)
    {
        expect_unchanged_saying(program, answers, [&](const run_result& r) { return text_of(r, said); });
    }

    // Golden prose, where the wording itself is the point.
    void expect_said_and_unchanged(const std::string& program, const std::string& answers,
                                   const std::string& english, const std::string& russian)
    {
        expect_unchanged_saying(program, answers, [&](const run_result& r) {
            return with_names(r.russian ? russian : english, program);
        });
    }

    // A question's last line leaves a column for the digit typed after it.
    static void expect_answer_room(const std::string& output)
    {
        // Goes through the output line by line. After a last line without a line end, at lands one
        // past the size, and that ends the loop too.
        for (std::size_t at = 0; at < output.size();) {
            const std::size_t end = std::min(output.find('\n', at), output.size());
            std::string line = output.substr(at, end - at);
            // Windows line ends leave a carriage return behind the text. It has to go first, or
            // the line would not end in a colon and a space and would pass unchecked.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A line where an answer is typed is known by this ending alone. The length is tested
            // first, because the subtraction would wrap around on a shorter line.
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0) {
                EXPECT_LE(columns(line), 78u) << "no column left for the answer: " << line;
            }
            at = end + 1;
        }
    }
};

// The size question measures ru.png against the game's own picture, the
// backup's, and names the one added last time where it differs.
TEST_F(texts_that_are_so_runs, size_question_is_against_the_game_own_picture)
{
    const archive own =
        make_archive({{"STG_Player01.png", png_header(64, 64)}, {"title.png", png_header(8, 8)}});
    const bytes earlier = png_header(128, 32);
    const auto lay = [&](const bytes& png) {
        lay_out(game, patched(own.content, own.name_at[0], earlier), png);
        write_bytes(game / "ru_vek.dat.bak", own.content);
    };
    lay(png_header(128, 32));
    expect_said_and_unchanged(
        run_program, "\r\n",
        "Your picture is 128 x 32 pixels, but the game's own picture is 64 x 64. The picture added last time "
        "is 128 x 32.\nThe game may show it stretched or cut off.\nType 1 and press Enter to go on anyway; "
        "press Enter alone to cancel: \nCancelled. Nothing was changed.\n",
        "Ваша картинка — 128 × 32 пикселя, а оригинальная картинка игры — 64 × 64. Картинка, добавленная в "
        "прошлый раз, — 128 × 32.\nВ игре она может оказаться растянутой или обрезанной.\nЧтобы всё равно "
        "продолжить, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: \nОтменено. Ничего не "
        "изменено.\n");

    // The game's own size: only how to patch is asked, and answer 1 puts it
    // over the game's own picture.
    // Longer than the earlier one, which a picture of its file size would
    // be taken for.
    bytes png = png_header(64, 64);
    png.push_back('!');
    lay(png);
    name_at = own.name_at[0];
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_FALSE(says(r, "Your picture is")) << r.output;
    expect_patched(game, own.content, png);
}

// The question on an archive patched before says what each answer does, as
// the player knows the program: by the window, not the patcher behind it.
TEST_F(texts_that_are_so_runs, question_on_an_archive_patched_before)
{
    lay_out(game, patched(original.content, name_at, replacement), replacement);
    write_bytes(game / "ru_vek.dat.bak", original.content);
    expect_said_and_unchanged(
        run_program, "\r\n",
        "ru_vek.dat has been patched before: it is ru_vek.dat.bak with a picture added.\n  1 = first put "
        "ru_vek.dat.bak back in place of ru_vek.dat, then add this ru.png to it; ru_vek.dat.bak stays as it "
        "is.\n  2 = add this ru.png on top of the patched archive, as a second patch does. ru_vek.dat.bak is "
        "then REPLACED by the patched archive, and what it holds now is no longer kept in this "
        "folder.\nClose "
        "the game before you go on.\nType 1 or 2 and press Enter; press Enter alone to cancel: \nCancelled. "
        "Nothing was changed.\n",
        "ru_vek.dat уже изменяли: это ru_vek.dat.bak с добавленной картинкой.\n  1 — сначала вернуть "
        "ru_vek.dat.bak на место ru_vek.dat, затем вставить в него этот ru.png; ru_vek.dat.bak останется как "
        "есть.\n  2 — вставить ru.png поверх уже изменённого архива, как при повторной замене. Тогда "
        "ru_vek.dat.bak будет ЗАМЕНЁН изменённым архивом, и того, что в нём сейчас, в этой папке больше не "
        "останется.\nПрежде чем продолжить, закройте игру.\nВведите 1 или 2 и нажмите Enter; чтобы отменить, "
        "просто нажмите Enter: \nОтменено. Ничего не изменено.\n");
}

// A picture that an earlier patch appended is not the game's own: with no
// backup, with one that this archive is no patch of, or with one that looks
// patched itself, the game's own size is not known, and the question says so
// of the picture in the game now.
TEST_F(texts_that_are_so_runs, a_picture_added_before_is_not_the_game_own)
{
    const archive own =
        make_archive({{"STG_Player01.png", png_header(64, 64)}, {"title.png", png_header(8, 8)}});
    const bytes once = patched(own.content, own.name_at[0], png_header(32, 32));
    const archive another =
        make_archive({{"STG_Player01.png", png_header(4, 4)}, {"title.png", to_bytes("t")}});
    bytes png = png_header(64, 64);
    png.push_back('!');
    struct laid {
        const char* what;
        bytes archive, backup;
        const char *english_now, *russian_now;
    };
    const laid table[] = {
        {"no backup", once, {}, "32 x 32", "32 × 32"},
        {"a backup of another archive", once, another.content, "32 x 32", "32 × 32"},
        {"a backup that looks patched", patched(once, own.name_at[0], png_header(48, 48)), once, "48 x 48",
         "48 × 48"},
    };
    for (const laid& c : table) {
        SCOPED_TRACE(c.what);
        lay_out(game, c.archive, png);
        fs::remove(game / "ru_vek.dat.bak");
        if (!c.backup.empty())
            write_bytes(game / "ru_vek.dat.bak", c.backup);
        expect_said_and_unchanged(
            run_program, "\r\n",
            replaced(
                "Your picture is 64 x 64 pixels, but the picture in the game now is {now}. It looks as if "
                "an earlier patch added that one, so the size of the game's own picture is not known "
                "here.\nThe game may show your picture stretched or cut off.\nType 1 and press Enter to "
                "go on anyway; press Enter alone to cancel: \nCancelled. Nothing was changed.\n",
                "{now}", c.english_now),
            replaced(
                "Ваша картинка — 64 × 64 пикселя, а картинка, которая сейчас в игре, — {now}. Похоже, "
                "её добавили при прошлой замене, поэтому размер оригинальной картинки игры здесь "
                "неизвестен.\nВ игре ваша картинка может оказаться растянутой или обрезанной.\nЧтобы всё "
                "равно продолжить, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "
                "\nОтменено. Ничего не изменено.\n",
                "{now}", c.russian_now));
    }
}

// A backup of 0 bytes is said to be empty, not warned about as what may be
// the only original; a patched archive with no backup is named as such.
TEST_F(texts_that_are_so_runs, question_says_what_the_backup_will_be)
{
    lay_sample(game, *this);
    write_bytes(game / "ru_vek.dat.bak", {});
    expect_said_and_unchanged(
        run_program, "\r\n",
        {{message::patch_intro_empty_backup, {}}, {message::patch_ask, {}}, {message::cancelled, {}}});

    fs::remove(game / "ru_vek.dat.bak");
    write_bytes(game / "ru_vek.dat", patched(original.content, name_at, replacement));
    expect_said_and_unchanged(run_program, "\r\n",
                              {{message::patch_intro, {}},
                               {message::patched_without_backup, {}},
                               {message::patch_ask, {}},
                               {message::cancelled, {}}});
}

// An empty archive is said to be empty, and restore_archive is pointed to
// only for a whole backup; restore itself, beside a damaged or missing
// archive, does not tell the player to keep it.
TEST_F(texts_that_are_so_runs, refusals_point_only_to_what_helps)
{
    const paragraph nothing = {message::nothing_changed, {}};
    lay_out(game, {}, replacement);
    expect_said_and_unchanged(run_program, "1\r\n", {{message::archive_empty, {}}, nothing});

    bytes cut = patched(original.content, name_at, replacement);
    cut.resize(cut.size() - 5);
    write_bytes(game / "ru_vek.dat", cut);
    write_bytes(game / "ru_vek.dat.bak", {});
    expect_said_and_unchanged(run_program, "1\r\n",
                              {{message::archive_cut, {}}, {message::cut_backup_unsound, {}}, nothing});

    expect_said_and_unchanged(
        restore_program, "1\r\n",
        {{message::backup_unsound_empty, {}}, {message::backup_unsound_archive_damaged, {}}, nothing});
    fs::remove(game / "ru_vek.dat");
    expect_said_and_unchanged(
        restore_program, "1\r\n",
        {{message::backup_unsound_empty, {}}, {message::backup_unsound_no_archive, {}}, nothing});
}

// What a killed run left under a temporary name is named by both programs,
// each line saying which run clears it: after a patcher that ended part way,
// and after a restore.
TEST_F(texts_that_are_so_runs, a_temporary_left_behind_is_named)
{
    fs::remove(game / patcher_program);
    fs::copy_file(STAND_IN_PROGRAM, game / patcher_program);
    const paragraph patch_left = {message::temporary_left,
                                  {{"name", "ru_vek.dat.tmp"}, size_fill("size", 700)}};
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_sample(game, *this);
        write_bytes(game / "ru_vek.dat.tmp", bytes(700, 'x'));
        write_bytes(game / "ru_vek.dat.restore.tmp", bytes(21, 'r'));
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
        run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const paragraph restore_left = {message::restore_temporary_left,
                                        {{"name", "ru_vek.dat.restore.tmp"}, size_fill("size", 21)}};
        EXPECT_TRUE(is_wrapped(text_of(r, {patch_left, restore_left}), output_from(r, patch_left)));
        fs::remove(game / "ru_vek.dat.restore.tmp");

        // restore_archive names those of a killed patcher too, whatever it did.
        lay_out(game, patched(original.content, name_at, replacement), replacement);
        write_bytes(game / "ru_vek.dat.bak", original.content);
        write_bytes(game / "ru_vek.dat.bak.tmp", bytes(1, 'b'));
        r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        const paragraph done = {message::restore_done, {}};
        EXPECT_TRUE(is_wrapped(
            text_of(r, {done,
                        {message::temporary_left, {{"name", "ru_vek.dat.bak.tmp"}, size_fill("size", 1)}},
                        patch_left}),
            output_from(r, done)));
        for (const char* name : {"ru_vek.dat.tmp", "ru_vek.dat.bak.tmp", "ru_vek.dat.bak"})
            fs::remove(game / name);
    }
}

// A patcher that another program holds open for writing (a copy still being
// made, an antivirus at work) cannot start: the window says so, in its own
// words, and changes nothing.
TEST_F(texts_that_are_so_runs, a_patcher_held_open_is_said_to_be)
{
    if (windows)
        GTEST_SKIP() << "wine starts a program that another holds open";
    lay_sample(game, *this);
    const int writer = open((game / patcher_program).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    expect_said_and_unchanged(run_program, "1\r\n",
                              {{message::patch_intro, {}},
                               {message::patch_ask, {}},
                               {message::patching, {}},
                               {message::not_started_held, {}},
                               {message::nothing_changed, {}}});
    close(writer);
}

// The game opening its archive during the question is said to be so, and
// what the window does then: it reads the files again and names the game.
TEST_F(texts_that_are_so_runs, a_game_opened_during_the_question_is_told_whole)
{
    fs::remove(game / patcher_program);
    fs::copy_file(STAND_IN_PROGRAM, game / patcher_program);
    put_sample(game);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        const std::vector<std::string> before = snapshot(game);
        std::unique_ptr<held_file> game_running;
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] {
            game_running = std::make_unique<held_file>(game, "ru_vek.dat",
                                                       windows ? game_hold::reading : game_hold::writing);
            ASSERT_TRUE(game_running->holding());
        };
        const run_result r = run_window(h);
        game_running.reset();
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        EXPECT_TRUE(is_wrapped(text_of(r, {{message::patch_intro, {}},
                                           {message::patch_ask, {}},
                                           {message::files_changed, {}},
                                           {message::held, {}},
                                           {message::nothing_changed, {}}}),
                               r.output));
    }
}

// A disk that fills up while the backup is copied back is named as full,
// not blamed on the game; the archive is as it was.
TEST_F(texts_that_are_so_runs, a_restore_on_a_disk_that_fills_up_says_so)
{
    const fs::path folder = dir / "small disk";
    std::uintmax_t size = std::uintmax_t{8} << 20;
    for (const std::string& program : {std::string(RUN_PROGRAM), std::string(RESTORE_PROGRAM),
                                       std::string(STAND_IN_PROGRAM), patcher_words().back()})
        size += (fs::file_size(program) + 4095) / 4096 * 4096;
    small_disk disk(folder, size);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (the suite needs root for that)";
    unpack(folder);
    const archive large =
        make_archive({{"STG_Player01.png", png_header(16, 16)}, {"big.bin", bytes(2 << 20, 'b')}});
    const bytes patched_archive = patched(large.content, large.name_at[0], replacement);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_out(folder, patched_archive, replacement);
        write_bytes(folder / "ru_vek.dat.bak", large.content);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        // Another program takes all but a little of the room meanwhile.
        h.while_asking = [&] {
            write_bytes(folder / "filler", bytes(fs::space(folder).available - (64 << 10), 'f'));
        };
        const run_result r = start(folder, restore_program, h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), patched_archive);
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), large.content);
        EXPECT_FALSE(fs::exists(folder / "ru_vek.dat.restore.tmp"));
        const paragraph no_space = {message::backup_not_put_back_no_space, {}};
        EXPECT_TRUE(
            is_wrapped(text_of(r, {no_space, {message::nothing_changed, {}}}), output_from(r, no_space)));
        fs::remove(folder / "filler");
    }
}

// A patcher that cannot be started for a reason the window has no words of
// its own for is told in the system's words, but only in the window's
// language: a Russian window shows no English. Swapped for a link to
// itself while the question is on screen, it passed the checks before.
TEST_F(texts_that_are_so_runs, a_start_failure_is_told_in_the_window_language)
{
    lay_sample(game, *this);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        fs::remove(game / patcher_program);
        fs::copy_file(patcher_words().back(), game / patcher_program);
        const std::vector<std::string> before = snapshot(game);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] {
            fs::remove(game / patcher_program);
            fs::create_symlink(patcher_program, game / patcher_program);
        };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const paragraph nothing = {message::nothing_changed, {}};
        if (!windows) {
            // A Russian window has no Russian words for errno, so it gives the number alone.
            const paragraph told =
                russian ? paragraph{message::not_started_code, {{"code", "40"}}}
                        : paragraph{message::not_started_other,
                                    {{"error", "Too many levels of symbolic links"}, {"code", "40"}}};
            EXPECT_TRUE(is_wrapped(text_of(r, {told, nothing}), output_from(r, told)));
        } else {
            // Wine's own words, which are not ours to pin: in Russian, not a
            // Latin letter among them.
            const std::string row =
                                  text_of(r, message::not_started_other, {{"error", "|"}, {"code", "1921"}}),
                              start = row.substr(0, row.find('|')), end = row.substr(row.find('|') + 1);
            const std::size_t at = one_line(r.output).find(one_line(start));
            ASSERT_NE(at, std::string::npos) << r.output;
            const std::string told = one_line(r.output).substr(at + one_line(start).size());
            const std::string error = told.substr(0, told.find(end));
            ASSERT_NE(error.size(), told.size()) << r.output;
            if (russian) {
                EXPECT_EQ(
                    std::count_if(error.begin(), error.end(),
                                  [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }),
                    0)
                    << error;
            }
            EXPECT_EQ(told.substr(error.size()), one_line(end + "\n" + text_of(r, {nothing})));
        }
        fs::remove(game / patcher_program);
        fs::copy_file(patcher_words().back(), game / patcher_program);
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

// A patcher that did not end with a code of its own is told by how it
// ended, and what is on disk with it: files as they were are said to be,
// and the advice after a crash is a fresh copy of the patcher should it
// happen again; after Ctrl+C, to let it finish.
TEST_F(texts_that_are_so_runs, an_abnormal_end_says_what_to_do)
{
    fs::remove(game / patcher_program);
    fs::copy_file(STAND_IN_PROGRAM, game / patcher_program);
    const paragraph archive_as_before = {message::archive_as_before, {}};
    const paragraph extract_again = {
        system_row(message::as_they_were_extract_windows, message::as_they_were_extract), {}};
    struct ending {
        const char* what;
        std::vector<std::pair<std::string, std::string>> variables;
        paragraphs said;
    };
    const ending table[] = {
        {"a crash",
         {windows ? std::pair<std::string, std::string>{"STAND_IN_EXIT_CODE", "0xC0000005"}
                  : std::pair<std::string, std::string>{"STAND_IN_SIGNAL", "11"}},
         {windows ? paragraph{message::abnormal_exit_code, {{"code", "0xC0000005"}}}
                  : paragraph{message::abnormal_signal, {{"code", "11"}}},
          archive_as_before,
          {message::backup_missing, {}},
          extract_again}},
        {"Ctrl+C",
         {windows ? std::pair<std::string, std::string>{"STAND_IN_EXIT_CODE", "0xC000013A"}
                  : std::pair<std::string, std::string>{"STAND_IN_SIGNAL", "2"}},
         {windows ? paragraph{message::abnormal_ctrl_c, {}}
                  : paragraph{message::abnormal_signal, {{"code", "2"}}},
          archive_as_before,
          {message::backup_missing, {}},
          {message::as_they_were_let_finish, {}}}},
        {"an exit code of another program, after a backup where there was none",
         {{"STAND_IN_EXIT_CODE", "3"}, {"STAND_IN_BACKUP", "1"}},
         {{message::abnormal_exit_code, {{"code", "3"}}},
          archive_as_before,
          {message::backup_copy, {}},
          {system_row(message::nothing_to_undo_extract_windows, message::nothing_to_undo_extract), {}}}},
    };
    for (const ending& c : table)
        for (bool russian : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (russian ? ", Russian" : ", English"));
            put_sample(game);
            fs::remove(game / "ru_vek.dat.bak");
            how h;
            h.russian = russian;
            h.answers = "1\r\n";
            h.variables = c.variables;
            const run_result r = run_window(h);
            EXPECT_EQ(exit_code(r), 2) << r.output;
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
            const std::string from = output_from(r, c.said.front());
            ASSERT_FALSE(from.empty()) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, c.said), from));
        }
}

} // namespace
