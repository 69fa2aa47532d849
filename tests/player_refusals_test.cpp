// What stops the window or restore before anything is written: each cause
// in its own words, with every file left as it was; the temporary names the
// programs need, found holding a folder or a link; the reasons the window
// sees before its question and the patcher's refusals it foresees; and the
// entry known by its shape, not by the first match of its name.
#include "player_harness.hpp"

#include "case_name.hpp"
#include "disk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- What stops a run before anything is written --------------------------

enum class place { game_folder, zip_folder, temporary_folder, small_disk };
// held_archive: the game reads it and shares only reading (Windows);
// written_archive: the game holds it open for writing, and under wine shares
// reading, writing and deletion, so that only a test that keeps writers out
// sees it.
enum class needs { nothing, windows_zip, held_archive, written_archive, player_account };

struct refusal {
    const char* what;
    // All that the window says of this cause before "Nothing was changed.":
    // a folder fill-in is the folder the case runs in, and the disk's
    // figures are the ones that run needs and has.
    paragraphs said;
    std::function<void(const fs::path& folder, const sample_folder& s)> set_up;
    place where = place::game_folder;
    needs need = needs::nothing;
    with beside = with::stand_in;
};

// The sample patched once, then changed by what would change it.
std::function<void(const fs::path&, const sample_folder&)>
patched_then(const std::function<void(bytes& archive, bytes& png, const sample_folder& s)>& change)
{
    return [=](const fs::path& f, const sample_folder& s) {
        bytes archive = patched(s.original.content, s.name_at, s.replacement), png = s.replacement;
        change(archive, png, s);
        lay_out(f, archive, png);
        write_bytes(f / "ru_vek.dat.bak", s.original.content);
    };
}

// Message m, naming the file name.
paragraph naming(message m, const std::string& name)
{
    return {m, {{"name", name}}};
}

// Message m, naming the folder the case runs in, which the run fills in.
paragraph in_folder(message m)
{
    return {m, {folder_fill("folder", "")}};
}

// What the window says of the causes that both programs refuse.
const paragraph read_only = {system_row(message::read_only_windows, message::read_only), {}};
const paragraph no_rights = in_folder(system_row(message::no_rights_windows, message::no_rights));
const paragraph archive_in_use = {message::held, {}};
const paragraph disk_full = {message::disk_full, {}}; // the figures filled by the run
const paragraph put_files = {message::put_files_in_game_folder, {}};

paragraph read_denied(const std::string& name)
{
    return naming(system_row(message::read_denied_windows, message::read_denied), name);
}

// The sample, with the file named made unreadable to all but root.
std::function<void(const fs::path&, const sample_folder&)> unreadable_for_others(const std::string& name,
                                                                                 bool with_backup)
{
    return [=](const fs::path& f, const sample_folder& s) {
        if (with_backup) {
            lay_out(f, patched(s.original.content, s.name_at, s.replacement), s.replacement);
            write_bytes(f / "ru_vek.dat.bak", s.original.content);
        } else {
            lay_sample(f, s);
        }
        fs::permissions(f / name, fs::perms::none);
    };
}

