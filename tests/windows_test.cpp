// What only Windows has, with the .exe under wine: a game holding the archive
// open, a folder named in Cyrillic, an archive past 1 GiB (more than a 32-bit
// program without the large-address flag can hold), the double-click helper,
// and the zip that a player downloads.
#include "harness.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::string>;

const fs::path windows_build = WINDOWS_BUILD_DIR;
const std::string package = "archive_patcher-" PROJECT_VERSION "-win32.zip";

// A Windows command's words, started through the launcher (wine).
std::vector<std::string> under_wine(const std::vector<std::string>& command)
{
    std::vector<std::string> words = launcher_words();
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

// hold_open.exe under wine, holding a file in dir open until destroyed: it
// holds the file until its standard input, a pipe from here, is closed.
class held_file {
  public:
    held_file(const fs::path& dir, const char* name, const char* sharing)
        : holder_(dir, under_wine({(windows_build / "tests/hold_open.exe").string(), name, sharing}),
                  [this] { read_from_pipe(); })
    {
        close(input_.read);
        input_.read = -1;
        holding_ = wait_until([this] {
                       return holder_.output_so_far().find("held") != std::string::npos || !holder_.running();
                   }) &&
                   holder_.output_so_far().find("held") != std::string::npos;
    }
    ~held_file()
    {
        close(input_.write);
        holder_.wait();
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    bool holding() const { return holding_; }

  private:
    struct pipe_ends {
        int read = -1, write = -1;
        pipe_ends()
        {
            int ends[2];
            if (pipe(ends) != 0)
                throw std::runtime_error("pipe failed");
            read = ends[0];
            write = ends[1];
        }
    };
    // In the child: the pipe becomes its standard input, with no writing end
    // left open there, so that it sees the end when this side closes.
    void read_from_pipe()
    {
        if (dup2(input_.read, 0) < 0)
            _exit(127);
        close(input_.read);
        close(input_.write);
    }

    pipe_ends input_;
    child_process holder_;
    bool holding_ = false;
};

class windows_folder : public testing::Test, protected sample_folder {
  protected:
    void put_sample(const fs::path& folder) { lay_out(folder, original.content, replacement); }
    void expect_patched(const fs::path& folder)
    {
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), patched(original.content, name_at, replacement));
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), original.content);
        EXPECT_EQ(read_bytes(folder / "ru.png"), replacement);
    }
};

// A running game opens its archive to read it and lets others read it too,
// or shares it with nobody. A player who patched once and runs the patcher
// again with the game running gets 1, and the backup still holds the
// original.
class held_archive : public windows_folder, public testing::WithParamInterface<const char*> {};

TEST_P(held_archive, refuses_before_the_backup)
{
    put_sample(dir.path());
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    const bytes once = read_bytes(dir / "ru_vek.dat");
    held_file game(dir.path(), "ru_vek.dat", GetParam());
    ASSERT_TRUE(game.holding());
    run_result r = run_patcher(dir.path());
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), original.content);

    fs::remove(dir / "ru_vek.dat.bak");
    EXPECT_EQ(exit_code(run_patcher(dir.path())), 1);
    EXPECT_EQ(names_in(dir.path()), (names{"ru.png", "ru_vek.dat"})) << "no backup of a refused run";
}

