// What only Windows has, with the .exe under wine: a game holding the archive
// open, a folder named in Cyrillic, an archive past 1 GiB (more than a 32-bit
// program without the large-address flag can hold), the double-click helper,
// and the zip that a player downloads.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::string>;

const fs::path windows_build = WINDOWS_BUILD_DIR;
const std::string package = "archive_patcher-" PROJECT_VERSION "-win32.zip";

// hold_open.exe under wine, holding a file in dir open until destroyed.
class held_file {
  public:
    held_file(const fs::path& dir, const char* name, const char* sharing)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        std::vector<std::string> words = launcher_words();
        words.push_back((windows_build / "tests/hold_open.exe").string());
        words.push_back(name);
        words.push_back(sharing);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0 || dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0)
                _exit(127);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        char said[5] = {};
        holding_ = pid_ > 0 && read(out[0], said, 4) == 4 && std::string(said) == "held";
        close(out[0]);
    }
    ~held_file()
    {
        if (to_child_ >= 0)
            close(to_child_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    bool holding() const { return holding_; }

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    bool holding_ = false;
};

class windows_folder : public testing::Test {
  protected:
    temp_dir dir;
    archive original = sample_archive();
    bytes replacement = sample_replacement();
    std::size_t name_at = original.name_at[1];

    void lay_out(const fs::path& folder)
    {
        write_bytes(folder / "ru_vek.dat", original.content);
        write_bytes(folder / "ru.png", replacement);
    }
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
    lay_out(dir.path());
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
    lay_out(folder);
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

// run_archive_patcher.cmd as a double-click starts it: through cmd, from
// another folder, with no one at the keyboard. The files are what the .exe
// alone leaves, and the window says which way it went.
class helper : public windows_folder {
  protected:
    fs::path game = dir / "Game folder";
    void SetUp() override
    {
        fs::create_directory(game);
        for (const char* file : {"archive_patcher.exe", "run_archive_patcher.cmd"})
            fs::copy_file(windows_build / file, game / file);
    }
    run_result double_click()
    {
        std::vector<std::string> words = launcher_words();
        words.insert(words.end(), {"cmd", "/c", "Game folder\\run_archive_patcher.cmd"});
        return run_in(dir.path(), words);
    }
};

TEST_F(helper, says_patched_or_not_and_changes_only_what_the_exe_does)
{
    lay_out(game);
    const run_result done = double_click();
    expect_patched(game);
    EXPECT_NE(done.output.find("Patched"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("ru_vek.dat.bak"), std::string::npos) << done.output;

    fs::remove(game / "ru.png");
    fs::remove(game / "ru_vek.dat.bak");
    write_bytes(game / "ru_vek.dat", original.content);
    const run_result failed = double_click();
    EXPECT_EQ(names_in(game), (names{"archive_patcher.exe", "ru_vek.dat", "run_archive_patcher.cmd"}));
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_NE(failed.output.find("Nothing was patched"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output, done.output);

    fs::remove(game / "archive_patcher.exe");
    write_bytes(game / "ru.png", replacement);
    const run_result missing = double_click();
    EXPECT_EQ(names_in(game), (names{"ru.png", "ru_vek.dat", "run_archive_patcher.cmd"}));
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_NE(missing.output.find("archive_patcher.exe is not in"), std::string::npos) << missing.output;
    EXPECT_EQ(names_in(dir.path()), names{"Game folder"});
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

// The zip as a player gets it: checksum, contents, Windows line ends, and
// the .exe from it patching a folder.
TEST_F(windows_folder, package_unpacks_to_a_program_that_runs)
{
    ASSERT_TRUE(fs::exists(windows_build / package))
        << "build it first: cmake --build --preset win32 --target package";
    const std::string check =
        "cd '" + windows_build.string() + "' && sha256sum -c --quiet '" + package + ".sha256'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    ASSERT_EQ(exit_code(run_in(dir.path(), {"unzip", "-q", (windows_build / package).string()})), 0);
    EXPECT_EQ(names_in(dir.path()), (names{"README.txt", "archive_patcher.exe", "run_archive_patcher.cmd"}));
    const bytes readme = read_bytes(dir / "README.txt");
    EXPECT_TRUE(crlf_on_every_line(readme));
    EXPECT_TRUE(crlf_on_every_line(read_bytes(dir / "run_archive_patcher.cmd")));
    EXPECT_NE(std::string(readme.begin(), readme.end()).find("archive_patcher " PROJECT_VERSION "\r\n"),
              std::string::npos);

    lay_out(dir.path());
    setenv("ARCHIVE_PATCHER_EXE", (dir / "archive_patcher.exe").c_str(), 1);
    const run_result r = run_patcher(dir.path());
    unsetenv("ARCHIVE_PATCHER_EXE");
    EXPECT_EQ(exit_code(r), 0);
    expect_patched(dir.path());
}

} // namespace