std::vector<refusal> run_refusals()
{
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    const auto size = [](const char* key, std::uintmax_t n) {
        return size_fill(key, static_cast<std::int64_t>(n));
    };
    const auto no_write = [](const fs::path& f, const sample_folder& s) {
        lay_sample(f, s);
        fs::permissions(f / "ru_vek.dat",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    const auto without_backup = [](const std::function<void(const fs::path&, const sample_folder&)>& lay) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay(f, s);
            fs::remove(f / "ru_vek.dat.bak");
        };
    };
    const paragraph cut = {message::archive_cut, {}};
    const auto cut_short = patched_then(
        [](bytes& archive, bytes&, const sample_folder&) { archive.resize(archive.size() - 5); });
    return {
        {"patcher not beside it",
         {{message::no_patcher, {}}, put_files},
         lay_sample,
         place::game_folder,
         needs::nothing,
         with::nothing},
        {"started inside the zip",
         {{message::in_zip, {}}},
         lay_sample,
         place::zip_folder,
         needs::windows_zip},
        {"started from a temporary folder",
         {in_folder(message::in_temporary), put_files},
         lay_sample,
         place::temporary_folder},
        {"no archive",
         {in_folder(message::no_archive), put_files},
         [](const fs::path& f, const sample_folder& s) { write_bytes(f / "ru.png", s.replacement); }},
        {"no picture",
         {{message::no_picture, {}}},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
         }},
        {"picture named ru.png.png",
         {{system_row(message::double_extension_windows, message::double_extension), {}}},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.png.png", s.replacement);
         }},
        {"picture saved as ru.jpg",
         {naming(system_row(message::other_format_windows, message::other_format), "ru.jpg")},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.jpg", literal("\xff\xd8\xff\xe0\0\x10JFIF\0"));
         }},
        {"empty picture",
         {{message::picture_empty, {}}},
         [](const fs::path& f, const sample_folder& s) { lay_out(f, s.original.content, {}); }},
        {"picture that is not a PNG",
         {{system_row(message::picture_not_png_windows, message::picture_not_png), {}}},
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, s.original.content, literal("\xff\xd8\xff\xe0\0\x10JFIF\0 renamed"));
         }},
        // Sparse files, each figure told apart from the limit.
        {"archive of 2 GiB or more",
         {{message::archive_too_large, {size("archive", gib * 5 / 2)}}},
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib * 5 / 2);
             write_bytes(f / "ru.png", s.replacement);
         }},
        {"picture of 2 GiB or more",
         {{message::picture_too_large, {size("picture", gib * 3)}}},
         [=](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             make_sparse(f / "ru.png", s.replacement, gib * 3);
         }},
        {"both together 2 GiB",
         {{message::both_too_large,
           {size("archive", gib / 2 * 3), size("picture", gib / 2 + 1), size("size", gib * 2 + 1)}}},
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib / 2 * 3);
             make_sparse(f / "ru.png", s.replacement, gib / 2 + 1);
         }},
        {"no member of that name",
         {{message::no_member, {}}},
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, make_archive({{"STG_Player02.png", to_bytes("x")}}).content, s.replacement);
         }},
        {"archive cut short by a stopped run", {cut, {message::cut_backup_here, {}}}, cut_short},
        {"archive cut short, no backup", {cut, {message::cut_no_backup, {}}}, without_backup(cut_short)},
        {"patched archive unlike its backup",
         {{message::spoiled_patch, {}}},
         patched_then([](bytes& archive, bytes&, const sample_folder&) { archive[1] ^= 0x20; })},
        // The sample's picture, 34 bytes, is counted in bytes.
        {"patched before with another picture of its size",
         {{message::picture_differs, {count_fill("size", 34, byte_noun)}}},
         patched_then([](bytes&, bytes& png, const sample_folder&) { png.back() ^= 0x01; })},
        {"read-only archive", {read_only}, no_write},
        {"archive held by the game", {archive_in_use}, lay_sample, place::game_folder, needs::held_archive},
        {"archive open for writing in the game",
         {archive_in_use},
         lay_sample,
         place::game_folder,
         needs::written_archive},
        {"folder the account may not write",
         {no_rights},
         lay_sample,
         place::game_folder,
         needs::player_account},
        {"archive the account may not read",
         {read_denied("ru_vek.dat")},
         unreadable_for_others("ru_vek.dat", false),
         place::game_folder,
         needs::player_account},
        {"picture the account may not read",
         {read_denied("ru.png")},
         unreadable_for_others("ru.png", false),
         place::game_folder,
         needs::player_account},
        {"backup the account may not read",
         {read_denied("ru_vek.dat.bak")},
         unreadable_for_others("ru_vek.dat.bak", true),
         place::game_folder,
         needs::player_account},
        {"disk without room", {disk_full}, lay_sample, place::small_disk},
        {"picture that is a folder",
         {naming(message::folder_named_like_a_file, "ru.png")},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             fs::create_directory(f / "ru.png");
         }},
        {"archive that is a FIFO",
         {naming(message::special_file, "ru_vek.dat")},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             ASSERT_EQ(mkfifo((f / "ru_vek.dat").c_str(), 0644), 0);
         }},
        {"backup that is a folder",
         {naming(message::folder_named_like_a_file, "ru_vek.dat.bak")},
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"backup of 2 GiB",
         {{message::backup_too_large, {size("size", 2 * gib)}}},
         [=](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             make_sparse(f / "ru_vek.dat.bak", s.original.content, 2 * gib);
         }},
        {"no archive beside a whole backup",
         {{message::no_archive_backup_here, {}}},
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"empty archive beside a whole backup",
         {{message::archive_empty_backup_here, {}}},
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, {}, s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"folder under the archive's temporary name",
         {naming(message::temporary_folder, "ru_vek.dat.tmp")},
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.tmp");
         }},
        {"FIFO under the backup's temporary name",
         {naming(message::temporary_blocked, "ru_vek.dat.bak.tmp")},
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             ASSERT_EQ(mkfifo((f / "ru_vek.dat.bak.tmp").c_str(), 0644), 0);
         }},
    };
}

struct language_case {
    refusal c;
    bool russian;
};

void PrintTo(const language_case& c, std::ostream* os)
{
    *os << c.c.what << (c.russian ? " (Russian)" : "");
}