INSTANTIATE_TEST_SUITE_P(sharing, held_archive, testing::Values("read", "none"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(windows_folder, folder_named_in_cyrillic_with_a_space_is_patched)
{
    const fs::path folder = dir / "Игры ru vek";
    fs::create_directory(folder);
    put_sample(folder);
    ASSERT_EQ(exit_code(run_patcher(folder)), 0);
    expect_patched(folder);
}

bytes read_range(const fs::path& path, std::size_t at, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    bytes b(n);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return b;
}

void write_range(const fs::path& path, std::size_t at, const bytes& b)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// 1200 MiB and the replacement do not fit in the 2 GiB that a 32-bit program
// has without the large-address flag; with it, 64-bit Windows (and wine on a
// 64-bit host) gives 4 GiB. Sparse, with its entry near the end.
TEST(large_archive, past_1_gib_is_patched_with_the_large_address_flag)
{
    temp_dir dir;
    const std::size_t a = std::size_t{1200} << 20, name_at = a - 4096;
    bytes png(std::size_t{1} << 20);
    for (std::size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<unsigned char>(i * 131 >> 3);
    const bytes entry = literal("STG_Player01.png\0\x08\0\0\0\x03\0\0\0");
    write_bytes(dir / "ru_vek.dat", literal("RVK1\1\0\0\0"));
    fs::resize_file(dir / "ru_vek.dat", a);
    write_range(dir / "ru_vek.dat", name_at, entry);
    write_bytes(dir / "ru.png", png);

    run_result r = run_patcher(dir.path());
    ASSERT_EQ(exit_code(r), 0) << r.output;
    EXPECT_EQ(fs::file_size(dir / "ru_vek.dat"), a + png.size());
    const bytes fields = read_range(dir / "ru_vek.dat", name_at, entry.size());
    EXPECT_EQ(le32_at(fields, 17), a);
    EXPECT_EQ(le32_at(fields, 21), png.size());
    EXPECT_EQ(read_range(dir / "ru_vek.dat", a, png.size()), png);
    EXPECT_EQ(fs::file_size(dir / "ru_vek.dat.bak"), a);
    EXPECT_EQ(read_range(dir / "ru_vek.dat.bak", name_at, entry.size()), entry);
}

// The double-click helpers as Explorer starts them: through cmd, from another
// folder, with no one at the keyboard unless a test types an answer. Each
// case checks what the window says and every file in the folder afterwards.
class helper : public windows_folder {
  protected:
    fs::path game = dir / "Game folder";
    void SetUp() override { fs::create_directory(game); }
    // The package's files in folder, with the stand-in in place of the
    // program when stand_in is set.
    static void unpack(const fs::path& folder, bool stand_in)
    {
        for (const char* file : {"run_archive_patcher.cmd", "restore_archive.cmd"})
            fs::copy_file(windows_build / file, folder / file);
        fs::copy_file(windows_build / (stand_in ? "tests/stand_in.exe" : "archive_patcher.exe"),
                      folder / "archive_patcher.exe");
    }
    // Runs a helper of folder; answer, when given, is typed at its prompt.
    run_result double_click(const fs::path& folder, const std::string& helper_file,
                            const std::string& answer = "")
    {
        const std::vector<std::string> words =
            under_wine({"cmd", "/c", folder.filename().string() + "\\" + helper_file});
        if (answer.empty())
            return run_in(folder.parent_path(), words);
        temp_dir typed;
        write_bytes(typed / "answer", to_bytes(answer + "\r\n"));
        const std::string answer_file = (typed / "answer").string();
        return run_in(folder.parent_path(), words, [&] {
            int fd = open(answer_file.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(127);
        });
    }
};

bool says(const run_result& r, const std::string& text)
{
    return r.output.find(text) != std::string::npos;
}

// What the helper sees for itself before it starts the program: it names the
// cause, says what to do, and leaves the stand-in unstarted and every file
// as it was.
struct precheck {
    const char* what;
    const char* folder; // where the package was unpacked, under the test's own folder
    std::function<void(const fs::path& folder, const archive&, const bytes& png)> set_up;
    const char* cause;
};

void PrintTo(const precheck& c, std::ostream* os)
{
    *os << c.what;
}

std::vector<precheck> prechecks()
{
    const auto both = [](const fs::path& f, const archive& a, const bytes& png) {
        lay_out(f, a.content, png);
    };
    return {
        {"program not beside it", "Game folder",
         [=](const fs::path& f, const archive& a, const bytes& png) {
             both(f, a, png);
             fs::remove(f / "archive_patcher.exe");
         },
         "archive_patcher.exe is not in the same folder"},
        {"started inside the zip", "archive_patcher-" PROJECT_VERSION "-win32.zip", both,
         "started from inside the zip"},
        {"no archive", "Game folder",
         [](const fs::path& f, const archive&, const bytes& png) { write_bytes(f / "ru.png", png); },
         "There is no ru_vek.dat here"},
        {"no picture", "Game folder",
         [](const fs::path& f, const archive& a, const bytes&) { write_bytes(f / "ru_vek.dat", a.content); },
         "There is no ru.png here"},
        {"picture named ru.png.png", "Game folder",
         [](const fs::path& f, const archive& a, const bytes& png) {
             write_bytes(f / "ru_vek.dat", a.content);
             write_bytes(f / "ru.png.png", png);
         },
         "Your picture is named ru.png.png"},
        {"empty picture", "Game folder",
         [](const fs::path& f, const archive& a, const bytes&) { lay_out(f, a.content, {}); },
         "ru.png is empty"},
        {"read-only archive", "Game folder",
         [=](const fs::path& f, const archive& a, const bytes& png) {
             both(f, a, png);
             fs::permissions(f / "ru_vek.dat", fs::perms::owner_read | fs::perms::group_read);
         },
         "ru_vek.dat is marked read-only"},
    };
}

class helper_precheck : public helper, public testing::WithParamInterface<precheck> {};

TEST_P(helper_precheck, names_the_cause_and_does_not_start_the_program)
{
    const precheck& c = GetParam();
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    unpack(folder, true);
    c.set_up(folder, original, replacement);
    const std::vector<std::string> before = snapshot(folder);
    const run_result r = double_click(folder, "run_archive_patcher.cmd");
    EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    EXPECT_FALSE(says(r, "Patching has started")) << r.output;
    for (const precheck& other : prechecks())
        EXPECT_EQ(says(r, other.cause), std::string(other.cause) == c.cause)
            << "looking for \"" << other.cause << "\" in:\n"
            << r.output;
    EXPECT_TRUE(says(r, "Nothing was changed.")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(cases, helper_precheck, testing::ValuesIn(prechecks()),
                         [](const testing::TestParamInfo<precheck>& p) { return case_name(p.param.what); });

// Explorer's own temporary folder for a file opened inside a zip: under TEMP,
// whatever the folder is named.
TEST_F(helper, started_from_a_temporary_folder_does_not_start_the_program)
{
    const auto first_line = [&](const std::vector<std::string>& command) {
        std::string out = run_in(dir.path(), under_wine(command)).output;
        return out.substr(0, out.find_first_of("\r\n"));
    };
    const std::string temp = first_line({"cmd", "/c", "echo %TEMP%"});
    const std::string unix_temp = first_line({"winepath", "-u", temp});
    ASSERT_TRUE(fs::is_directory(unix_temp)) << temp << " is " << unix_temp;

    const fs::path folder = fs::path(unix_temp) / ("unpacked by Explorer " + dir.path().filename().string());
    fs::create_directory(folder);
    unpack(folder, true);
    put_sample(folder);
    const std::vector<std::string> before = snapshot(folder);
    const run_result r = double_click(folder, "run_archive_patcher.cmd");
    const std::vector<std::string> after = snapshot(folder);
    fs::remove_all(folder);
    EXPECT_TRUE(after == before) << "the folder changed";
    EXPECT_TRUE(says(r, "from a temporary folder")) << r.output;
    EXPECT_FALSE(says(r, "Patching has started")) << r.output;
}

// The exit code alone decides what the window says; only 0 and 1 are the
// program's own, anything else makes no claim about the archive.
TEST_F(helper, tells_each_exit_code_apart)
{
    const std::pair<const char*, const char*> codes[] = {
        {"0", "Done: your picture is now in the game."},
        {"1", "Nothing was changed: the program did not patch ru_vek.dat."},
        {"2", "The program did not finish normally (exit code 2)."},
        {"-1", "The program did not finish normally (exit code -1)."},
        {"0xC0000005", "The program did not finish normally (exit code -1073741819)."},
    };
    unpack(game, true);
    for (const auto& [code, message] : codes) {
        SCOPED_TRACE(std::string("exit code ") + code);
        put_sample(game);
        fs::remove(game / "stand-in ran");
        setenv("STAND_IN_EXIT_CODE", code, 1);
        const run_result r = double_click(game, "run_archive_patcher.cmd");
        unsetenv("STAND_IN_EXIT_CODE");
        EXPECT_TRUE(fs::exists(game / "stand-in ran"));
        EXPECT_TRUE(says(r, "Patching has started")) << r.output;
        EXPECT_TRUE(says(r, message)) << r.output;
        for (const auto& [other_code, other] : codes)
            EXPECT_EQ(says(r, other), other == message) << other << " in:\n" << r.output;
    }
}

TEST_F(helper, patches_and_says_how_to_keep_and_undo_it)
{
    unpack(game, false);
    put_sample(game);
    const run_result r = double_click(game, "run_archive_patcher.cmd");
    expect_patched(game);
    EXPECT_EQ(names_in(game), (names{"archive_patcher.exe", "restore_archive.cmd", "ru.png", "ru_vek.dat",
                                     "ru_vek.dat.bak", "run_archive_patcher.cmd"}));
    for (const char* text : {"Done: your picture is now in the game.", "Copy ru_vek.dat.bak somewhere safe",
                             "adds the picture to the archive again", "restore_archive.cmd"})
        EXPECT_TRUE(says(r, text)) << text << " in:\n" << r.output;
}

TEST_F(helper, refused_run_lists_the_causes_left_and_changes_nothing)
{
    unpack(game, false);
    const bytes no_such_member = make_archive({{"STG_Player02.png", to_bytes("x")}}).content;
    ::lay_out(game, no_such_member, replacement);
    const std::vector<std::string> before = snapshot(game);
    const run_result r = double_click(game, "run_archive_patcher.cmd");
    EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    for (const char* text : {"Nothing was changed", "The game is running", "C:\\Program Files",
                             "The disk is full", "not the game archive", "Run restore_archive.cmd first"})
        EXPECT_TRUE(says(r, text)) << text << " in:\n" << r.output;
}

// restore_archive.cmd puts the backup back only on a Y, checks the copy and
// keeps the backup.
TEST_F(helper, restore_puts_the_backup_back_on_y_only)
{
    unpack(game, false);
    put_sample(game);
    ASSERT_EQ(exit_code(run_patcher(game)), 0);
    const std::vector<std::string> patched_folder = snapshot(game);
    for (const std::string answer : {"", "n", "yes"}) {
        SCOPED_TRACE("answer \"" + answer + "\"");
        const run_result r = double_click(game, "restore_archive.cmd", answer);
        EXPECT_TRUE(says(r, "Close the game first.")) << r.output;
        EXPECT_TRUE(says(r, "Cancelled. Nothing was changed.")) << r.output;
        EXPECT_TRUE(snapshot(game) == patched_folder) << "the folder changed";
    }
    const run_result r = double_click(game, "restore_archive.cmd", "y");
    EXPECT_TRUE(says(r, "Done: ru_vek.dat is back as it was")) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
}

TEST_F(helper, restore_refuses_a_missing_or_empty_backup_and_a_held_archive)
{
    unpack(game, false);
    put_sample(game);
    std::vector<std::string> before = snapshot(game);
    run_result r = double_click(game, "restore_archive.cmd", "Y");
    EXPECT_TRUE(says(r, "There is no ru_vek.dat.bak")) << r.output;
    EXPECT_TRUE(snapshot(game) == before);

    write_bytes(game / "ru_vek.dat.bak", {});
    before = snapshot(game);
    r = double_click(game, "restore_archive.cmd", "Y");
    EXPECT_TRUE(says(r, "ru_vek.dat.bak is empty")) << r.output;
    EXPECT_TRUE(snapshot(game) == before);

    write_bytes(game / "ru_vek.dat.bak", patched(original.content, name_at, replacement));
    before = snapshot(game);
    {
        held_file running_game(game, "ru_vek.dat", "read");
        ASSERT_TRUE(running_game.holding());
        r = double_click(game, "restore_archive.cmd", "Y");
    }
    EXPECT_TRUE(says(r, "Could not copy ru_vek.dat.bak over ru_vek.dat")) << r.output;
    EXPECT_TRUE(snapshot(game) == before);
}

bool crlf_on_every_line(const bytes& text)
{
    if (text.size() < 2 || text[text.size() - 2] != '\r' || text.back() != '\n')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '\n') != (i > 0 && text[i - 1] == '\r'))
            return false;
    return true;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong or truncated
// sequences, nothing past U+10FFFF and no surrogates.
bool valid_utf8(const bytes& b)
{
    for (std::size_t i = 0; i < b.size();) {
        const unsigned char c = b[i];
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > b.size())
            return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (b[i + k] & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// The zip as a player gets it: checksum, exact contents, Windows line ends,
// both guides, and the .exe from it patching a folder.
TEST_F(windows_folder, package_unpacks_to_a_program_that_runs)
{
    ASSERT_TRUE(fs::exists(windows_build / package))
        << "build it first: cmake --build --preset win32 --target package";
    const std::string check =
        "cd '" + windows_build.string() + "' && sha256sum -c --quiet '" + package + ".sha256'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    ASSERT_EQ(exit_code(run_in(dir.path(), {"unzip", "-q", (windows_build / package).string()})), 0);
    EXPECT_EQ(names_in(dir.path()), (names{"README.txt", "README_ru.txt", "archive_patcher.exe",
                                           "restore_archive.cmd", "run_archive_patcher.cmd"}));
    for (const char* text : {"README.txt", "README_ru.txt", "run_archive_patcher.cmd", "restore_archive.cmd"})
        EXPECT_TRUE(crlf_on_every_line(read_bytes(dir / text))) << text;
    const bytes ru = read_bytes(dir / "README_ru.txt");
    ASSERT_GE(ru.size(), 3u);
    EXPECT_TRUE(ru[0] == 0xEF && ru[1] == 0xBB && ru[2] == 0xBF) << "README_ru.txt starts without a BOM";
    EXPECT_TRUE(valid_utf8(ru));
    for (const char* guide : {"README.txt", "README_ru.txt"}) {
        const bytes b = read_bytes(dir / guide);
        const std::string text(b.begin(), b.end());
        for (const char* named :
             {"run_archive_patcher.cmd", "restore_archive.cmd", "archive_patcher " PROJECT_VERSION "."})
            EXPECT_NE(text.find(named), std::string::npos) << guide << " does not name " << named;
    }

    put_sample(dir.path());
    setenv("ARCHIVE_PATCHER_EXE", (dir / "archive_patcher.exe").c_str(), 1);
    const run_result r = run_patcher(dir.path());
    unsetenv("ARCHIVE_PATCHER_EXE");
    EXPECT_EQ(exit_code(r), 0);
    expect_patched(dir.path());
}

} // namespace
