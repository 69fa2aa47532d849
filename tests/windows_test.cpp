// What only Windows has, with the .exe under wine: a game holding the archive
// open, a folder named in Cyrillic, an archive past 1 GiB (more than a 32-bit
// program without the large-address flag can hold), and the zip that a player
// downloads.
#include "harness.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// A game that holds the archive open sharing reading, writing and deletion,
// to read it or to write it. Windows renames nothing over a file that is
// open, so the run ends with 1, but the backup is then a copy of the
// archive, never a second name of its file: what the game writes once the
// run has ended reaches the archive alone. Where the backup was that second
// name, the name went aside to ru_vek.dat.bak.tmp and was removed, which
// wine, like Windows, carries out once the game closes the file.
class game_sharing_everything : public windows_folder, public testing::WithParamInterface<const char*> {};

TEST_P(game_sharing_everything, never_leaves_the_backup_as_the_archives_own_file)
{
    put_sample(dir.path());
    {
        held_file game(dir.path(), "ru_vek.dat", GetParam());
        ASSERT_TRUE(game.holding());
        const run_result r = run_patcher(dir.path());
        EXPECT_EQ(exit_code(r), 1);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), original.content);
        EXPECT_FALSE(fs::equivalent(dir / "ru_vek.dat", dir / "ru_vek.dat.bak"))
            << "one file under both names";
    }
    EXPECT_EQ(names_in(dir.path()), (names{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    EXPECT_EQ(fs::hard_link_count(dir / "ru_vek.dat"), 1u) << "the archive's file has a second name";
    bytes written = original.content;
    if (std::string(GetParam()) == "write")
        std::copy_n("by game!", 8, written.begin());
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), written);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), original.content) << "the game's write reached the backup";
}

INSTANTIATE_TEST_SUITE_P(sharing, game_sharing_everything, testing::Values("every", "write"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// A game started while the run copies the archive cannot open it for
// writing: the run holds it against writers until just before the
// archive's rename. The run ends with 0, and the backup, the archive's own
// file, holds the original.
TEST_F(windows_folder, a_game_started_during_the_run_cannot_open_the_archive_to_write)
{
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    put_sample(dir.path());
    const fs::path held = dir / "ru_vek.dat.tmp";
    child_process run(dir.path(),
                      with_calls_held("write,writev,pwrite64", 1500000, false, patcher_words(), held));
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::exists(held) && fs::file_size(held, ec) == 0;
    })) << "the run never reached the held write";
    {
        const held_file game(dir.path(), "ru_vek.dat", "write");
        EXPECT_FALSE(game.holding()) << "the game opened the archive for writing during the run";
    }
    const run_result r = run.wait();
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(dir.path());
}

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

// Text of a file, for the words a guide must hold.
std::string text_of(const fs::path& file)
{
    const bytes b = read_bytes(file);
    return std::string(b.begin(), b.end());
}

// The zip as a player gets it: checksum, exact contents, Windows line ends,
// both guides with the words Windows shows, and the programs from it
// patching a folder, double-click style with a 1 typed at the question.
TEST_F(windows_folder, package_unpacks_to_programs_that_run)
{
    ASSERT_TRUE(fs::exists(windows_build / package))
        << "build it first: cmake --build --preset win32 --target package";
    const std::string check =
        "cd '" + windows_build.string() + "' && sha256sum -c --quiet '" + package + ".sha256'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    ASSERT_EQ(exit_code(run_in(dir.path(), {"unzip", "-q", (windows_build / package).string()})), 0);
    EXPECT_EQ(names_in(dir.path()), (names{"README.txt", "README_ru.txt", "archive_patcher.exe",
                                           "restore_archive.exe", "run_archive_patcher.exe"}));
    for (const char* guide : {"README.txt", "README_ru.txt"})
        EXPECT_TRUE(crlf_on_every_line(read_bytes(dir / guide))) << guide;
    const bytes ru = read_bytes(dir / "README_ru.txt");
    ASSERT_GE(ru.size(), 3u);
    EXPECT_TRUE(ru[0] == 0xEF && ru[1] == 0xBB && ru[2] == 0xBF) << "README_ru.txt starts without a BOM";
    EXPECT_TRUE(valid_utf8(ru));

    const std::vector<std::string> both = {"run_archive_patcher.exe",
                                           "restore_archive.exe",
                                           "archive_patcher.exe",
                                           "ru_vek.dat.bak.tmp",
                                           "Windows XP",
                                           "certutil -hashfile",
                                           "archive_patcher-" PROJECT_VERSION "-win32-SHA256SUMS.txt",
                                           "archive_patcher " PROJECT_VERSION "."};
    const std::pair<const char*, std::vector<std::string>> words[] = {
        {"README.txt",
         {"\"Extract All", "\"Properties\"", "\"Read-only\"", "\"Run as administrator\"", "\"More info\"",
          "\"Run anyway\"", "\"Unblock\"", "\"File name extensions\""}},
        {"README_ru.txt",
         {"Проводник", "«Извлечь все", "«Свойства»", "«Только чтение»", "«Запуск от имени администратора»",
          "«Подробнее»", "«Выполнить в любом случае»", "«Разблокировать»", "«Расширения имен файлов»"}},
    };
    for (const auto& [guide, own] : words) {
        const std::string text = text_of(dir / guide);
        for (const std::vector<std::string>* list : {&both, &own})
            for (const std::string& word : *list)
                EXPECT_NE(text.find(word), std::string::npos) << guide << " does not name " << word;
        EXPECT_EQ(text.find(".cmd"), std::string::npos) << guide << " names a .cmd helper";
    }

    // The list published beside the zip names each program with its SHA-256.
    const std::string sums = "cd '" + dir.path().string() + "' && tr -d '\\r' < '" + windows_build.string() +
                             "/archive_patcher-" PROJECT_VERSION
                             "-win32-SHA256SUMS.txt' | sha256sum -c --quiet -";
    EXPECT_EQ(std::system(sums.c_str()), 0) << sums;

    put_sample(dir.path());
    temp_dir typed;
    write_bytes(typed / "answer", to_bytes("1\r\n"));
    const std::string answer = (typed / "answer").string();
    const run_result r = run_in(dir.path(), under_wine({(dir / "run_archive_patcher.exe").string()}), [&] {
        int fd = open(answer.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            _exit(127);
    });
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_lines_fit(r.output);
    expect_patched(dir.path());
}

} // namespace