std::vector<language_case> in_both_languages(const std::vector<refusal>& cases)
{
    std::vector<language_case> all;
    for (bool russian : {false, true})
        for (const refusal& c : cases)
            all.push_back({c, russian});
    return all;
}

std::string case_label(const testing::TestParamInfo<language_case>& p)
{
    return case_name(p.param.c.what) + (p.param.russian ? "_ru" : "_en");
}

class refusals : public player, public testing::WithParamInterface<language_case> {
  protected:
    std::unique_ptr<small_disk> disk;
    fs::path outside; // a folder of wine's own, removed at the end

    void TearDown() override
    {
        std::error_code ignored;
        if (!outside.empty())
            fs::remove_all(outside, ignored);
    }

    // The folder the programs are unpacked in, beside the patcher, its
    // stand-in or neither, or empty with the reason to skip in *why.
    fs::path folder_for(const refusal& c, with beside, std::string* why)
    {
        if (c.need == needs::windows_zip && !windows)
            *why = "Linux has no zip that a program runs from";
        if (c.need == needs::held_archive && !windows)
            *why = "Linux has no share modes: a game that only reads its archive neither stops a run nor "
                   "can change the backup";
        if (c.need == needs::player_account && !player_account::get().ready())
            *why = player_account::get().why_not();
        if (!why->empty())
            return {};
        switch (c.where) {
        case place::zip_folder:
            return dir / ("archive_patcher-" PROJECT_VERSION "-win32.zip");
        case place::temporary_folder:
            if (!windows)
                return player_temp / "unpacked";
            outside = wine_temp() / ("unpacked " + dir.path().filename().string());
            return outside;
        case place::small_disk:
            return mount_small_disk(beside, why);
        default:
            return game;
        }
    }

    // Starts program in a folder laid out for this case, answering with
    // answers: it must end with 1, change nothing, and say this case's text
    // with its names and figures filled in, then that nothing was changed,
    // and not a word more.
    void expect_refused(const std::string& program, const std::string& answers, bool stand_in_beside)
    {
        const auto& [c, russian] = GetParam();
        std::string why;
        const with beside = stand_in_beside ? c.beside : with::patcher;
        const fs::path folder = folder_for(c, beside, &why);
        if (folder.empty())
            GTEST_SKIP() << why;
        fs::create_directories(folder);
        unpack(folder, beside);
        c.set_up(folder, *this);
        const std::vector<std::string> before = snapshot(folder);
        paragraphs said = c.said;
        for (paragraph& p : said) {
            for (fill_in& f : p.fills)
                if (f.as == fill_in::kind::folder)
                    f.text = shown_folder(folder);
            if (p.key == message::disk_full)
                p.fills = space_figures(program, folder);
        }
        said.push_back({message::nothing_changed, {}});
        std::unique_ptr<held_file> game_running;
        if (c.need == needs::held_archive || c.need == needs::written_archive) {
            game_running = std::make_unique<held_file>(folder, "ru_vek.dat",
                                                       c.need == needs::written_archive ? game_hold::writing
                                                                                        : game_hold::reading);
            ASSERT_TRUE(game_running->holding());
        }
        how h;
        h.russian = russian;
        h.answers = answers;
        h.as_player = c.need == needs::player_account;
        const run_result r = start(folder, program, h);
        // Looked at before the game lets the archive go: a game that holds it
        // for writing writes into it then, as it may.
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
        game_running.reset();

        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(is_wrapped(text_of(r, said), r.output));
    }

    // The folder as the program finds its own: a Windows path under wine.
    static std::string shown_folder(const fs::path& folder)
    {
        if (!windows)
            return folder.string();
        std::vector<std::string> words = launcher_words();
        words.insert(words.end(), {"winepath", "-w", folder.string()});
        return first_line(run_in("/", words).output);
    }

    // The space a run needs, beside what the disk has free: for a patch a
    // second whole archive, the picture appended, written beside the first,
    // and the backup as a copy where the window cannot tell that the disk
    // takes links (under wine it never can); for a restore the backup's
    // copy; and a margin of 1 MiB.
    static fill_ins space_figures(const std::string& program, const fs::path& folder)
    {
        const std::uintmax_t a = fs::file_size(folder / "ru_vek.dat");
        const std::uintmax_t needed =
            (program == run_program ? (windows ? 2 * a : a) + fs::file_size(folder / "ru.png")
                                    : fs::file_size(folder / "ru_vek.dat.bak")) +
            (1u << 20);
        const std::uintmax_t available = fs::space(folder).available;
        const auto size = [](const char* key, std::uintmax_t n) {
            return size_fill(key, static_cast<std::int64_t>(n));
        };
        return {size("needed", needed), size("free", available), size_fill("spare", mib),
                size("short", needed - available)};
    }

    // Room for the programs unpacked there and about 256 KiB, which is less
    // than the sample's archive and picture need with the margin. A program
    // not unpacked is not counted: its size, which the build decides, would
    // be room.
    fs::path mount_small_disk(with beside, std::string* why)
    {
        std::uintmax_t size = 256 << 10;
        std::vector<std::string> programs = {RUN_PROGRAM, RESTORE_PROGRAM};
        if (beside != with::nothing)
            programs.push_back(beside == with::patcher ? patcher_words().back() : STAND_IN_PROGRAM);
        for (const std::string& program : programs)
            size += (fs::file_size(program) + 4095) / 4096 * 4096;
        disk = std::make_unique<small_disk>(dir / "small disk", size);
        if (!disk->mounted())
            *why = "cannot mount a small tmpfs here (the suite needs root for that)";
        return disk->mounted() ? dir / "small disk" : fs::path();
    }
};

// Each cause exits 1, leaves every file as it was, never starts the patcher,
// and says its own whole text.
TEST_P(refusals, of_a_patch_name_the_cause_and_change_nothing)
{
    expect_refused(run_program, "1\r\n1\r\n", true);
}

INSTANTIATE_TEST_SUITE_P(causes, refusals, testing::ValuesIn(in_both_languages(run_refusals())), case_label);

std::vector<refusal> restore_refusals()
{
    const auto with_backup = [](const bytes& backup) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_sample(f, s);
            write_bytes(f / "ru_vek.dat.bak", backup);
        };
    };
    const archive typical = sample_archive();
    bytes cut = patched(typical.content, typical.name_at[1], sample_replacement());
    cut.resize(cut.size() - 3);
    const auto patched_sample = [](const fs::path& f, const sample_folder& sample) {
        lay_out(f, patched(sample.original.content, sample.name_at, sample.replacement), sample.replacement);
        write_bytes(f / "ru_vek.dat.bak", sample.original.content);
    };
    const paragraph advice = {message::backup_unsound_advice, {}};
    return {
        {"no backup", {in_folder(message::no_backup)}, lay_sample},
        {"empty backup", {{message::backup_unsound_empty, {}}, advice}, with_backup({})},
        {"backup without the member",
         {{message::backup_unsound_no_member, {}}, advice},
         with_backup(to_bytes("RVK1 not an archive"))},
        {"backup cut short", {{message::backup_unsound_cut, {}}, advice}, with_backup(cut)},
        {"read-only archive",
         {read_only},
         [=](const fs::path& f, const sample_folder& sample) {
             patched_sample(f, sample);
             fs::permissions(f / "ru_vek.dat",
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
        {"archive held by the game",
         {archive_in_use},
         patched_sample,
         place::game_folder,
         needs::held_archive},
        {"folder the account may not write",
         {no_rights},
         patched_sample,
         place::game_folder,
         needs::player_account},
        {"backup the account may not read",
         {read_denied("ru_vek.dat.bak")},
         unreadable_for_others("ru_vek.dat.bak", true),
         place::game_folder,
         needs::player_account},
        {"disk without room", {disk_full}, patched_sample, place::small_disk},
        {"backup that is a folder",
         {naming(message::folder_named_like_a_file, "ru_vek.dat.bak")},
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"started from a temporary folder",
         {in_folder(message::in_temporary), put_files},
         patched_sample,
         place::temporary_folder},
        {"folder under the restore's temporary name",
         {naming(message::temporary_folder, "ru_vek.dat.restore.tmp")},
         [=](const fs::path& f, const sample_folder& sample) {
             patched_sample(f, sample);
             fs::create_directory(f / "ru_vek.dat.restore.tmp");
         }},
    };
}

using restore_refusals_test = refusals;

TEST_P(restore_refusals_test, name_the_cause_and_change_nothing)
{
    expect_refused(restore_program, "1\r\n", false);
}

INSTANTIATE_TEST_SUITE_P(causes, restore_refusals_test,
                         testing::ValuesIn(in_both_languages(restore_refusals())), case_label);

// ---- What counts as a temporary folder --------------------------------------

struct temporary_case {
    std::string tmpdir, folder;
    unpacked_place expected;
};

// The root holds every folder but is no temporary folder itself: a TMPDIR
// that names it, however it is spelt, counts as /tmp.
TEST(temporary_folders, the_root_is_none)
{
    const temp_dir here;
    fs::create_directory(here / "game");
    fs::create_directory_symlink("/", here / "root");
    const std::string tmp = fs::canonical("/tmp").string();
    const temporary_case table[] = {
        {here.path().string(), (here / "game").string(), unpacked_place::temporary},
        {here.path().string(), "/usr", unpacked_place::ok},
        {"/", "/usr", unpacked_place::ok},
        {"/", "/", unpacked_place::ok},
        {"//", "/usr", unpacked_place::ok},
        {"/.", "/usr", unpacked_place::ok},
        {(here / "root").string(), "/usr", unpacked_place::ok},
        {"/", tmp, unpacked_place::temporary},
        {"/", tmp + "/game", unpacked_place::temporary},
    };
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was != nullptr ? was : "";
    for (const temporary_case& c : table) {
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        EXPECT_EQ(started_from(c.folder), c.expected) << "TMPDIR=" << c.tmpdir << ", " << c.folder;
    }
    if (was != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---- Temporary names that hold a folder -------------------------------------

// What stands under a temporary or helper name: a folder of the game folder
// holding a file, or a link to a folder outside it, empty or holding files,
// or to a folder inside it. Under wine a Linux link to a folder shows to
// Windows as a folder with a reparse point, wherever it points.
enum class held_by { folder, empty_link, full_link, inner_link };
enum class program_kind { window, restore, patcher };

struct folder_case {
    program_kind program;
    std::string name;
    held_by kind;
};

void PrintTo(const folder_case& c, std::ostream* os)
{
    *os << static_cast<int>(c.program) << " " << c.name << " " << static_cast<int>(c.kind);
}

std::vector<folder_case> folder_cases()
{
    const std::vector<std::pair<program_kind, std::vector<std::string>>> by_program = {
        {program_kind::window,
         {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp", "ru_vek.dat.restore.tmp", "ru_vek.dat.bak.tmp.504",
          "ru_vek.dat.tmp.512.1"}},
        {program_kind::restore, {"ru_vek.dat.restore.tmp", "ru_vek.dat.restore.tmp.504"}},
        {program_kind::patcher, {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"}},
    };
    std::vector<folder_case> all;
    for (const auto& [program, list] : by_program)
        for (const std::string& name : list)
            for (held_by kind :
                 {held_by::folder, held_by::empty_link, held_by::full_link, held_by::inner_link})
                all.push_back({program, name, kind});
    return all;
}

std::string folder_case_label(const testing::TestParamInfo<folder_case>& p)
{
    const char* programs[] = {"window", "restore", "patcher"};
    const char* kinds[] = {"folder", "link_to_an_empty_folder", "link_to_a_full_folder",
                           "link_to_a_folder_inside"};
    return std::string(programs[static_cast<int>(p.param.program)]) + "_" + case_name(p.param.name.c_str()) +
           "_" + kinds[static_cast<int>(p.param.kind)];
}

class folder_names : public player, public testing::WithParamInterface<folder_case> {
  protected:
    temp_dir outside_dir;
    fs::path outside = outside_dir.path();

    // The folder that stands under the name, and the folder whose files
    // must survive: the outside one, or the game's own "saves".
    fs::path put_folder(const folder_case& c)
    {
        const fs::path at = game / c.name;
        switch (c.kind) {
        case held_by::folder:
            fs::create_directory(at);
            write_bytes(at / "kept", to_bytes("a file of the player's"));
            return at;
        case held_by::empty_link:
            fs::create_directory(outside / "empty");
            fs::create_directory_symlink(outside / "empty", at);
            return outside / "empty";
        case held_by::full_link:
            fs::create_directories(outside / "full" / "inner");
            write_bytes(outside / "full" / "kept", to_bytes("a file of the player's"));
            write_bytes(outside / "full" / "inner" / "deeper", to_bytes("and one more"));
            fs::create_directory_symlink(outside / "full", at);
            return outside / "full";
        case held_by::inner_link:
            fs::create_directory(game / "saves");
            write_bytes(game / "saves" / "kept", to_bytes("a file of the player's"));
            fs::create_directory_symlink("saves", at);
            return game / "saves";
        }
        return {};
    }

    // The files under folder, every level down, with their bytes.
    static std::vector<std::string> all_under(const fs::path& folder)
    {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            std::string line = fs::relative(e.path(), folder).string();
            if (e.is_regular_file()) {
                const bytes b = read_bytes(e.path());
                line += " " + std::string(b.begin(), b.end());
            }
            all.push_back(line);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // What the window and the restore say of what stands under the name.
    static paragraphs expected_text(const folder_case& c)
    {
        const message m = c.kind == held_by::folder ? message::temporary_folder
                                                    : system_row(message::temporary_folder_link_windows,
                                                                 message::temporary_folder_link);
        return {naming(m, c.name), {message::nothing_changed, {}}};
    }
};

// Each program refuses before it writes, the window and the restore with
// the whole text that names what stands there; the folder it holds or
// points at keeps every file, and the link stays.
TEST_P(folder_names, are_refused_and_the_folder_kept)
{
    const folder_case& c = GetParam();
    unpack(game);
    const bool on_top = c.program == program_kind::restore || c.name.find("restore") != std::string::npos;
    if (on_top) {
        lay_out(game, patched(original.content, name_at, replacement), replacement);
        write_bytes(game / "ru_vek.dat.bak", original.content);
    } else {
        put_sample(game);
    }
    const fs::path held = put_folder(c);
    const std::vector<std::string> files = all_under(held), before = snapshot(game);

    if (c.program == program_kind::patcher) {
        EXPECT_EQ(exit_code(run_in(game, words_for(game, patcher_program))), 1);
    } else {
        const std::string& program = c.program == program_kind::window ? run_program : restore_program;
        for (bool russian : {false, true}) {
            how h;
            h.russian = russian;
            h.answers = "1\r\n1\r\n";
            const run_result r = start(game, program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, expected_text(c)), r.output));
        }
    }
    EXPECT_TRUE(snapshot(game) == before) << "the game folder changed";
    EXPECT_EQ(all_under(held), files);
    EXPECT_TRUE(fs::is_directory(game / c.name));
}

INSTANTIATE_TEST_SUITE_P(held, folder_names, testing::ValuesIn(folder_cases()), folder_case_label);

// ---- Reasons seen before the question ---------------------------------------

// Every file the patcher replaces, with the account that owns it: the cases
// that need an account of a player's own hand it the game folder and, as
// the case lays out, each file.
void hand_to_player(const fs::path& path)
{
    if (chown(path.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("chown failed for " + path.string());
}

void lay_for_player(const fs::path& f, const sample_folder& s)
{
    lay_sample(f, s);
    write_bytes(f / "ru_vek.dat.bak", s.original.content);
    for (const char* name : {".", "ru_vek.dat", "ru.png", "ru_vek.dat.bak"})
        hand_to_player(f / name);
}

const fs::perms read_only_perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

std::vector<refusal> foreseen_refusals()
{
    const paragraph backup_read_only = {
        system_row(message::backup_read_only_windows, message::backup_read_only), {}};
    const auto no_rights_to = [](const std::string& name) {
        return naming(system_row(message::file_no_rights_windows, message::file_no_rights), name);
    };
    const auto owned_by_root = [](const char* name) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_for_player(f, s);
            if (chown((f / name).c_str(), 0, 0) != 0)
                throw std::runtime_error("chown failed");
        };
    };
    std::vector<refusal> cases = {
        {"read-only backup",
         {backup_read_only},
         [](const fs::path& f, const sample_folder& s) {
             lay_for_player(f, s);
             fs::permissions(f / "ru_vek.dat.bak", read_only_perms);
         },
         place::game_folder,
         needs::player_account,
         with::patcher},
        {"archive another account owns",
         {no_rights_to("ru_vek.dat")},
         owned_by_root("ru_vek.dat"),
         place::game_folder,
         needs::player_account,
         with::patcher},
        {"backup another account owns",
         {no_rights_to("ru_vek.dat.bak")},
         owned_by_root("ru_vek.dat.bak"),
         place::game_folder,
         needs::player_account,
         with::patcher},
    };
    if (windows)
        return cases;
    // A sticky folder, as /tmp: root's files there, writable for everyone,
    // can be written but not renamed over, nor removed, by another account.
    const auto sticky = [](const char* name) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_for_player(f, s);
            if (chown(f.c_str(), 0, 0) != 0 || chown((f / name).c_str(), 0, 0) != 0)
                throw std::runtime_error("chown failed");
            fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
            fs::permissions(f / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read |
                                          fs::perms::others_write);
        };
    };
    cases.push_back({"sticky folder and an archive another account owns",
                     {naming(message::not_owner, "ru_vek.dat")},
                     sticky("ru_vek.dat"),
                     place::game_folder,
                     needs::player_account,
                     with::patcher});
    cases.push_back({"sticky folder and a backup another account owns",
                     {naming(message::not_owner, "ru_vek.dat.bak")},
                     sticky("ru_vek.dat.bak"),
                     place::game_folder,
                     needs::player_account,
                     with::patcher});
    cases.push_back({"sticky folder and a temporary another account left",
                     {naming(message::temporary_not_own, "ru_vek.dat.tmp")},
                     [=](const fs::path& f, const sample_folder& s) {
                         write_bytes(f / "ru_vek.dat.tmp", to_bytes("left by another account"));
                         sticky("ru_vek.dat.tmp")(f, s);
                     },
                     place::game_folder,
                     needs::player_account,
                     with::patcher});
    return cases;
}

// The window refuses each before its question, with the whole text.
INSTANTIATE_TEST_SUITE_P(seen_before_the_question, refusals,
                         testing::ValuesIn(in_both_languages(foreseen_refusals())), case_label);

// The patcher on its own refuses the same cases before it writes, on each
// system: what the window foresees is what the patcher does.
TEST_F(player, the_patcher_refuses_what_the_window_foresees)
{
    if (!player_account::get().ready())
        GTEST_SKIP() << player_account::get().why_not();
    std::vector<refusal> cases = foreseen_refusals();
    // The same folder with nothing in the way, which the player's account
    // patches: the refusals are the cases', not the account's.
    cases.insert(cases.begin(), {"nothing in the way", {}, lay_for_player});
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir here;
        fs::permissions(here.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        const fs::path folder = here / "game";
        fs::create_directory(folder);
        unpack(folder);
        c.set_up(folder, *this);
        const std::vector<std::string> before = snapshot(folder);
        const std::string home = elsewhere.string();
        const run_result r =
            run_in(folder, words_for(folder, patcher_program), [&] { player_account::get().enter(home); });
        if (c.said.empty()) {
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), patched(original.content, name_at, replacement));
            continue;
        }
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    }
}

// A cause that stands only once the question is answered, a folder put under
// a temporary name meanwhile, which the marks of the files do not see: the
// patcher refuses, and the window looks at the folder again and names it
// rather than guessing.
TEST_F(player, a_refusal_not_foreseen_is_told_by_what_the_folder_shows_then)
{
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game);
        put_sample(game);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] { fs::create_directory(game / "ru_vek.dat.tmp"); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const paragraphs refused = {{message::refused, {}},
                                    {message::found_now, {}},
                                    naming(message::temporary_folder, "ru_vek.dat.tmp"),
                                    {message::nothing_changed, {}}};
        EXPECT_TRUE(says(r, text_of(r, refused))) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        EXPECT_FALSE(fs::exists(game / "ru_vek.dat.bak"));
    }
}

// A refusal with nothing to show for it: the window says that it looked and
// found nothing, and names each file left under a temporary or helper name.
TEST_F(player, a_refusal_with_nothing_to_show_names_what_was_left)
{
    unpack(game, with::stand_in);
    put_sample(game);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
        h.while_asking = [&] {
            write_bytes(game / "ru_vek.dat.tmp", bytes(1000, 'T'));
            write_bytes(game / "ru_vek.dat.bak.tmp.504", {});
        };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const paragraphs told = {
            {message::nothing_found_now, {}},
            {message::nothing_changed, {}},
            {message::temporary_left, {{"name", "ru_vek.dat.tmp"}, size_fill("size", 1000)}},
            {message::helper_left, {{"name", "ru_vek.dat.bak.tmp.504"}, size_fill("size", 0)}}};
        EXPECT_TRUE(says(r, text_of(r, told))) << r.output;
        fs::remove(game / "ru_vek.dat.tmp");
        fs::remove(game / "ru_vek.dat.bak.tmp.504");
    }
}

// Wine gives out process ids again, so a run killed while it cleared a
// leftover may leave its helper name, ru_vek.dat.bak.tmp.<pid>, where a later
// patcher makes its own. With such a file under every id wine gives out here,
// beside leftover temporaries that take a helper to clear, the patch goes
// through and each helper file is left as it was.
TEST_F(player, leftover_helper_names_do_not_stop_a_patch)
{
    unpack(game);
    put_sample(game);
    std::vector<fs::path> helpers;
    for (const char* temporary : {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"}) {
        write_bytes(game / temporary, to_bytes("left by a run that was killed"));
        for (int id = 4; id <= 16384; id += 4)
            helpers.push_back(game / (std::string(temporary) + "." + std::to_string(id)));
    }
    for (const fs::path& helper : helpers)
        write_bytes(helper, to_bytes("a helper"));
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
    EXPECT_FALSE(fs::exists(game / "ru_vek.dat.bak.tmp"));
    EXPECT_FALSE(fs::exists(game / "ru_vek.dat.tmp"));
    std::size_t kept = 0;
    for (const fs::path& helper : helpers)
        kept += fs::exists(helper) && read_bytes(helper) == to_bytes("a helper") ? 1u : 0u;
    EXPECT_EQ(kept, helpers.size());
}

// A helper name is a temporary's name, a dot and digits, with dots between
// them: a folder of the player's under a name that only begins as one, such
// as a copy kept by hand as ru_vek.dat.tmp.old, is the player's own. It
// neither stops the patch nor loses a file.
TEST_F(player, names_that_only_begin_as_a_helper_name_are_the_players_own)
{
    unpack(game);
    put_sample(game);
    const char* const names[] = {"ru_vek.dat.tmp.old", "ru_vek.dat.bak.tmp.1a", "ru_vek.dat.tmp..5"};
    for (const char* name : names) {
        fs::create_directory(game / name);
        write_bytes(game / name / "kept", to_bytes("a file of the player's"));
    }
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
    for (const char* name : names)
        EXPECT_EQ(read_bytes(game / name / "kept"), to_bytes("a file of the player's")) << name;
}

// ---- The entry by its shape --------------------------------------------------

void put_le32_at(bytes& b, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
}

// An archive with stray bytes stored before its directory, as a script or an
// atlas that names the picture may be: the directory's offsets moved to
// match. *entry_at is where the member's own entry then starts.
bytes stray_before_entry(const bytes& stray, std::size_t* entry_at)
{
    const std::vector<member> members = {{"title.png", png_header(640, 480)},
                                         {"STG_Player01.png", png_header(16, 16)}};
    const archive a = make_archive(members);
    bytes out = a.content;
    out.insert(out.begin() + 8, stray.begin(), stray.end()); // after the magic and the count
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t field = a.name_at[k] + stray.size() + members[k].name.size() + 1;
        put_le32_at(out, field, le32_at(out, field) + static_cast<std::uint32_t>(stray.size()));
    }
    *entry_at = a.name_at[1] + stray.size();
    return out;
}

struct stray_case {
    const char* what;
    bytes archive;
    paragraph said; // all before "Nothing was changed."
};

// The stray name at at bytes from the start, the entry at entry, as the
// window counts them.
paragraph stray(std::int64_t at, std::int64_t entry)
{
    return {message::stray_name,
            {count_fill("at", at, byte_noun_after_in), count_fill("entry", entry, byte_noun_after_in)}};
}

std::vector<stray_case> stray_cases()
{
    std::vector<stray_case> cases;
    // An atlas that lists the picture with a rectangle: the bytes after the
    // name point inside the archive, at no PNG.
    bytes atlas = to_bytes("atlas");
    atlas.push_back(0);
    const bytes listed = literal("STG_Player01.png\0\0\0\0\0\x10\0\0\0\x20\0\0\0");
    atlas.insert(atlas.end(), listed.begin(), listed.end());
    std::size_t entry = 0;
    bytes a = stray_before_entry(atlas, &entry);
    // The entry here stands 61 bytes in.
    cases.push_back({"a name in an atlas before the entry", a, stray(14, 61)});
    // A script that loads it: the text after the name read as fields points
    // far past the end, which alone would look like an archive cut short.
    const bytes script = to_bytes("require(\"STG_Player01.png\")\r\nrequire(\"bgm/stage1.ogg\")\r\n");
    a = stray_before_entry(script, &entry);
    cases.push_back({"a name in a script, its bytes pointing past the end", a, stray(17, 82)});
    cases.push_back({"an entry that points at no picture, and none behind it",
                     make_archive({{"STG_Player01.png", to_bytes("not a picture at all")}}).content,
                     {message::entry_not_a_picture, {}}});
    return cases;
}

// The patcher re-points whatever follows the name's first place. Where that
// is a stray name before the entry, the window refuses before anything is
// written, says what it found, and never calls the archive damaged; with a
// backup beside it too, which the cut-short text would point to.
TEST_F(player, a_stray_name_before_the_entry_is_refused_by_its_shape)
{
    unpack(game, with::stand_in);
    for (const stray_case& c : stray_cases()) {
        for (bool with_backup : {false, true}) {
            for (bool russian : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (with_backup ? ", a backup beside" : "") +
                             (russian ? ", Russian" : ""));
                lay_out(game, c.archive, replacement);
                fs::remove(game / "ru_vek.dat.bak");
                if (with_backup)
                    write_bytes(game / "ru_vek.dat.bak", c.archive);
                const std::vector<std::string> before = snapshot(game);
                how h;
                h.russian = russian;
                h.answers = "1\r\n";
                const run_result r = run_window(h);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
                EXPECT_TRUE(is_wrapped(text_of(r, {c.said, {message::nothing_changed, {}}}), r.output));
                // Whatever message it picks, none may call the archive
                // damaged or the patch done: the words themselves are the
                // point here, in both languages.
                for (const char* word : {"damaged", "повреждён", "Done", "Готово"})
                    EXPECT_FALSE(says(r, word)) << r.output;
            }
        }
    }
}

// The name's first place shaped as the entry is the entry, whatever follows:
// a later stray name, or the picture of an earlier run at the archive's end
// with no backup to tell it by.
TEST_F(player, an_entry_shaped_as_one_is_patched)
{
    unpack(game);
    bytes notes = to_bytes("see STG_Player01.png\r\n");
    const archive a = make_archive({{"STG_Player01.png", png_header(16, 16)}, {"notes.txt", notes}});
    name_at = a.name_at[0];
    bytes earlier = png_header(16, 16);
    earlier.push_back('e');
    const bytes png = png_header(16, 16);
    for (const bytes& archive : {a.content, patched(a.content, name_at, earlier)}) {
        lay_out(game, archive, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.answers = "1\r\n";
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
        expect_patched(game, archive, png);
    }
}

} // namespace
