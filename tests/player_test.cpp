// The player's two programs end to end. Each case copies them into a game
// folder, with the patcher, a stand-in for it or neither, and starts them
// from another folder, as Explorer does: the causes that stop a run before
// anything is written, patches, cancels, restores, and a patcher that lies
// about what it did. Natively against the Linux builds; with PLAYER_WINDOWS,
// the .exe files under wine.
#include "case_name.hpp"
#include "disk.hpp"
#include "harness.hpp"
#include "messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::string>;

constexpr bool windows = PLAYER_WINDOWS != 0;
const std::string exe = windows ? ".exe" : "";
const std::string run_program = "run_archive_patcher" + exe;
const std::string restore_program = "restore_archive" + exe;
const std::string patcher_program = "archive_patcher" + exe;

// Text with each run of spaces and line ends made one space, so that a
// phrase is found wherever the window wrapped it.
std::string one_line(const std::string& text)
{
    std::string s;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space)
            s += c;
        else if (s.empty() || s.back() != ' ')
            s += ' ';
    }
    return s;
}

bool says(const run_result& r, const std::string& text)
{
    return one_line(r.output).find(one_line(text)) != std::string::npos;
}

// Whether the output is text, wrapped: each line end of text is one of the
// output, which may break a line only where text has a space and go on
// after some indentation. Windows' CR LF counts as a line end.
testing::AssertionResult is_wrapped(const std::string& text, const std::string& output)
{
    std::string out;
    for (char c : output)
        if (c != '\r')
            out += c;
    std::size_t i = 0, j = 0;
    while (i < text.size() && j < out.size()) {
        if (text[i] == out[j]) {
            ++i;
            ++j;
        } else if (text[i] == ' ' && out[j] == '\n') {
            ++i;
            for (++j; j < out.size() && out[j] == ' ';)
                ++j;
        } else {
            break;
        }
    }
    if (i == text.size() && j == out.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "expected \"" << text.substr(i, 60) << "\"\nwhere the window said \"" << out.substr(j, 60)
           << "\"\nin all of:\n"
           << output << "\nwhere it should say:\n"
           << text;
}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// A text of the tables with the programs' file names filled in; {self} is
// the one that speaks.
std::string with_names(std::string text, const std::string& self)
{
    text = replaced(text, "{patcher}", patcher_program);
    text = replaced(text, "{restore}", restore_program);
    text = replaced(text, "{run}", run_program);
    return replaced(text, "{self}", self);
}

// What a run gets besides its folder: the answers typed, each line ended by
// CR LF as a Windows console gives it, the language, variables for the
// stand-in, and whether it runs as an account that owns nothing here.
struct how {
    std::string answers;
    bool russian = false;
    std::vector<std::pair<std::string, std::string>> variables;
    bool as_player = false;
    std::function<void()> limits; // resource limits, set last
    // Run once the program waits at its first question, before any answer
    // reaches it: what a player, the game or another program does meanwhile.
    std::function<void()> while_asking;
};

// An account without rights here. Wine refuses a prefix that another user
// owns, so under wine it gets a prefix of its own, made once per test
// process: that takes a few seconds, and only the cases that need it pay.
class player_account {
  public:
    static player_account& get()
    {
        static player_account account;
        return account;
    }
    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    void enter(const std::string& home) const
    {
        if (windows) {
            setenv("WINEPREFIX", (home_ / "prefix").c_str(), 1);
            setenv("HOME", home_.c_str(), 1);
        } else {
            setenv("HOME", home.c_str(), 1);
        }
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(126);
    }
    ~player_account()
    {
        if (windows && ready_)
            std::system(("WINEPREFIX='" + (home_ / "prefix").string() +
                         "' setpriv --reuid=65534 --regid=65534 --clear-groups wineserver -k 2>/dev/null")
                            .c_str());
        std::error_code ignored;
        if (!home_.empty())
            fs::remove_all(home_, ignored);
    }

  private:
    player_account()
    {
        if (geteuid() != 0) {
            why_not_ = "the suite runs without root, so it cannot start a program as another account";
            return;
        }
        if (!windows) {
            ready_ = true;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "player_prefix.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr || chown(pattern.c_str(), 65534, 65534) != 0) {
            why_not_ = "cannot make a folder for the account's wine prefix";
            return;
        }
        home_ = pattern;
        const std::string boot = "cd / && HOME='" + home_.string() + "' WINEPREFIX='" +
                                 (home_ / "prefix").string() +
                                 "' setpriv --reuid=65534 --regid=65534 --clear-groups wineboot -i "
                                 "</dev/null >/dev/null 2>&1";
        ready_ = std::system(boot.c_str()) == 0;
        if (!ready_)
            why_not_ = "wineboot for the account's own prefix failed";
    }
    fs::path home_;
    bool ready_ = false;
    std::string why_not_;
};

// hold_open.exe under wine, holding a file open as a running game holds its
// archive, with others allowed to read it, until this is destroyed.
class held_file {
  public:
    held_file(const fs::path& folder, const char* name)
    {
        if (pipe(input_) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> words = launcher_words();
        words.insert(words.end(), {HOLD_OPEN_PROGRAM, name, "read"});
        holder_ = std::make_unique<child_process>(folder, words, [this] {
            if (dup2(input_[0], 0) < 0)
                _exit(127);
            close(input_[0]);
            close(input_[1]);
        });
        close(input_[0]);
        const auto holds = [this] { return holder_->output_so_far().find("held") != std::string::npos; };
        holding_ = wait_until([&] { return holds() || !holder_->running(); }) && holds();
    }
    ~held_file()
    {
        close(input_[1]);
        holder_->wait();
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    bool holding() const { return holding_; }

  private:
    int input_[2] = {-1, -1};
    std::unique_ptr<child_process> holder_;
    bool holding_ = false;
};

// A window whose standard input is a pipe that the test types into when it
// likes: until then it waits at its question, as a player's window does.
class waiting_window {
  public:
    waiting_window(const fs::path& current, const std::vector<std::string>& words,
                   const std::function<void()>& set_up)
    {
        if (pipe2(input_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int reads = input_[0];
        process_ = std::make_unique<child_process>(current, words, [=] {
            if (dup2(reads, 0) < 0)
                _exit(127);
            set_up();
        });
        close(input_[0]);
    }
    ~waiting_window()
    {
        if (input_[1] >= 0)
            close(input_[1]);
    }
    waiting_window(const waiting_window&) = delete;
    waiting_window& operator=(const waiting_window&) = delete;
    // Whether the window came to say text, wherever it wrapped it.
    bool has_said(const std::string& text)
    {
        const auto said = [&] {
            return one_line(process_->output_so_far()).find(one_line(text)) != std::string::npos;
        };
        return wait_until([&] { return said() || !process_->running(); }) && said();
    }
    run_result answer(const std::string& typed)
    {
        if (write(input_[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "the answer could not be typed";
        close(input_[1]);
        input_[1] = -1;
        run_result r = process_->wait();
        expect_lines_fit(r.output);
        return r;
    }

    // Types without waiting for the window to end.
    void type(const std::string& typed)
    {
        if (write(input_[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "the answer could not be typed";
    }

    // Ends the window as a crash or a closed console would, with SIGKILL.
    void kill() { process_.reset(); }

  private:
    int input_[2] = {-1, -1};
    std::unique_ptr<child_process> process_;
};

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// Wine's %TEMP% as a folder of this machine.
fs::path wine_temp()
{
    std::vector<std::string> echo = launcher_words(), to_unix = launcher_words();
    echo.insert(echo.end(), {"cmd", "/c", "echo %TEMP%"});
    to_unix.push_back("winepath");
    to_unix.insert(to_unix.end(), {"-u", first_line(run_in("/", echo).output)});
    return first_line(run_in("/", to_unix).output);
}

bytes png_header(std::uint32_t width, std::uint32_t height)
{
    bytes b = literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
    for (std::uint32_t v : {width, height})
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    const bytes rest = literal("\x08\x06\0\0\0pixels\r\n\x1a\0");
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

enum class with { patcher, stand_in, nothing };

class player : public testing::Test, protected sample_folder {
  protected:
    fs::path game = dir / "Game folder";
    fs::path elsewhere = dir / "elsewhere";         // the current folder of every run
    fs::path player_temp = dir / "temporary files"; // TMPDIR of the Linux builds

    void SetUp() override
    {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        for (const fs::path& f : {game, elsewhere, player_temp})
            fs::create_directory(f);
    }

    // The package's programs in folder, beside the patcher, its stand-in or
    // neither.
    static void unpack(const fs::path& folder, with beside = with::patcher)
    {
        fs::copy_file(RUN_PROGRAM, folder / run_program);
        fs::copy_file(RESTORE_PROGRAM, folder / restore_program);
        if (beside != with::nothing)
            fs::copy_file(beside == with::patcher ? patcher_words().back() : STAND_IN_PROGRAM,
                          folder / patcher_program);
    }

    void put_sample(const fs::path& folder) { lay_out(folder, original.content, replacement); }

    // The words that start program in folder.
    static std::vector<std::string> words_for(const fs::path& folder, const std::string& program)
    {
        std::vector<std::string> words = launcher_words();
        words.push_back((folder / program).string());
        return words;
    }

    // What a run sets up in its child before the program starts; input puts
    // the answers on its standard input.
    std::function<void()> set_up_for(const how& h, const std::function<void()>& input) const
    {
        const std::string temp = player_temp.string(), home = elsewhere.string();
        return [=] {
            setenv("LANG", h.russian ? "ru_RU.UTF-8" : "en_US.UTF-8", 1);
            for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
                unsetenv(v);
            // Wine keeps its server under TMPDIR: another one would start a
            // second wine server, blind to the files the first holds open.
            if (!windows)
                setenv("TMPDIR", temp.c_str(), 1);
            for (const auto& [name, value] : h.variables)
                setenv(name.c_str(), value.c_str(), 1);
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            input();
            if (h.as_player)
                player_account::get().enter(home);
            if (h.limits)
                h.limits();
        };
    }

    run_result start(const fs::path& folder, const std::string& program, const how& h = {})
    {
        if (h.while_asking) {
            const auto waiting = start_waiting(folder, program, h);
            EXPECT_TRUE(
                waiting->has_said(h.russian ? "просто нажмите Enter: " : "press Enter alone to cancel: "))
                << "the program never asked";
            h.while_asking();
            return waiting->answer(h.answers);
        }
        const fs::path answers = elsewhere / "answers";
        write_bytes(answers, to_bytes(h.answers));
        const std::string answer_file = answers.string();
        run_result r = run_in(elsewhere, words_for(folder, program), set_up_for(h, [=] {
                                  const int fd = open(answer_file.c_str(), O_RDONLY);
                                  if (fd < 0 || dup2(fd, 0) < 0)
                                      _exit(127);
                              }));
        fs::remove(answers);
        expect_lines_fit(r.output);
        return r;
    }

    // Program in folder, waiting at its question until it is answered.
    std::unique_ptr<waiting_window> start_waiting(const fs::path& folder, const std::string& program,
                                                  const how& h = {})
    {
        return std::make_unique<waiting_window>(elsewhere, words_for(folder, program), set_up_for(h, [] {}));
    }

    run_result run_window(const how& h = {}) { return start(game, run_program, h); }
    run_result restore(const how& h = {}) { return start(game, restore_program, h); }

    void expect_patched(const fs::path& folder, const bytes& before, const bytes& png)
    {
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), patched(before, name_at, png));
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), before);
        EXPECT_EQ(read_bytes(folder / "ru.png"), png);
    }
};

// ---- What stops a run before anything is written --------------------------

enum class place { game_folder, zip_folder, temporary_folder, small_disk };
enum class needs { nothing, windows_zip, held_archive, player_account };

struct refusal {
    const char* what;
    // All that the window says of this cause before "Nothing was changed.",
    // unwrapped, with {folder} where the game folder is named.
    std::string english, russian;
    std::function<void(const fs::path& folder, const sample_folder& s)> set_up;
    place where = place::game_folder;
    needs need = needs::nothing;
    with beside = with::stand_in;
};

void lay_sample(const fs::path& f, const sample_folder& s)
{
    lay_out(f, s.original.content, s.replacement);
}

void make_sparse(const fs::path& path, const bytes& head, std::uintmax_t size)
{
    write_bytes(path, head);
    fs::resize_file(path, size);
}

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

// What the window says of the causes that need the same words in both
// programs' tables; {self} is the program that refuses.
const std::string read_only_english =
    windows
        ? "ru_vek.dat is marked read-only, so it cannot be changed. Right-click it, choose \"Properties\", "
          "clear \"Read-only\", click \"OK\", then start {self} again."
        : "ru_vek.dat is read-only, so it cannot be changed. Make it writable (chmod u+w ru_vek.dat), then "
          "start {self} again.";
const std::string read_only_russian =
    windows
        ? "У файла ru_vek.dat стоит атрибут «Только чтение», поэтому изменить его нельзя. Щёлкните файл "
          "правой кнопкой мыши, выберите «Свойства», снимите флажок «Только чтение», нажмите «ОК» и "
          "запустите {self} снова."
        : "Файл ru_vek.dat доступен только для чтения, поэтому изменить его нельзя. Разрешите запись в него "
          "(chmod u+w ru_vek.dat) и запустите {self} снова.";
const std::string held_english =
    "ru_vek.dat is in use by another program, most likely the running game. Close "
    "the game, and its launcher if it has one, then start {self} again.";
const std::string held_russian =
    "ru_vek.dat занят другой программой — скорее всего, запущенной игрой. Закройте "
    "игру (и её лаунчер, если он есть) и запустите {self} снова.";
const std::string no_rights_english =
    windows
        ? "This account may not change files in this folder:\n  {folder}\n"
          "That is usual under C:\\Program Files when the program is not run as administrator. Either copy "
          "the whole game folder to a folder of your own, such as C:\\Games, and use the copy from then on; "
          "or right-click {self} and choose \"Run as administrator\"."
        : "You may not change files in this folder:\n  {folder}\n"
          "Ask its owner for write access, or copy the game to a folder of your own and use the copy from "
          "then on.";
const std::string no_rights_russian =
    windows
        ? "У этой учётной записи нет прав на изменение файлов в папке:\n  {folder}\n"
          "Так обычно бывает в C:\\Program Files, если программа запущена не от имени администратора. Либо "
          "скопируйте всю папку игры в свою папку, например в C:\\Games, и дальше пользуйтесь копией, либо "
          "щёлкните по "
          "{self} правой кнопкой мыши и выберите «Запуск от имени администратора»."
        : "У вас нет прав на изменение файлов в папке:\n  {folder}\n"
          "Попросите владельца дать вам право записи или скопируйте игру в свою папку и дальше пользуйтесь "
          "копией.";
const std::string no_space_english =
    "There is not enough free space on this disk: {self} needs {needed} (the files it writes, and 1 MB to "
    "spare), and {free} is free. Free up at least {short}, then start {self} again.";
const std::string no_space_russian =
    "На диске не хватает места: программе нужно {needed} (под файлы, которые она запишет, и ещё 1 МБ про "
    "запас), а свободно {free}. Освободите ещё хотя бы {short} и запустите {self} снова.";

std::string temporary_blocked_english(const std::string& name)
{
    return name +
           " in this folder is not an ordinary file (it may be a pipe or a device), so it cannot be cleared "
           "away. The programs need that name for a temporary file. Move " +
           name + " out of the game folder or delete it, then start {self} again.";
}

std::string temporary_blocked_russian(const std::string& name)
{
    return name +
           " в этой папке — не обычный файл (возможно, канал или устройство), поэтому убрать его не "
           "получится, а это имя нужно программе для временного файла. Переместите " +
           name + " из папки игры или удалите его и запустите {self} снова.";
}

std::string temporary_folder_english(const std::string& name)
{
    return name +
           " in this folder is a folder, not a file. The programs need that name for a temporary file, and "
           "they never "
           "remove a folder. Move " +
           name +
           " out of the game folder, or delete it if you do not need what it holds, then start {self} "
           "again.";
}

std::string temporary_folder_russian(const std::string& name)
{
    return name +
           " в этой папке — не файл, а папка. Это имя нужно программе для временного файла, а папки она "
           "никогда не "
           "удаляет. Переместите " +
           name + " из папки игры или, если её содержимое вам не нужно, удалите её и запустите {self} снова.";
}

std::string folder_not_file_english(const std::string& name)
{
    return name +
           " in this folder is a folder, not a file, so it cannot be read. Rename it or move it out of "
           "the game folder, then start {self} again.";
}

std::string folder_not_file_russian(const std::string& name)
{
    return name + " в этой папке — не файл, а папка, поэтому прочитать её нельзя. Переименуйте её или "
                  "переместите из папки игры и запустите {self} снова.";
}

std::string special_file_english(const std::string& name)
{
    return name +
           " in this folder is not an ordinary file (it may be a pipe or a device), so it is not read. "
           "Put the real " +
           name + " in its place, then start {self} again.";
}

std::string special_file_russian(const std::string& name)
{
    return name +
           " в этой папке — не обычный файл (возможно, канал или устройство), поэтому программа его не "
           "читает. Положите на его место настоящий " +
           name + " и запустите {self} снова.";
}

const std::string put_files_english = "\nPut all the files that came with this program into the game folder, "
                                      "the folder that holds ru_vek.dat, and start {self} from there.";
const std::string put_files_russian = "\nСкопируйте все файлы из скачанного zip-файла в папку игры — ту, где "
                                      "лежит ru_vek.dat, — и запустите {self} оттуда.";
const std::string paint_english =
    windows ? "open it in Paint and save it as a PNG picture named ru.png, then start {run} again."
            : "open it in an image editor and save it as a PNG picture named ru.png, then start {run} again.";
const std::string paint_russian =
    windows
        ? "откройте её в Paint и сохраните в формате PNG под именем ru.png, затем запустите {run} ещё раз."
        : "откройте её в графическом редакторе и сохраните в формате PNG под именем ru.png, затем запустите "
          "{run} ещё раз.";

std::vector<refusal> run_refusals()
{
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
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
    const std::string cut_english =
        "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png "
        "points past its end. An earlier run may have been stopped part way.\n";
    const std::string cut_russian =
        "Файл ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает за "
        "его конец. Возможно, прошлый запуск прервали на полпути.\n";
    const auto cut_short = patched_then(
        [](bytes& archive, bytes&, const sample_folder&) { archive.resize(archive.size() - 5); });
    return {
        {"patcher not beside it", "{patcher} is not in the same folder as this program." + put_files_english,
         "Рядом с этой программой нет {patcher}." + put_files_russian, lay_sample, place::game_folder,
         needs::nothing, with::nothing},
        {"started inside the zip",
         "This program was started from inside the zip file. Windows then runs it from a temporary copy, "
         "where "
         "it cannot reach your game.\nExtract the zip file first: right-click it, choose \"Extract All...\" "
         "and "
         "extract it into the game folder, the folder that holds ru_vek.dat. Then start {self} from there.",
         "Программа запущена прямо из zip-файла. В этом случае Windows запускает её из временной копии, "
         "откуда "
         "до игры не добраться.\nСначала распакуйте zip-файл: щёлкните по нему правой кнопкой мыши, выберите "
         "«Извлечь все...» и укажите папку игры — ту, где лежит ru_vek.dat. Затем запустите {self} оттуда.",
         lay_sample, place::zip_folder, needs::windows_zip},
        {"started from a temporary folder",
         "This program was started from a temporary folder:\n  {folder}\nFiles there can vanish at any time, "
         "and a game is seldom installed there." +
             put_files_english,
         "Программа запущена из временной папки:\n  {folder}\nФайлы оттуда могут исчезнуть в любой момент, "
         "да и игры туда обычно не устанавливают." +
             put_files_russian,
         lay_sample, place::temporary_folder},
        {"no archive",
         "There is no ru_vek.dat in this folder, so it is not the game folder:\n  {folder}" +
             put_files_english,
         "В этой папке нет ru_vek.dat, значит, это не папка игры:\n  {folder}" + put_files_russian,
         [](const fs::path& f, const sample_folder& s) { write_bytes(f / "ru.png", s.replacement); }},
        {"no picture",
         "There is no ru.png in this folder. Put your picture here, named ru.png, then start {run} again.",
         "В этой папке нет ru.png. Положите сюда свою картинку под именем ru.png и запустите {run} ещё раз.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
         }},
        {"picture named ru.png.png",
         windows
             ? "Your picture is named ru.png.png: Windows hid its extension .png, and it was typed once "
               "more. "
               "Rename it to ru.png if Explorer shows file name extensions, or to just ru if it hides them, "
               "then start {run} again."
             : "Your picture is named ru.png.png. Rename it to ru.png, then start {run} again.",
         windows
             ? "Ваша картинка называется ru.png.png: Windows скрыла расширение .png, и его набрали ещё раз. "
               "Переименуйте файл: если Проводник показывает расширения — в ru.png, если скрывает — просто "
               "в ru. Затем снова запустите {run}."
             : "Ваша картинка называется ru.png.png. Переименуйте её в ru.png и запустите {run} ещё раз.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.png.png", s.replacement);
         }},
        {"picture saved as ru.jpg",
         "Your picture is ru.jpg, not a PNG picture named ru.png. Renaming it is not enough: " +
             paint_english,
         "Ваша картинка — ru.jpg, а нужна картинка PNG под именем ru.png. Одного переименования мало: " +
             paint_russian,
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.jpg", literal("\xff\xd8\xff\xe0\0\x10JFIF\0"));
         }},
        {"empty picture",
         "ru.png is empty (0 bytes). Save your picture here as ru.png once more, then start {run} again.",
         "Файл ru.png пустой (0 байт). Положите картинку сюда ещё раз под именем ru.png и запустите {run} "
         "снова.",
         [](const fs::path& f, const sample_folder& s) { lay_out(f, s.original.content, {}); }},
        {"picture that is not a PNG",
         "ru.png is named like a PNG picture, but the file is in another format.\nRenaming a picture does "
         "not "
         "change its format: " +
             paint_english,
         "Файл ru.png называется как картинка PNG, но сам он в другом формате.\nОт переименования формат "
         "картинки не меняется: " +
             paint_russian,
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, s.original.content, literal("\xff\xd8\xff\xe0\0\x10JFIF\0 renamed"));
         }},
        // Sparse files, each figure told apart from the limit.
        {"archive of 2 GiB or more",
         "ru_vek.dat is 2.5 GB, and {patcher} cannot patch an archive of 2 GB or more.",
         "ru_vek.dat занимает 2,5 ГБ, а {patcher} не может изменить архив размером 2 ГБ и больше.",
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib * 5 / 2);
             write_bytes(f / "ru.png", s.replacement);
         }},
        {"picture of 2 GiB or more",
         "ru.png is 3 GB, and {patcher} cannot add a picture of 2 GB or more. Use a smaller picture.",
         "ru.png занимает 3 ГБ, а {patcher} не может добавить картинку размером 2 ГБ и больше. Возьмите "
         "картинку поменьше.",
         [=](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             make_sparse(f / "ru.png", s.replacement, gib * 3);
         }},
        {"both together 2 GiB",
         "ru_vek.dat (1.5 GB) and ru.png (512 MB) are 2 GB together, so the patched archive would reach "
         "2 GB, and {patcher} cannot write an archive that large. Use a smaller picture.",
         "ru_vek.dat (1,5 ГБ) и ru.png (512 МБ) вместе занимают 2 ГБ, так что изменённый архив достиг бы "
         "2 ГБ, а такой большой архив {patcher} записать не может. Возьмите картинку поменьше.",
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib / 2 * 3);
             make_sparse(f / "ru.png", s.replacement, gib / 2 + 1);
         }},
        {"no member of that name",
         "ru_vek.dat holds no STG_Player01.png, so it is not the game archive this program is made for. "
         "Check "
         "that this is the game's own ru_vek.dat.",
         "В ru_vek.dat нет STG_Player01.png — это не тот архив игры, для которого сделана программа. "
         "Проверьте, что это оригинальный ru_vek.dat игры.",
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, make_archive({{"STG_Player02.png", to_bytes("x")}}).content, s.replacement);
         }},
        {"archive cut short by a stopped run",
         cut_english + "ru_vek.dat.bak is here. Start {restore} to put it back, then start {run} again.",
         cut_russian + "Рядом лежит ru_vek.dat.bak. Запустите {restore}, чтобы вернуть его, а затем снова "
                       "запустите {run}.",
         cut_short},
        {"archive cut short, no backup",
         cut_english +
             "There is no ru_vek.dat.bak here, so put back your own copy of ru_vek.dat, or reinstall "
             "the game.",
         cut_russian + "Файла ru_vek.dat.bak здесь нет, поэтому верните свою копию ru_vek.dat или "
                       "переустановите игру.",
         without_backup(cut_short)},
        {"patched archive unlike its backup",
         "ru_vek.dat looks as if it had been patched before, but it does not match ru_vek.dat.bak. One of "
         "the two is damaged, or ru_vek.dat.bak comes from another copy of the game. Patching now would "
         "replace ru_vek.dat.bak, "
         "perhaps your only original, so nothing is done. Keep both files. If ru_vek.dat.bak is this game's "
         "original, start {restore} to put it back; otherwise put back your own copy of ru_vek.dat, or "
         "reinstall the game.",
         "ru_vek.dat выглядит так, будто его уже изменяли, но он не совпадает с ru_vek.dat.bak. Один из них "
         "повреждён, или "
         "ru_vek.dat.bak взят из другой копии игры. Если сейчас вставить картинку, ru_vek.dat.bak будет "
         "перезаписан, а это, возможно, ваш единственный оригинал, поэтому программа ничего не делает. "
         "Сохраните оба файла. Если ru_vek.dat.bak — оригинал этой игры, запустите {restore}, чтобы вернуть "
         "его; если нет, верните свою копию ru_vek.dat или переустановите игру.",
         patched_then([](bytes& archive, bytes&, const sample_folder&) { archive[1] ^= 0x20; })},
        {"patched before with another picture of its size",
         "ru_vek.dat was patched before with a picture of the same file size as ru.png (34 bytes), but its "
         "end does not hold ru.png. Either it holds another picture of that file size, or its end is "
         "damaged.\nStart {restore} to put "
         "ru_vek.dat.bak back, then start {run} again.",
         "В ru_vek.dat уже вставлена картинка того же объёма, что и ru.png (34 байта), но в конце архива "
         "лежит не ru.png. Либо это другая картинка того же объёма, либо конец архива повреждён.\nЗапустите "
         "{restore}, чтобы "
         "вернуть ru_vek.dat.bak на место, а затем снова запустите {run}.",
         patched_then([](bytes&, bytes& png, const sample_folder&) { png.back() ^= 0x01; })},
        {"read-only archive", read_only_english, read_only_russian, no_write},
        {"archive held by the game", held_english, held_russian, lay_sample, place::game_folder,
         needs::held_archive},
        {"folder the account may not write", no_rights_english, no_rights_russian, lay_sample,
         place::game_folder, needs::player_account},
        {"disk without room", no_space_english, no_space_russian, lay_sample, place::small_disk},
        {"picture that is a folder", folder_not_file_english("ru.png"), folder_not_file_russian("ru.png"),
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             fs::create_directory(f / "ru.png");
         }},
        {"archive that is a FIFO", special_file_english("ru_vek.dat"), special_file_russian("ru_vek.dat"),
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             ASSERT_EQ(mkfifo((f / "ru_vek.dat").c_str(), 0644), 0);
         }},
        {"backup that is a folder", folder_not_file_english("ru_vek.dat.bak"),
         folder_not_file_russian("ru_vek.dat.bak"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"backup of 2 GiB",
         "ru_vek.dat.bak here is 2 GB, and {patcher} cannot read a file of 2 GB or more, nor does it replace "
         "a backup it cannot read. Move ru_vek.dat.bak to another folder (keep it if it may be your "
         "original), "
         "then start {self} again.",
         "ru_vek.dat.bak здесь занимает 2 ГБ, а {patcher} не может прочитать файл размером 2 ГБ и больше, и "
         "копию, которую не может прочитать, он не заменяет. Переместите ru_vek.dat.bak в другую папку "
         "(сохраните его, если это может быть оригинал) и запустите {self} снова.",
         [=](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             make_sparse(f / "ru_vek.dat.bak", s.original.content, 2 * gib);
         }},
        {"no archive beside a whole backup",
         "There is no ru_vek.dat in this folder, but ru_vek.dat.bak here is a whole game archive. Start "
         "{restore} to put it back as ru_vek.dat, then start {run} again.",
         "В этой папке нет ru_vek.dat, но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
         "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова запустите {run}.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"empty archive beside a whole backup",
         "ru_vek.dat is empty (0 bytes), but ru_vek.dat.bak here is a whole game archive. Start {restore} to "
         "put it back in place of ru_vek.dat, then start {run} again.",
         "Файл ru_vek.dat пустой (0 байт), но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
         "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова "
         "запустите {run}.",
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, {}, s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"folder under the archive's temporary name", temporary_folder_english("ru_vek.dat.tmp"),
         temporary_folder_russian("ru_vek.dat.tmp"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.tmp");
         }},
        {"FIFO under the backup's temporary name", temporary_blocked_english("ru_vek.dat.bak.tmp"),
         temporary_blocked_russian("ru_vek.dat.bak.tmp"),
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

    // The folder the programs are unpacked in, or empty with the reason to
    // skip in *why.
    fs::path folder_for(const refusal& c, std::string* why)
    {
        if (c.need == needs::windows_zip && !windows)
            *why = "Linux has no zip that a program runs from";
        if (c.need == needs::held_archive && !windows)
            *why = "Linux lets a program write a file that another holds open";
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
            return mount_small_disk(why);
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
        const fs::path folder = folder_for(c, &why);
        if (folder.empty())
            GTEST_SKIP() << why;
        fs::create_directories(folder);
        unpack(folder, stand_in_beside ? c.beside : with::patcher);
        c.set_up(folder, *this);
        const std::vector<std::string> before = snapshot(folder);
        std::string expected = with_names(russian ? c.russian : c.english, program);
        expected = replaced(expected, "{folder}", shown_folder(folder));
        if (c.where == place::small_disk)
            expected = with_space_figures(expected, program, folder, russian);
        expected += russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n";
        std::unique_ptr<held_file> game_running;
        if (c.need == needs::held_archive) {
            game_running = std::make_unique<held_file>(folder, "ru_vek.dat");
            ASSERT_TRUE(game_running->holding());
        }
        how h;
        h.russian = russian;
        h.answers = answers;
        h.as_player = c.need == needs::player_account;
        const run_result r = start(folder, program, h);
        game_running.reset();

        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
        EXPECT_TRUE(is_wrapped(expected, r.output));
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
    // takes links (under wine it never can); for a
    // restore the backup's copy; and a margin of 1 MiB. All of it is over a
    // kilobyte, as the window writes such sizes.
    static std::string with_space_figures(const std::string& text, const std::string& program,
                                          const fs::path& folder, bool russian)
    {
        const std::uintmax_t a = fs::file_size(folder / "ru_vek.dat");
        const std::uintmax_t needed =
            (program == run_program ? (windows ? 2 * a : a) + fs::file_size(folder / "ru.png")
                                    : fs::file_size(folder / "ru_vek.dat.bak")) +
            (1u << 20);
        const std::uintmax_t available = fs::space(folder).available;
        const auto shown = [=](std::uintmax_t size) {
            const bool mib = static_cast<double>(size) / 1024 >= 999.95; // as 1000 KB would round
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.1f",
                          static_cast<double>(size) / (mib ? 1 << 20 : 1 << 10));
            std::string s = figure;
            if (s.size() > 2 && s.substr(s.size() - 2) == ".0")
                s.resize(s.size() - 2);
            if (russian)
                s = replaced(s, ".", ",");
            return s + (russian ? (mib ? " МБ" : " КБ") : (mib ? " MB" : " KB"));
        };
        std::string s = replaced(text, "{needed}", shown(needed));
        s = replaced(s, "{free}", shown(available));
        return replaced(s, "{short}", shown(needed - available));
    }

    // Room for the programs and about 256 KiB, which is less than the
    // sample's archive and picture need with the margin.
    fs::path mount_small_disk(std::string* why)
    {
        std::uintmax_t size = 256 << 10;
        for (const std::string& program : {std::string(RUN_PROGRAM), std::string(RESTORE_PROGRAM),
                                           std::string(STAND_IN_PROGRAM), patcher_words().back()})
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
    const std::string unsound_english = "ru_vek.dat.bak is not a whole game archive, so it is not put back: ";
    const std::string unsound_russian =
        "ru_vek.dat.bak — не целый архив игры, поэтому возвращать его нельзя: ";
    const std::string advice_english =
        "\nPutting it back would break the game. Keep ru_vek.dat as it is, or put back your own copy of it.";
    const std::string advice_russian =
        "\nС ним игра перестала бы работать. Оставьте ru_vek.dat как есть или верните свою копию.";
    return {
        {"no backup",
         "There is no ru_vek.dat.bak in this folder, so there is nothing to put back:\n  {folder}",
         "В этой папке нет ru_vek.dat.bak — возвращать нечего:\n  {folder}", lay_sample},
        {"empty backup", unsound_english + "it is empty (0 bytes)." + advice_english,
         unsound_russian + "он пустой (0 байт)." + advice_russian, with_backup({})},
        {"backup without the member", unsound_english + "it holds no STG_Player01.png." + advice_english,
         unsound_russian + "в нём нет STG_Player01.png." + advice_russian,
         with_backup(to_bytes("RVK1 not an archive"))},
        {"backup cut short",
         unsound_english + "it is cut short, and its entry for STG_Player01.png points past its end." +
             advice_english,
         unsound_russian + "он обрезан, и запись о STG_Player01.png указывает за его конец." + advice_russian,
         with_backup(cut)},
        {"read-only archive", read_only_english, read_only_russian,
         [=](const fs::path& f, const sample_folder& sample) {
             patched_sample(f, sample);
             fs::permissions(f / "ru_vek.dat",
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
        {"archive held by the game", held_english, held_russian, patched_sample, place::game_folder,
         needs::held_archive},
        {"folder the account may not write", no_rights_english, no_rights_russian, patched_sample,
         place::game_folder, needs::player_account},
        {"disk without room", no_space_english, no_space_russian, patched_sample, place::small_disk},
        {"backup that is a folder", folder_not_file_english("ru_vek.dat.bak"),
         folder_not_file_russian("ru_vek.dat.bak"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"started from a temporary folder",
         "This program was started from a temporary folder:\n  {folder}\nFiles there can vanish at any time, "
         "and a game is seldom installed there." +
             put_files_english,
         "Программа запущена из временной папки:\n  {folder}\nФайлы оттуда могут исчезнуть в любой момент, "
         "да и игры туда обычно не устанавливают." +
             put_files_russian,
         patched_sample, place::temporary_folder},
        {"folder under the restore's temporary name", temporary_folder_english("ru_vek.dat.restore.tmp"),
         temporary_folder_russian("ru_vek.dat.restore.tmp"),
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

// ---- Patches ----------------------------------------------------------------

struct good_patch {
    const char* folder;
    bool russian;
};

void PrintTo(const good_patch& p, std::ostream* os)
{
    *os << "\"" << p.folder << "\"" << (p.russian ? " (Russian)" : "");
}

class patches : public player, public testing::WithParamInterface<good_patch> {};

// Folders named as players name them, with what cmd and the C runtime would
// expand or split on, started from another folder; the window's own files
// and the player's are all that is left.
TEST_P(patches, complete_verified_in_any_folder)
{
    const fs::path folder = dir / GetParam().folder;
    fs::create_directory(folder);
    unpack(folder);
    put_sample(folder);
    how h;
    h.russian = GetParam().russian;
    h.answers = "1\r\n";
    const run_result r = start(folder, run_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(folder, original.content, replacement);
    EXPECT_EQ(names_in(folder), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                       "ru_vek.dat.bak", run_program}));
    EXPECT_TRUE(says(r, h.russian ? "Готово: ваша картинка теперь в игре."
                                  : "Done: your picture is now in the game."))
        << r.output;
    EXPECT_FALSE(says(r, "Enter, чтобы закрыть") || says(r, "Press Enter to close")) << "waited on a pipe";
}

INSTANTIATE_TEST_SUITE_P(folders, patches,
                         testing::Values(good_patch{"Game folder", false}, good_patch{"Игры & 100% !", true},
                                         good_patch{"R&D %PATH% !x! 50%", false}),
                         [](const testing::TestParamInfo<good_patch>& p) {
                             return "folder_" + std::to_string(p.index) + (p.param.russian ? "_ru" : "_en");
                         });

// ---- Answers ----------------------------------------------------------------

struct typed {
    const char* what;
    std::string answers;
    int status;          // 0 patched, 1 cancelled
    bool not_understood; // the window said so and asked again
};

// Only 1, with any spaces and tabs around it, patches; Enter alone, blanks
// alone and the end of input cancel; anything else is not understood and
// asked again, here until the input ends. A line of megabytes is read whole.
TEST_F(player, answer_is_1_enter_alone_or_asked_again)
{
    unpack(game);
    const std::string megabytes(5 << 20, 'x');
    const typed table[] = {
        {"nothing, the end of input", "", 1, false},
        {"Enter alone", "\r\n", 1, false},
        {"a bare line end", "\n", 1, false},
        {"blanks alone", " \t \r\n", 1, false},
        {"2 where only 1 is asked", "2\r\n", 1, true},
        {"a letter", "y\r\n", 1, true},
        {"11", "11\r\n", 1, true},
        {"0", "0\r\n", 1, true},
        {"two digits with a space", "1 1\r\n", 1, true},
        {"a digit and letters", "2abc\r\n", 1, true},
        {"Cyrillic", "да\r\n", 1, true},
        {"a line of 5 MiB", megabytes + "\r\n", 1, true},
        {"1 followed by 5 MiB", "1" + megabytes + "\r\n", 1, true},
        {"a space before", " 1\r\n", 0, false},
        {"a tab after", "1\t\r\n", 0, false},
        {"blanks on both sides", "\t 1  \n", 0, false},
        {"1 and 100000 spaces", "1" + std::string(100000, ' ') + "\r\n", 0, false},
        {"not understood, then 1", "2abc\r\n1\r\n", 0, true},
    };
    for (const typed& t : table) {
        SCOPED_TRACE(t.what);
        put_sample(game);
        fs::remove(game / "ru_vek.dat.bak");
        const std::vector<std::string> before = snapshot(game);
        how h;
        h.answers = t.answers;
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), t.status) << r.output;
        EXPECT_EQ(says(r, "That answer was not understood. Type 1 and press Enter, or press Enter alone to "
                          "cancel:"),
                  t.not_understood)
            << r.output;
        if (t.status == 0) {
            expect_patched(game, original.content, replacement);
            continue;
        }
        EXPECT_TRUE(says(r, "Cancelled. Nothing was changed.")) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
    how h;
    h.russian = true;
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(says(r, "Отменено. Ничего не изменено.")) << r.output;
}

// A picture of another size than the one it replaces is patched only on a
// second yes; the window names both sizes.
TEST_F(player, picture_of_another_size_asks_first)
{
    unpack(game);
    const archive small =
        make_archive({{"title.png", png_header(640, 480)}, {"STG_Player01.png", png_header(16, 16)}});
    const bytes png = png_header(32, 8);
    name_at = small.name_at[1];
    lay_out(game, small.content, png);
    const std::vector<std::string> before = snapshot(game);

    how h;
    h.answers = "\r\n1\r\n";
    run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(says(r, "Your picture is 32 x 8 pixels, but the game's own picture is 16 x 16.")) << r.output;
    EXPECT_TRUE(snapshot(game) == before);

    h.russian = true;
    h.answers = "1\r\n1\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Ваша картинка — 32 × 8 пикселей, а оригинальная картинка игры — 16 × 16."))
        << r.output;
    expect_patched(game, small.content, png);

    // Pictures of one size: only the patch is asked.
    fs::remove(game / "ru_vek.dat.bak");
    write_bytes(game / "ru_vek.dat", make_archive({{"STG_Player01.png", png_header(32, 8)}}).content);
    h.russian = false;
    h.answers = "1\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_FALSE(says(r, "pixels")) << r.output;
}

// Patched before: 1 puts the original back first, so the backup stays the
// original; 2 patches on top, as the patcher alone does, and says plainly
// that the backup is replaced; no answer changes nothing.
TEST_F(player, patched_before_asks_how)
{
    unpack(game);
    bytes second = replacement;
    for (unsigned char c : to_bytes(" and a larger second picture"))
        second.push_back(c);
    const auto patched_once = [&] {
        put_sample(game);
        fs::remove(game / "ru_vek.dat.bak");
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
        write_bytes(game / "ru.png", second);
    };
    const bytes once = patched(original.content, name_at, replacement);

    patched_once();
    how h;
    h.russian = true;
    h.answers = "1\r\n";
    run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat уже изменялся")) << r.output;
    EXPECT_TRUE(
        says(r, with_names("Готово: ваша картинка теперь в игре. Файл ru_vek.dat проверен на диске.\n"
                           "ru_vek.dat.bak остался прежним: это ru_vek.dat без этой картинки. Если вы ещё "
                           "не сделали копию, скопируйте его в надёжное место, например в папку "
                           "«Документы».\nЧтобы отменить замену, запустите {restore}.",
                           run_program)))
        << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске).")) << r.output;
    expect_patched(game, original.content, second);

    patched_once();
    h.russian = false;
    h.answers = "2\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat has been patched before")) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat.bak is then REPLACED by the patched archive")) << r.output;
    EXPECT_TRUE(
        says(r, with_names("Done: your picture is now in the game, added on top of the picture that was "
                           "there before. ru_vek.dat was checked on disk.\nru_vek.dat.bak now holds "
                           "ru_vek.dat as it was before this run, with that earlier picture; the "
                           "ru_vek.dat.bak that was here before is no longer kept. Starting {restore} "
                           "goes back to the earlier picture, not to the archive without it.",
                           run_program)))
        << r.output;
    EXPECT_FALSE(says(r, "can always be put back")) << r.output;
    expect_patched(game, once, second);

    patched_once();
    const std::vector<std::string> before = snapshot(game);
    for (const char* answer : {"", "3\r\n"}) {
        h.answers = answer;
        r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, "Cancelled. Nothing was changed.")) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

// A backup that is neither a copy of the archive nor the archive less a
// picture (an update of the game, or a damage the judgement cannot see) may
// be the only original: the question says plainly that it is replaced.
TEST_F(player, a_backup_unlike_the_archive_is_named_in_the_question)
{
    unpack(game);
    put_sample(game);
    write_bytes(game / "ru_vek.dat.bak",
                make_archive({{"STG_Player01.png", to_bytes("another version")}}).content);
    const std::vector<std::string> before = snapshot(game);
    const std::string warning_english =
        "Note: the ru_vek.dat.bak that is here now is not a copy of this ru_vek.dat, and ru_vek.dat is not "
        "ru_vek.dat.bak with a picture added: the game may have been updated, or one of the two files has "
        "changed. ru_vek.dat.bak is REPLACED by the copy, and what it holds now is no longer kept in this "
        "folder. If it may be your only copy of the original archive, cancel and copy ru_vek.dat.bak to "
        "another folder first.";
    const std::string warning_russian =
        "Внимание: лежащий здесь ru_vek.dat.bak — не копия этого ru_vek.dat, а ru_vek.dat — не "
        "ru_vek.dat.bak с добавленной картинкой: возможно, игра обновилась или один из файлов изменился. "
        "ru_vek.dat.bak будет ЗАМЕНЁН копией, и того, что в нём сейчас, в этой папке больше не останется. "
        "Если это может быть ваша единственная копия исходного архива, отмените замену и сначала скопируйте "
        "ru_vek.dat.bak в другую папку.";
    for (bool russian : {false, true}) {
        how h;
        h.russian = russian;
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, russian ? warning_russian : warning_english)) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
    // A backup that is the archive byte for byte loses nothing: no word of it.
    write_bytes(game / "ru_vek.dat.bak", original.content);
    const run_result r = run_window();
    EXPECT_FALSE(says(r, "ru_vek.dat.bak that is here now")) << r.output;
}

// An answer holds only for the files it was given to: files that change while
// the question is on screen are read and judged again, and asked about again.
TEST_F(player, files_changed_during_the_question_are_judged_again)
{
    unpack(game);
    put_sample(game);
    bytes second = replacement;
    second.push_back(0x42);
    const std::string changed_english = "While the question was on screen, the files changed or another "
                                        "program, such as the game, opened them. "
                                        "They are read again before anything is done.";
    const std::string changed_russian = "Пока на экране был вопрос, файлы изменились или их открыла другая "
                                        "программа, например игра. Перед тем "
                                        "как что-либо делать, они будут прочитаны заново.";
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        fs::remove(game / "ru_vek.dat.bak");
        write_bytes(game / "ru_vek.dat", original.content);
        write_bytes(game / "ru.png", replacement);
        how h;
        h.russian = russian;
        h.answers = "1\r\n1\r\n";
        h.while_asking = [&] { write_bytes(game / "ru.png", second); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, russian ? changed_russian : changed_english)) << r.output;
        expect_patched(game, original.content, second);
    }
}

// The game started while the question is on screen holds its archive: the
// window finds that out before it runs the patcher, and says so.
TEST_F(player, a_game_started_during_the_question_stops_the_patch)
{
    if (!windows)
        GTEST_SKIP() << "Linux lets a program write a file that another holds open";
    unpack(game, with::stand_in);
    put_sample(game);
    const std::vector<std::string> before = snapshot(game);
    std::unique_ptr<held_file> game_running;
    how h;
    h.answers = "1\r\n";
    h.while_asking = [&] {
        game_running = std::make_unique<held_file>(game, "ru_vek.dat");
        ASSERT_TRUE(game_running->holding());
    };
    const run_result r = run_window(h);
    game_running.reset();
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, with_names(held_english, run_program))) << r.output;
    EXPECT_FALSE(says(r, "damaged")) << r.output;
    EXPECT_FALSE(fs::exists(game / "stand-in ran"));
    EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
}

// ---- Two windows in one folder ---------------------------------------------

const std::string another_window_english =
    "Another window of {run} or {restore} is already open for this folder, or {patcher} started by a window "
    "that was closed is still at work there. Finish in that window or close it, or wait a minute for "
    "{patcher} "
    "to finish, then start {self} again.\nNothing was changed.\n";
const std::string another_window_russian =
    "Для этой папки уже открыто другое окно — {run} или {restore}, — или в ней всё ещё работает {patcher}, "
    "запущенный из уже закрытого окна. Закончите работу в том окне или закройте его либо подождите минуту, "
    "пока {patcher} не завершится, а затем снова запустите {self}.\nНичего не изменено.\n";

// While one window waits at its question, a second one in that folder, of
// either program, says so, changes nothing and ends with 1; the first then
// goes on as if it were alone, and a window in another folder is not held up.
TEST_F(player, second_window_in_one_folder_is_refused)
{
    unpack(game);
    const fs::path other = dir / "Other game";
    fs::create_directory(other);
    unpack(other);
    for (bool russian : {false, true}) {
        for (const std::string& first : {run_program, restore_program}) {
            SCOPED_TRACE(first + (russian ? ", Russian" : ""));
            if (first == run_program) {
                put_sample(game);
                fs::remove(game / "ru_vek.dat.bak");
            }
            how h;
            h.russian = russian;
            const auto waiting = start_waiting(game, first, h);
            ASSERT_TRUE(
                waiting->has_said(russian ? "просто нажмите Enter: " : "press Enter alone to cancel: "));
            const std::vector<std::string> before = snapshot(game);
            h.answers = "1\r\n";
            for (const std::string& second : {run_program, restore_program}) {
                const run_result r = start(game, second, h);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(is_wrapped(
                    with_names(russian ? another_window_russian : another_window_english, second), r.output));
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            }
            put_sample(other);
            fs::remove(other / "ru_vek.dat.bak");
            EXPECT_EQ(exit_code(start(other, run_program, h)), 0);
            const run_result r = waiting->answer("1\r\n");
            EXPECT_EQ(exit_code(r), 0) << r.output;
            if (first == run_program)
                expect_patched(game, original.content, replacement);
            else
                EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        }
    }
}

// The lock ends with the window: one killed at its question leaves nothing
// in the folder that holds up the next.
TEST_F(player, killed_window_leaves_the_folder_free)
{
    unpack(game);
    put_sample(game);
    const std::vector<std::string> before = snapshot(game);
    const auto waiting = start_waiting(game, run_program);
    ASSERT_TRUE(waiting->has_said("press Enter alone to cancel: "));
    waiting->kill();
    EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
}

// ---- A patcher that cannot start ---------------------------------------------

struct unstartable {
    const char* what;
    std::function<void(const fs::path& patcher)> make;
    std::string english, russian; // what follows "Patching ..."
    bool under_wine;
};

// A patcher that never ran changed nothing: the window says why it could not
// start, in its own words, and ends with 1.
TEST_F(player, patcher_that_cannot_start_changes_nothing)
{
    const std::string not_a_program_english =
        "{patcher} could not be started: the file is damaged, or it is not a program for this system. An "
        "antivirus may have damaged it. Extract {patcher} again from the file you downloaded into the game "
        "folder, then start {self} again.";
    const std::string not_a_program_russian =
        "Не удалось запустить {patcher}: файл повреждён или это программа не для этой системы. Возможно, его "
        "повредил антивирус. Снова извлеките {patcher} из скачанного файла в папку игры и запустите {self} "
        "ещё раз.";
    const unstartable table[] = {
        {"no execute permission",
         [](const fs::path& patcher) {
             fs::permissions(patcher, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
         },
         "{patcher} could not be started: it may not be run, as the file is not marked as executable or its "
         "disk does not allow running programs. Make it executable (chmod u+x {patcher}), then start {self} "
         "again.",
         "Не удалось запустить {patcher}: запускать его нельзя — файл не помечен как исполняемый или диск не "
         "позволяет запускать с него программы. Разрешите его выполнение (chmod u+x {patcher}) и запустите "
         "{self} снова.",
         false},
        {"no program at all",
         [](const fs::path& patcher) {
             write_bytes(patcher, to_bytes("not a program\n"));
             fs::permissions(patcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
         },
         not_a_program_english, not_a_program_russian, true},
    };
    for (const unstartable& u : table) {
        if (windows && !u.under_wine)
            continue; // Windows runs a file whatever its execute bits
        for (bool russian : {false, true}) {
            SCOPED_TRACE(std::string(u.what) + (russian ? ", Russian" : ""));
            fs::remove_all(game);
            fs::create_directory(game);
            unpack(game);
            put_sample(game);
            u.make(game / patcher_program);
            const std::vector<std::string> before = snapshot(game);
            how h;
            h.russian = russian;
            h.answers = "1\r\n";
            const run_result r = run_window(h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            const std::string expected = with_names(russian ? u.russian : u.english, run_program) +
                                         (russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n");
            const std::size_t at =
                r.output.find(russian ? "Не удалось запустить" : patcher_program + " could");
            ASSERT_NE(at, std::string::npos) << r.output;
            EXPECT_TRUE(is_wrapped(expected, r.output.substr(at)));
        }
    }
}

// ---- A patcher that lies ----------------------------------------------------

struct lie {
    const char* what;
    std::vector<std::pair<std::string, std::string>> variables;
    int status;
    std::vector<std::string> told; // what the window must say about the disk
    bool russian = false;
    std::vector<std::string> not_told = {};
};

void PrintTo(const lie& l, std::ostream* os)
{
    *os << l.what;
}

std::vector<lie> lies()
{
    const std::string stopped_short_english =
        "ended without patching ru_vek.dat, though its exit code says that it was done: most likely it was "
        "stopped before it finished (Ctrl+C, or \"End task\" in Task Manager).";
    const std::pair<std::string, std::string> crash =
        windows ? std::pair<std::string, std::string>{"STAND_IN_EXIT_CODE", "0xC0000005"}
                : std::pair<std::string, std::string>{"STAND_IN_SIGNAL", "11"};
    const std::vector<std::pair<std::string, std::string>> cut = {{"STAND_IN_EXIT_CODE", "1"},
                                                                  {"STAND_IN_CUT", "40"}};
    return {
        // Under Windows a patcher ended from outside before it wrote can end
        // with 0, and ours never ends so otherwise.
        {"done without writing",
         {{"STAND_IN_EXIT_CODE", "0"}},
         2,
         {windows ? stopped_short_english
                  : "reported that it was done, but the check on disk shows otherwise",
          "ru_vek.dat is as it was before this run.", "Nothing needs to be put back. Start"}},
        {"done after the backup alone",
         {{"STAND_IN_EXIT_CODE", "0"}, {"STAND_IN_BACKUP", "1"}},
         2,
         {windows ? stopped_short_english
                  : "reported that it was done, but the check on disk shows otherwise",
          "ru_vek.dat is as it was before this run.",
          "ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run."}},
        {"done with the picture appended but the entry not re-pointed",
         {{"STAND_IN_EXIT_CODE", "0"}, {"STAND_IN_BACKUP", "1"}, {"STAND_IN_APPEND", "1"}},
         2,
         {"reported that it was done, but the check on disk shows otherwise", "ru_vek.dat is damaged",
          "ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run."}},
        {"nothing changed after cutting the archive short",
         cut,
         2,
         {"reported that it changed nothing, but the check on disk shows", "ru_vek.dat is damaged",
          "There is no ru_vek.dat.bak.", "reinstall the game"}},
        {"the same in Russian",
         cut,
         2,
         {"сообщил, что ничего не менял, но проверка на диске показывает", "ru_vek.dat повреждён",
          "Файла ru_vek.dat.bak нет."},
         true},
        {"a crash",
         {crash},
         2,
         {"did not finish normally (" +
              std::string(windows ? "exit code 0xC0000005" : "stopped by signal 11"),
          "ru_vek.dat is as it was before this run."}},
        // Honest, as a disk that fills up at the new archive leaves it.
        {"a refusal after a whole new backup",
         {{"STAND_IN_EXIT_CODE", "1"}, {"STAND_IN_BACKUP", "1"}},
         1,
         {"did not patch ru_vek.dat, and the check on disk confirms that ru_vek.dat is as it was. "
          "ru_vek.dat.bak is now a whole copy of it."},
         false,
         {"Nothing was changed."}},
        // The one honest stand-in: a refusal that the disk confirms.
        {"a refusal that changed nothing",
         {{"STAND_IN_EXIT_CODE", "1"}},
         1,
         {"did not patch ru_vek.dat, and the check on disk confirms", "Nothing was changed."}},
    };
}

class stand_in : public player, public testing::WithParamInterface<lie> {};

// Only a check on disk that passes may say "Done" or "Nothing was changed";
// anything else is 2, with what is on disk and what to do.
TEST_P(stand_in, is_judged_by_the_disk_not_its_exit_code)
{
    const lie& l = GetParam();
    unpack(game, with::stand_in);
    put_sample(game);
    how h;
    h.answers = "1\r\n";
    h.russian = l.russian;
    h.variables = l.variables;
    const run_result r = run_window(h);
    EXPECT_TRUE(fs::exists(game / "stand-in ran"));
    EXPECT_EQ(exit_code(r), l.status) << r.output;
    for (const std::string& text : l.told)
        EXPECT_TRUE(says(r, text)) << "\"" << text << "\" in:\n" << r.output;
    for (const std::string& text : l.not_told)
        EXPECT_FALSE(says(r, text)) << "\"" << text << "\" in:\n" << r.output;
    EXPECT_FALSE(says(r, "Done") || says(r, "Готово")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(lies, stand_in, testing::ValuesIn(lies()),
                         [](const testing::TestParamInfo<lie>& p) { return case_name(p.param.what); });

// The player chose to put the backup back first; the patcher then refused.
// The window says what did change, not that nothing did.
TEST_F(player, a_refusal_after_putting_the_backup_back_says_that_it_was_put_back)
{
    unpack(game, with::stand_in);
    lay_out(game, patched(original.content, name_at, replacement), replacement);
    write_bytes(game / "ru_vek.dat.bak", original.content);
    how h;
    h.answers = "1\r\n";
    h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat is ru_vek.dat.bak again, put back as you chose, but your picture was not "
                        "added.\n" +
                            with_names("{patcher} did not patch ru_vek.dat, and the check on disk confirms "
                                       "that ru_vek.dat is as it was. ru_vek.dat.bak is a whole copy of it.",
                                       run_program)))
        << r.output;
    EXPECT_FALSE(says(r, "Nothing was changed.")) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
}

// A file the check after the run cannot read (the game started meanwhile) is
// one it cannot judge: never called damaged, and the advice is to look again.
TEST(texts, a_file_the_check_cannot_read_is_never_called_damaged)
{
    patch_input input;
    input.archive = {true, 1000, 1};
    input.picture = {true, 10, 2};
    disk_after after;
    after.archive = archive_after::unreadable;
    after.backup = backup_after::copy_of_archive;
    after.archive_length = 1010;
    window english;
    english.program = "run_archive_patcher";
    window russian = english;
    russian.russian = true;
    EXPECT_EQ(
        disk_text(english, after, input),
        "ru_vek.dat could not be read for the check: most likely the game, or another program, holds it "
        "open.\nru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run.\nClose the game "
        "and other programs, then start " +
            program_file("run_archive_patcher") +
            " again: it reads the files again and says what they are before it changes anything.");
    EXPECT_EQ(
        disk_text(russian, after, input),
        "Прочитать ru_vek.dat для проверки не удалось: скорее всего, его держит открытым игра или другая "
        "программа.\nru_vek.dat.bak — полная копия ru_vek.dat в том виде, каким он был до "
        "запуска.\nЗакройте игру и другие программы и запустите " +
            program_file("run_archive_patcher") +
            " снова: программа заново прочитает файлы и скажет, что с ними, прежде чем что-либо менять.");
}

// ---- The check on disk, byte by byte ----------------------------------------

constexpr std::int64_t mib = std::int64_t{1} << 20;

// Bytes without a pattern, the same in every run.
bytes noise(std::size_t n, std::uint32_t seed)
{
    bytes b(n);
    for (unsigned char& c : b) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(seed >> 24);
    }
    return b;
}

// What the stand-in leaves of a run: the archive patched or as it was, and
// one of the two files with one byte changed, or a byte shorter or longer.
struct left_fault {
    std::string what;
    bool patch = true;      // the archive patched, as the stand-in claims (0), else as it was (1)
    bool in_backup = false; // the fault is in the backup, not the archive
    std::int64_t at = -1;   // the byte changed
    int length_change = 0;  // in place of a changed byte
};

// The window reads every file in 1 MiB chunks, and the patched archive's two
// parts as two digests, so the changed bytes stand at each edge of those.
std::vector<left_fault> faults_left(std::int64_t a, std::int64_t total, std::int64_t fields_at)
{
    std::vector<left_fault> all = {
        {"a patched archive one byte short", true, false, -1, -1},
        {"a patched archive one byte long", true, false, -1, 1},
        {"an archive as it was, one byte short", false, false, -1, -1},
        {"an archive as it was, one byte long", false, false, -1, 1},
        {"a backup one byte short", true, true, -1, -1},
        {"a backup one byte long", true, true, -1, 1},
        {"the new offset field", true, false, fields_at},
        {"the new length field's last byte", true, false, fields_at + 7},
    };
    for (std::int64_t at : {std::int64_t{0}, mib - 1, mib, mib + 1, 2 * mib - 1, 2 * mib, a - 1, a,
                            a + mib - 1, a + mib, total - 1})
        all.push_back({"the patched archive's byte " + std::to_string(at), true, false, at});
    for (std::int64_t at : {std::int64_t{0}, mib - 1, mib, 2 * mib, a - 1}) {
        all.push_back({"the unchanged archive's byte " + std::to_string(at), false, false, at});
        all.push_back({"the backup's byte " + std::to_string(at), true, true, at});
    }
    return all;
}

void apply(const left_fault& f, bytes& b)
{
    if (f.at >= 0)
        b[static_cast<std::size_t>(f.at)] ^= 0x01;
    else if (f.length_change < 0)
        b.pop_back();
    else
        b.push_back(0);
}

// The check after the patcher passes only what a complete run leaves, byte
// for byte: one byte changed anywhere, or one too few or too many, is 2 with
// the file named that is not as it should be.
TEST_F(player, check_on_disk_catches_one_byte_anywhere)
{
    unpack(game, with::stand_in);
    bytes png = png_header(16, 16);
    const bytes rest = noise(static_cast<std::size_t>(mib + mib / 2), 7);
    png.insert(png.end(), rest.begin(), rest.end());
    const archive big =
        make_archive({{"STG_Player01.png", png_header(16, 16)},
                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(2 * mib + mib / 2), 3)}});
    name_at = big.name_at[0];
    const bytes good = patched(big.content, name_at, png);
    const auto a = static_cast<std::int64_t>(big.content.size());
    const auto total = static_cast<std::int64_t>(good.size());
    ASSERT_GT(a, 2 * mib + 1);
    ASSERT_GT(total - a, mib + 1);

    std::vector<left_fault> cases = {{"nothing: a complete run"}};
    for (const left_fault& f : faults_left(a, total, static_cast<std::int64_t>(name_at) + 17))
        cases.push_back(f);
    for (const left_fault& f : cases) {
        SCOPED_TRACE(f.what);
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        bytes archive_left = f.patch ? good : big.content, backup_left = big.content;
        const bool faulty = f.at >= 0 || f.length_change != 0;
        if (faulty)
            apply(f, f.in_backup ? backup_left : archive_left);
        write_bytes(game / "ru_vek.dat.left", archive_left);
        write_bytes(game / "ru_vek.dat.bak.left", backup_left);
        how h;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_LEAVE", "1"}, {"STAND_IN_EXIT_CODE", f.patch ? "0" : "1"}};
        const run_result r = run_window(h);
        ASSERT_TRUE(fs::exists(game / "stand-in ran")) << r.output;
        ASSERT_EQ(read_bytes(game / "ru_vek.dat"), archive_left);
        if (!faulty) {
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, "Done: your picture is now in the game.")) << r.output;
            continue;
        }
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_FALSE(says(r, "Done")) << r.output;
        if (f.in_backup) {
            EXPECT_TRUE(says(r, "ru_vek.dat holds your picture")) << r.output;
            EXPECT_TRUE(says(r, "ru_vek.dat.bak is not a whole copy of ru_vek.dat as it was.")) << r.output;
        } else {
            EXPECT_TRUE(says(r, "ru_vek.dat is damaged")) << r.output;
            EXPECT_TRUE(says(r, "ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run."))
                << r.output;
        }
    }
}

// ---- The status line --------------------------------------------------------

// The window with its standard streams on a terminal of its own (a
// pseudo-terminal), or on pipes, as a script starts it; the answers are
// typed into either. All it writes is read as it comes, so that it never
// waits for room to write.
run_result on_streams(const fs::path& folder, const std::string& program, const how& h, bool terminal,
                      const fs::path& current, const fs::path& temp)
{
    std::vector<std::string> words = launcher_words();
    words.push_back((folder / program).string());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (terminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        in[1] = out[0] = master;
    } else if (pipe(in) != 0 || pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string terminal_name = terminal ? ptsname(out[0]) : "";
    const pid_t pid = fork();
    if (pid == 0) {
        int reads = in[0], writes = out[1];
        if (terminal) {
            setsid();
            reads = writes = open(terminal_name.c_str(), O_RDWR);
        }
        if (reads < 0 || dup2(reads, 0) < 0 || dup2(writes, 1) < 0 || dup2(writes, 2) < 0 ||
            chdir(current.c_str()) != 0)
            _exit(127);
        setenv("LANG", h.russian ? "ru_RU.UTF-8" : "en_US.UTF-8", 1);
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            unsetenv(v);
        if (!windows)
            setenv("TMPDIR", temp.c_str(), 1);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(s, SIG_DFL);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (!terminal) {
        close(in[0]);
        close(out[1]);
    }
    if (write(in[1], h.answers.data(), h.answers.size()) != static_cast<ssize_t>(h.answers.size()))
        ADD_FAILURE() << "the answers could not be typed";
    if (!terminal)
        close(in[1]);
    run_result r{0, ""};
    char chunk[4096];
    for (pollfd p{out[0], POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break; // the end of a pipe; a terminal whose last user closed it
        r.output.append(chunk, static_cast<std::size_t>(n));
    }
    kill(pid, SIGKILL); // only when it hung: the read above waited 20 s in vain
    waitpid(pid, &r.status, 0);
    close(out[0]);
    return r;
}

// How often the output holds text.
std::size_t count_of(const std::string& output, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

// On a terminal the checks before the question and after the patcher show
// how far they have read on one line, rewritten in place and cleared when
// they are done; on a pipe nothing of it is written.
TEST_F(player, progress_shows_on_a_terminal_and_not_on_a_pipe)
{
    unpack(game);
    const archive big = make_archive({{"STG_Player01.png", png_header(16, 16)},
                                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(3 * mib), 5)}});
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    struct language {
        bool russian;
        std::string before, after, done;
    };
    for (const language& l : {language{false, "Reading the files: ", "Checking the files on disk: ",
                                       "Done: your picture is now in the game."},
                              language{true, "Чтение файлов: ", "Проверка файлов на диске: ",
                                       "Готово: ваша картинка теперь в игре."}}) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + (l.russian ? ", Russian" : ""));
            if (terminal && windows)
                continue; // wine's console is not the terminal it was started on
            lay_out(game, big.content, png);
            fs::remove(game / "ru_vek.dat.bak");
            how h;
            h.russian = l.russian;
            h.answers = "1\n";
            const run_result r = on_streams(game, run_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, l.done)) << r.output;
            expect_patched(game, big.content, png);
            if (!terminal) {
                EXPECT_FALSE(says(r, l.before) || says(r, l.after)) << r.output;
                EXPECT_EQ(count_of(r.output, "\r"), count_of(r.output, "\r\n")) << r.output;
                continue;
            }
            for (const std::string& step : {l.before, l.after}) {
                // Every MiB read is a whole percent more, so the line is
                // rewritten several times, on the same line, and the last
                // shows all of it read.
                const std::size_t first = r.output.find(step), last = r.output.rfind(step);
                ASSERT_NE(first, std::string::npos) << r.output;
                EXPECT_GE(count_of(r.output, step), 3u) << r.output;
                const std::size_t end = r.output.find('\n', last);
                const std::string line = r.output.substr(first, end - first);
                EXPECT_EQ(line.find('\n'), std::string::npos) << line;
                EXPECT_NE(line.find(step + "100%"), std::string::npos) << line;
                EXPECT_NE(line.find("ru_vek.dat"), std::string::npos) << line;
                // Cleared: what comes next starts on a line of blanks.
                EXPECT_NE(line.find("\r        "), std::string::npos) << line;
            }
        }
    }
}

// ---- Restores ---------------------------------------------------------------

class restores : public player {
  protected:
    void SetUp() override
    {
        player::SetUp();
        unpack(game);
        put_sample(game);
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
    }
};

TEST_F(restores, put_the_backup_back_and_keep_it)
{
    how h;
    h.answers = "1\r\n";
    run_result r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat is ru_vek.dat.bak with a picture added")) << r.output;
    EXPECT_TRUE(
        says(r, "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). ru_vek.dat.bak is kept."))
        << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
    EXPECT_EQ(names_in(game), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                     "ru_vek.dat.bak", run_program}));
    const std::vector<std::string> restored = snapshot(game);
    r = restore(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat is already the same as ru_vek.dat.bak")) << r.output;
    EXPECT_TRUE(snapshot(game) == restored);

    // A missing archive is made again; one that is no patch of the backup
    // is replaced all the same, after a word of warning.
    fs::remove(game / "ru_vek.dat");
    h.russian = true;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Файла ru_vek.dat здесь нет")) << r.output;
    EXPECT_TRUE(says(r, "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске)."))
        << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);

    write_bytes(game / "ru_vek.dat",
                make_archive({{"STG_Player01.png", to_bytes("another version")}}).content);
    h.russian = false;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Note: ru_vek.dat is not ru_vek.dat.bak with a picture added.")) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
}

// A temporary name left linked to the backup, or to a file outside the game
// folder, is cleared, never written through: the backup and that file keep
// every byte, and the restore goes on.
TEST_F(restores, clear_a_link_left_under_the_temporary_name)
{
    temp_dir outside;
    write_bytes(outside / "precious", to_bytes("a file of the player's"));
    for (const fs::path& target : {fs::path("ru_vek.dat.bak"), outside / "precious"}) {
        SCOPED_TRACE("linked to " + target.string());
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
        const bytes backup = read_bytes(game / "ru_vek.dat.bak");
        fs::create_symlink(target, game / "ru_vek.dat.restore.tmp");
        how h;
        h.answers = "1\r\n";
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), backup);
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), backup);
        EXPECT_EQ(read_bytes(outside / "precious"), to_bytes("a file of the player's"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(game / "ru_vek.dat.restore.tmp")));
    }
}

// A copy that cannot be finished, here for a file size limit that the backup
// is over, leaves the archive as it was and no temporary file.
TEST_F(restores, that_fail_part_way_leave_the_archive_as_it_was)
{
    if (windows)
        GTEST_SKIP() << "wine gives no way to limit the size of the files a program writes";
    // Larger than the limit; the window's own output stays well within it.
    write_bytes(
        game / "ru_vek.dat.bak",
        make_archive({{"STG_Player01.png", replacement}, {"bgm/stage2.ogg", bytes(100000, 0x4f)}}).content);
    const std::vector<std::string> before = snapshot(game);
    const rlim_t limit = 50000;
    how h;
    h.answers = "1\r\n";
    h.limits = [=] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
        std::signal(SIGXFSZ, SIG_IGN);
    };
    const run_result r = restore(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(
        says(r, "Could not put ru_vek.dat.bak back in place of ru_vek.dat, so ru_vek.dat is as it was."))
        << r.output;
    EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
}

// An archive cut short by a stopped run is named as damaged, and putting
// the backup back mends it; the whole exchange in each language.
TEST_F(restores, mend_an_archive_cut_short)
{
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        bytes cut = read_bytes(game / "ru_vek.dat");
        cut.resize(cut.size() - 5);
        write_bytes(game / "ru_vek.dat", cut);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        const std::string english =
            "This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.\n"
            "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png points past its end. "
            "Putting ru_vek.dat.bak back mends it.\n"
            "Close the game first.\n"
            "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to cancel: \n"
            "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). ru_vek.dat.bak is kept.\n";
        const std::string russian_text =
            "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak останется.\n"
            "ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает за его конец. Если "
            "вернуть "
            "ru_vek.dat.bak, архив снова станет целым.\n"
            "Сначала закройте игру.\n"
            "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "
            "\n"
            "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске). ru_vek.dat.bak "
            "сохранён.\n";
        EXPECT_TRUE(is_wrapped(russian ? russian_text : english, r.output));
        write_bytes(game / "ru_vek.dat", patched(original.content, name_at, replacement));
    }
}

// The whole exchange when an answer is not understood: the window says so
// and what to type, then takes the next answer, or cancels at the end of
// input.
TEST_F(restores, ask_again_after_an_answer_not_understood)
{
    const std::string english =
        "This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.\n"
        "ru_vek.dat is ru_vek.dat.bak with a picture added: putting the backup back takes that picture out "
        "of the game.\n"
        "Close the game first.\n"
        "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to cancel: \n"
        "That answer was not understood. Type 1 and press Enter, or press Enter alone to cancel: \n";
    const std::string russian_text =
        "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak останется.\n"
        "ru_vek.dat — это ru_vek.dat.bak с добавленной картинкой: после возврата из игры пропадёт только эта "
        "картинка.\n"
        "Сначала закройте игру.\n"
        "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: \n"
        "Ответ не распознан. Введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: \n";
    const bytes patched_archive = read_bytes(game / "ru_vek.dat");
    for (bool russian : {false, true}) {
        for (bool then_1 : {true, false}) {
            SCOPED_TRACE(std::string(then_1 ? "then 1" : "then the end") + (russian ? ", Russian" : ""));
            write_bytes(game / "ru_vek.dat", patched_archive);
            const std::vector<std::string> before = snapshot(game);
            how h;
            h.russian = russian;
            h.answers = then_1 ? "да\r\n1\r\n" : "2abc\r\n";
            const run_result r = restore(h);
            std::string expected = russian ? russian_text : english;
            if (then_1)
                expected += russian
                                ? "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске). "
                                  "ru_vek.dat.bak сохранён.\n"
                                : "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). "
                                  "ru_vek.dat.bak is kept.\n";
            else
                expected += russian ? "Отменено. Ничего не изменено.\n" : "Cancelled. Nothing was changed.\n";
            EXPECT_EQ(exit_code(r), then_1 ? 0 : 1) << r.output;
            EXPECT_TRUE(is_wrapped(expected, r.output));
            if (then_1)
                EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
            else
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        }
    }

    // Where two digits are asked, the window names both.
    write_bytes(game / "ru_vek.dat", patched_archive);
    for (bool russian : {false, true}) {
        how h;
        h.russian = russian;
        h.answers = "3\r\n";
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const std::string tail =
            russian ? "Ответ не распознан. Введите 1 или 2 и нажмите Enter; чтобы отменить, просто нажмите "
                      "Enter: \nОтменено. Ничего не изменено.\n"
                    : "That answer was not understood. Type 1 or 2 and press Enter, or press Enter alone to "
                      "cancel: \nCancelled. Nothing was changed.\n";
        const std::size_t at = r.output.find(russian ? "Ответ не распознан" : "That answer");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_TRUE(is_wrapped(tail, r.output.substr(at)));
    }
}

TEST_F(restores, cancel_changes_nothing)
{
    const std::vector<std::string> before = snapshot(game);
    for (const char* answer : {"", "\r\n", "2\r\n", "yes\r\n"}) {
        SCOPED_TRACE("typed \"" + std::string(answer) + "\"");
        how h;
        h.answers = answer;
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, "Cancelled. Nothing was changed.")) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

// ---- How the texts are laid out ---------------------------------------------

window russian_window()
{
    window w;
    w.russian = true;
    return w;
}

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
    EXPECT_EQ(seconds_text(russian, 1), "  1 секунда");
    EXPECT_EQ(seconds_text(russian, 24), "  24 секунды");
    EXPECT_EQ(seconds_text(russian, 25), "  25 секунд");
    EXPECT_EQ(seconds_text(window{}, 1), "  1 second");
    EXPECT_EQ(seconds_text(window{}, 2), "  2 seconds");
}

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

std::string temporary_link_english(const std::string& name)
{
    return windows
               ? name +
                     " in this folder is a link to a folder (a junction or a symbolic link). The programs "
                     "need that name for a temporary file, and they never remove a link to a folder, so "
                     "that the folder it points at is safe. Delete the link itself: open a command prompt "
                     "in the game folder and type rmdir " +
                     name + " (without /s); the folder it points at stays. Then start {self} again."
               : name +
                     " in this folder is a link to a folder. The programs need that name for a temporary "
                     "file, and they never remove a link to a folder, so that the folder it points at is "
                     "safe. Delete the link itself (rm " +
                     name +
                     ", with no slash at the end); the folder it points at stays. Then start {self} "
                     "again.";
}

std::string temporary_link_russian(const std::string& name)
{
    return windows
               ? name +
                     " в этой папке — ссылка на папку (точка соединения или символическая ссылка). Это "
                     "имя нужно программе для временного файла, а ссылки на папки она никогда не удаляет, "
                     "чтобы не задеть папку, на которую ссылка указывает. Удалите саму ссылку: откройте "
                     "командную строку в папке игры и введите rmdir " +
                     name +
                     " (без /s) — папка, на которую она указывает, останется. Затем запустите {self} "
                     "снова."
               : name +
                     " в этой папке — ссылка на папку. Это имя нужно программе для временного файла, а "
                     "ссылки на папки она никогда не удаляет, чтобы не задеть папку, на которую ссылка "
                     "указывает. Удалите саму ссылку (rm " +
                     name +
                     ", без косой черты в конце) — папка, на которую она указывает, останется. "
                     "Затем запустите {self} снова.";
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

    std::string expected_text(const folder_case& c, bool russian, const std::string& program) const
    {
        const bool link = c.kind != held_by::folder;
        const std::string text =
            russian ? (link ? temporary_link_russian(c.name) : temporary_folder_russian(c.name))
                    : (link ? temporary_link_english(c.name) : temporary_folder_english(c.name));
        return with_names(text, program) + (russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n");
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
            EXPECT_TRUE(is_wrapped(expected_text(c, russian, program), r.output));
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
    const std::string backup_read_only_english =
        windows
            ? "ru_vek.dat.bak is marked read-only, and the patch replaces it with a copy of ru_vek.dat as it "
              "is "
              "now, so it cannot go ahead. If ru_vek.dat.bak is your only copy of the original, copy it "
              "somewhere safe first, such as your Documents folder. Then right-click ru_vek.dat.bak, choose "
              "\"Properties\", clear \"Read-only\", click \"OK\", and start {self} again."
            : "ru_vek.dat.bak is read-only, and the patch replaces it with a copy of ru_vek.dat as it is "
              "now, "
              "so it does not go ahead. If ru_vek.dat.bak is your only copy of the original, copy it "
              "somewhere "
              "safe first. Then make it writable (chmod u+w ru_vek.dat.bak) and start {self} again.";
    const std::string backup_read_only_russian =
        windows
            ? "У файла ru_vek.dat.bak стоит атрибут «Только чтение», а при замене картинки он "
              "заменяется "
              "копией нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша "
              "единственная копия оригинала, сначала скопируйте его в надёжное место, например в папку "
              "«Документы». Затем щёлкните ru_vek.dat.bak правой кнопкой мыши, выберите «Свойства», снимите "
              "флажок «Только чтение», нажмите «ОК» и запустите {self} снова."
            : "Файл ru_vek.dat.bak доступен только для чтения, а при замене картинки он заменяется копией "
              "нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша единственная "
              "копия "
              "оригинала, сначала скопируйте его в надёжное место. Затем разрешите запись в него (chmod u+w "
              "ru_vek.dat.bak) и запустите {self} снова.";
    const auto no_rights_to = [](const std::string& name, bool russian) {
        if (windows)
            return russian
                       ? "У этой учётной записи нет прав на изменение " + name +
                             ", хотя создавать файлы в этой папке она может: этого не позволяют разрешения "
                             "самого " +
                             name +
                             ". Либо щёлкните по {self} правой кнопкой мыши и выберите «Запуск от имени "
                             "администратора», либо скопируйте всю папку игры в свою папку, например в "
                             "C:\\Games, и дальше пользуйтесь копией."
                       : "This account may not change " + name +
                             ", though it may make files in this folder: the permissions of " + name +
                             " do not allow it. Either right-click {self} and choose \"Run as "
                             "administrator\"; or copy the whole game folder to a folder of your own, such "
                             "as "
                             "C:\\Games, and use the copy from then on.";
        return russian
                   ? "У вас нет прав на изменение " + name +
                         ", хотя создавать файлы в этой папке вы можете: запись в него не позволяют его "
                         "владелец или права доступа. Попросите владельца передать файл вам или разрешить "
                         "вам "
                         "запись в него либо скопируйте игру в свою папку и дальше пользуйтесь копией."
                   : "You may not change " + name +
                         ", though you may make files in this folder: its owner or its permissions do not "
                         "let "
                         "you write to it. Ask its owner to make it yours or writable for you, or copy the "
                         "game to a folder of your own and use the copy from then on.";
    };
    const auto owned_by_root = [](const char* name) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_for_player(f, s);
            if (chown((f / name).c_str(), 0, 0) != 0)
                throw std::runtime_error("chown failed");
        };
    };
    std::vector<refusal> cases = {
        {"read-only backup", backup_read_only_english, backup_read_only_russian,
         [](const fs::path& f, const sample_folder& s) {
             lay_for_player(f, s);
             fs::permissions(f / "ru_vek.dat.bak", read_only_perms);
         },
         place::game_folder, needs::player_account, with::patcher},
        {"archive another account owns", no_rights_to("ru_vek.dat", false), no_rights_to("ru_vek.dat", true),
         owned_by_root("ru_vek.dat"), place::game_folder, needs::player_account, with::patcher},
        {"backup another account owns", no_rights_to("ru_vek.dat.bak", false),
         no_rights_to("ru_vek.dat.bak", true), owned_by_root("ru_vek.dat.bak"), place::game_folder,
         needs::player_account, with::patcher},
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
    const auto not_owner_english = [](const std::string& name) {
        return name +
               " belongs to another account, and this shared folder (its sticky bit is set, as on /tmp) "
               "lets only a file's owner replace it, so {patcher} would be refused. Ask the owner of " +
               name +
               ", or root, to make it yours (chown), or copy the game to a folder of your own and use the "
               "copy from then on.";
    };
    const auto not_owner_russian = [](const std::string& name) {
        return name +
               " принадлежит другой учётной записи, а в этой общей папке (у неё установлен sticky-бит, как "
               "у /tmp) заменить файл может только его владелец, поэтому {patcher} получил бы отказ. "
               "Попросите владельца " +
               name +
               " или root передать файл вам (chown) либо скопируйте игру в свою папку и дальше "
               "пользуйтесь копией.";
    };
    cases.push_back({"sticky folder and an archive another account owns", not_owner_english("ru_vek.dat"),
                     not_owner_russian("ru_vek.dat"), sticky("ru_vek.dat"), place::game_folder,
                     needs::player_account, with::patcher});
    cases.push_back({"sticky folder and a backup another account owns", not_owner_english("ru_vek.dat.bak"),
                     not_owner_russian("ru_vek.dat.bak"), sticky("ru_vek.dat.bak"), place::game_folder,
                     needs::player_account, with::patcher});
    cases.push_back(
        {"sticky folder and a temporary another account left",
         "ru_vek.dat.tmp belongs to another account, and this shared folder (its sticky bit "
         "is "
         "set, as on /tmp) lets only a file's owner remove it. The programs need that name for a temporary "
         "file. Ask the owner of ru_vek.dat.tmp, or root, to delete it, then start {self} again.",
         "ru_vek.dat.tmp принадлежит другой учётной записи, а в этой общей папке (у неё "
         "установлен sticky-бит, как у /tmp) удалить файл может только его владелец. Это имя нужно программе "
         "для временного файла. Попросите владельца ru_vek.dat.tmp или root удалить его и запустите {self} "
         "снова.",
         [=](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat.tmp", to_bytes("left by another account"));
             sticky("ru_vek.dat.tmp")(f, s);
         },
         place::game_folder, needs::player_account, with::patcher});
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
    cases.insert(cases.begin(), {"nothing in the way", "", "", lay_for_player});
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
        if (c.english.empty()) {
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
        const std::string refused =
            russian
                ? "{patcher} не изменил ru_vek.dat, и проверка на диске подтверждает, что ru_vek.dat остался "
                  "прежним.\nПовторная проверка папки показывает, в чём дело:\n" +
                      temporary_folder_russian("ru_vek.dat.tmp") + "\nНичего не изменено."
                : "{patcher} did not patch ru_vek.dat, and the check on disk confirms that ru_vek.dat is as "
                  "it "
                  "was.\nLooking at the folder again shows why:\n" +
                      temporary_folder_english("ru_vek.dat.tmp") + "\nNothing was changed.";
        EXPECT_TRUE(says(r, with_names(refused, run_program))) << r.output;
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
        const std::string told =
            russian
                ? "Повторная проверка папки не нашла ничего, что мешало бы запуску сейчас: файлы можно "
                  "заменить, "
                  "временным файлам ничего не мешает, места на диске хватает. Возможно, не хватило памяти "
                  "или другая "
                  "программа, например игра, ненадолго заняла файл. Закройте игру и другие программы и "
                  "запустите "
                  "{self} снова.\nНичего не изменено.\nВ папке остался ru_vek.dat.tmp (1 КБ); следующий "
                  "запуск его уберёт.\nВ папке остался ru_vek.dat.bak.tmp.504 (0 байт) от прошлого запуска; "
                  "он "
                  "больше не нужен, его можно удалить."
                : "Looking at the folder again shows nothing that stops a run now: the files may be "
                  "replaced, nothing "
                  "stands in the way of the temporary files and the disk has room. Memory may have run "
                  "short, or another "
                  "program, such as the game, held a file for a moment. Close the game and other programs, "
                  "then "
                  "start {self} again.\nNothing was changed.\nru_vek.dat.tmp (1 KB) was left in the "
                  "folder; "
                  "the next run clears it.\nru_vek.dat.bak.tmp.504 (0 bytes) was left in the folder by an "
                  "earlier "
                  "run; nothing needs it, and you may delete it.";
        EXPECT_TRUE(says(r, with_names(told, run_program))) << r.output;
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

// ---- Faults the suites must catch ------------------------------------------

// Every complete run writes a new backup, a copy of the archive it patched. A
// patcher that skips it and says 0 has left a backup older than the run
// believes (one picture older, after a patch on top): only a backup that is a
// copy of the archive as it was may be called done.
TEST_F(player, a_patch_that_kept_the_older_backup_is_not_done)
{
    const bytes once = patched(original.content, name_at, replacement);
    const bytes unlike = make_archive({{"STG_Player01.png", to_bytes("another version")}}).content;
    const struct {
        const char* what;
        const bytes &archive, &backup;
        const char* answer;
        bool russian;
    } cases[] = {
        {"a patch on top", once, original.content, "2", false},
        {"a patch on top, in Russian", once, original.content, "2", true},
        {"a first patch beside an unlike backup", original.content, unlike, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool russian = c.russian;
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game, with::stand_in);
        lay_out(game, c.archive, replacement);
        write_bytes(game / "ru_vek.dat.bak", c.backup);
        write_bytes(game / "ru_vek.dat.left", patched(c.archive, name_at, replacement));
        how h;
        h.russian = russian;
        h.answers = std::string(c.answer) + "\r\n";
        h.variables = {{"STAND_IN_LEAVE", "1"}, {"STAND_IN_EXIT_CODE", "0"}};
        const run_result r = run_window(h);
        ASSERT_TRUE(fs::exists(game / "stand-in ran")) << r.output;
        EXPECT_EQ(exit_code(r), 2) << r.output;
        const std::string expected =
            russian ? "{patcher} сообщил, что всё готово, но проверка на диске показывает иное:\n"
                      "В ru_vek.dat ваша картинка: это прежний архив с добавленным ru.png.\n"
                      "ru_vek.dat.bak такой же, каким был до запуска.\n"
                      "Игра должна показывать вашу картинку, но целой копии прежнего архива здесь нет. "
                      "Сохраните у себя копию оригинального ru_vek.dat.\n"
                    : "{patcher} reported that it was done, but the check on disk shows otherwise:\n"
                      "ru_vek.dat holds your picture: it is the archive as it was, with ru.png added.\n"
                      "ru_vek.dat.bak is as it was before this run.\n"
                      "The game should show your picture, but no whole copy of the archive as it was is "
                      "kept here. Keep a copy of the game's original ru_vek.dat of your own.\n";
        const std::size_t at = r.output.find(patcher_program + (russian ? " сообщил" : " reported"));
        EXPECT_NE(at, std::string::npos) << r.output;
        if (at != std::string::npos) {
            EXPECT_TRUE(is_wrapped(with_names(expected, run_program), r.output.substr(at)));
        }
        EXPECT_FALSE(says(r, "Done") || says(r, "Готово")) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), c.backup);
    }
}

// The copy of the backup put in place is read back whole and compared with
// the backup before either program says that it is back: a byte that changed
// on disk meanwhile (a failing disk, another program writing the archive) is
// told as such, never as done. The length alone would not show it.
TEST_F(player, a_backup_put_back_is_compared_with_the_backup_on_disk)
{
    if (windows)
        GTEST_SKIP() << "wine's server renames the file, out of strace's sight";
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    const bytes once = patched(original.content, name_at, replacement);
    const struct {
        std::string program;
        bool russian;
    } cases[] = {{restore_program, false}, {restore_program, true}, {run_program, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (c.russian ? ", Russian" : ""));
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game, with::stand_in);
        lay_out(game, once, replacement);
        write_bytes(game / "ru_vek.dat.bak", original.content);
        const fs::path answers = elsewhere / "answers";
        write_bytes(answers, to_bytes("1\r\n"));
        how h;
        h.russian = c.russian;
        // Each rename is held once it is done: time to change the file put in
        // place before the program reads it back.
        child_process run(
            elsewhere,
            with_calls_held("rename,renameat,renameat2", 1500000, true, {(game / c.program).string()}),
            set_up_for(h, [=] {
                const int fd = open(answers.c_str(), O_RDONLY);
                if (fd < 0 || dup2(fd, 0) < 0)
                    _exit(127);
            }));
        ASSERT_TRUE(wait_until([&] {
            std::error_code ec;
            return fs::file_size(game / "ru_vek.dat", ec) == original.content.size();
        })) << "the backup was never put in place";
        bytes spoiled = original.content;
        spoiled[spoiled.size() / 2] ^= 0x01;
        write_bytes(game / "ru_vek.dat", spoiled);
        const run_result r = run.wait();
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_FALSE(fs::exists(game / "stand-in ran")) << r.output;
        const std::string expected =
            c.russian ? "ru_vek.dat заменён копией ru_vek.dat.bak, но на диске он с ней не совпадает: "
                        "возможно, диск неисправен. ru_vek.dat.bak сохранён. Не запускайте игру. "
                        "Запустите {restore} ещё раз, а если и это не поможет, скопируйте ru_vek.dat.bak на "
                        "другой диск.\n"
                      : "ru_vek.dat was replaced by a copy of ru_vek.dat.bak, but on disk it does not match "
                        "ru_vek.dat.bak: the disk may be failing. ru_vek.dat.bak is kept. Do not start the "
                        "game. Start {restore} again, and if that fails too, copy ru_vek.dat.bak to another "
                        "disk.\n";
        const std::size_t at = r.output.find(c.russian ? "ru_vek.dat заменён" : "ru_vek.dat was replaced");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_TRUE(is_wrapped(with_names(expected, c.program), r.output.substr(at)));
        EXPECT_FALSE(says(r, "Done") || says(r, "Готово") || says(r, "checked on disk")) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
        fs::remove(answers);
    }
}

// The window's own output is checked: messages lost to a full disk behind a
// redirection are told on the error stream at the end. The exit status stays
// the files' own, here a patch and a restore, both checked on disk.
TEST_F(player, messages_that_cannot_be_written_are_told_on_the_error_stream)
{
    unpack(game);
    put_sample(game);
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        const std::string expected =
            russian ? "{self}: вывести все сообщения не удалось (возможно, диск переполнен или читавшая их "
                      "программа уже закрылась). Что стало с файлами, по-прежнему показывает код "
                      "завершения.\n"
                    : "{self}: not all of its messages could be written (the disk may be full, or the "
                      "program reading them has closed). Its exit status still tells what became of the "
                      "files.\n";
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.limits = [] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(127);
        };
        run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(is_wrapped(with_names(expected, run_program), r.output));
        expect_patched(game, original.content, replacement);
        r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(is_wrapped(with_names(expected, restore_program), r.output));
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    }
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
    bytes out(a.content.begin(), a.content.begin() + 8);
    out.insert(out.end(), stray.begin(), stray.end());
    out.insert(out.end(), a.content.begin() + 8, a.content.end());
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
    std::string english, russian; // the whole text before "Nothing was changed."
};

std::string stray_english(std::size_t at, std::size_t entry)
{
    return "ru_vek.dat names STG_Player01.png first inside the archive's data (at byte " +
           std::to_string(at) + "), before the directory entry for it (at byte " + std::to_string(entry) +
           "). {patcher} re-points the bytes after the first place of the name, so here it would change the "
           "wrong bytes: another part of the archive would change, and the game would still show its own "
           "picture. This program cannot patch this archive.";
}

std::string stray_russian(std::size_t at, std::size_t entry)
{
    return "В ru_vek.dat имя STG_Player01.png впервые встречается внутри данных архива (со смещением " +
           std::to_string(at) + "), раньше записи о нём в оглавлении архива (со смещением " +
           std::to_string(entry) +
           "). {patcher} меняет байты сразу после первого вхождения имени, поэтому здесь он изменил бы не те "
           "байты: изменилась бы другая часть архива, а игра по-прежнему показывала бы свою картинку. Этот "
           "архив программа изменить не может.";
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
    cases.push_back(
        {"a name in an atlas before the entry", a, stray_english(8 + 6, entry), stray_russian(8 + 6, entry)});
    // A script that loads it: the text after the name read as fields points
    // far past the end, which alone would look like an archive cut short.
    const bytes script = to_bytes("require(\"STG_Player01.png\")\r\nrequire(\"bgm/stage1.ogg\")\r\n");
    a = stray_before_entry(script, &entry);
    cases.push_back({"a name in a script, its bytes pointing past the end", a, stray_english(8 + 9, entry),
                     stray_russian(8 + 9, entry)});
    cases.push_back(
        {"an entry that points at no picture, and none behind it",
         make_archive({{"STG_Player01.png", to_bytes("not a picture at all")}}).content,
         "The entry for STG_Player01.png in ru_vek.dat does not point at a PNG picture, and no later "
         "STG_Player01.png in the archive does. In the archive this program is made for it is a PNG, so this "
         "is most likely another version of the archive, and the program cannot tell which bytes to change. "
         "Check that this is the game's own ru_vek.dat.",
         "Запись о STG_Player01.png в ru_vek.dat указывает не на картинку PNG, и дальше в архиве нет другой "
         "записи о STG_Player01.png, указывающей на картинку PNG. В архиве, для которого сделана программа, "
         "это картинка PNG, так что, скорее всего, это другая версия архива, и программа не может "
         "определить, "
         "какие байты менять. Проверьте, что это оригинальный ru_vek.dat игры."});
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
                const std::string expected =
                    with_names(russian ? c.russian : c.english, run_program) +
                    (russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n");
                EXPECT_TRUE(is_wrapped(expected, r.output));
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
        EXPECT_TRUE(says(r, "Done: your picture is now in the game.")) << r.output;
        expect_patched(game, archive, png);
    }
}

// ---- The check after the run ---------------------------------------------------

// Writes four bytes into the middle of a file in place, then puts its
// last-write time back: its length, time and first and last 64 KiB are as
// they were, and so is its identity.
void change_middle_unseen(const fs::path& path)
{
    struct stat was {};
    ASSERT_EQ(stat(path.c_str(), &was), 0);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char four[4] = {0xde, 0xad, 0xbe, 0xef};
    const off_t middle = was.st_size / 2;
    ASSERT_EQ(pwrite(fd, four, 4, middle), 4);
    ASSERT_EQ(close(fd), 0);
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bytes with_middle_changed(bytes b)
{
    const unsigned char four[4] = {0xde, 0xad, 0xbe, 0xef};
    std::copy(four, four + 4, b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
    return b;
}

// An archive larger than the two 64 KiB ends of its mark, and than the
// checks' chunks, so that a terminal sees each file on the status line.
archive archive_with_a_middle()
{
    return make_archive({{"STG_Player01.png", png_header(16, 16)},
                         {"bgm/stage1.ogg", noise(static_cast<std::size_t>(3 * mib), 9)}});
}

// A change during the question that the marks miss: the patch goes ahead on
// the changed file and is whole, the backup a whole copy of what it
// replaced. The window says so, says that the file changed, and never calls
// it damaged.
TEST_F(player, a_change_the_marks_miss_is_told_as_a_change_not_as_damage)
{
    unpack(game);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes changed = with_middle_changed(big.content);
    const bytes png = png_header(16, 16);
    const std::string note_english =
        "Note: ru_vek.dat changed while the question was on screen, in a way that its size, its time and its "
        "first and last bytes did not show. {patcher} worked on it as it was by then: ru_vek.dat.bak is a "
        "whole copy of that ru_vek.dat, not of the one this window read before its question. Both files are "
        "whole. If neither you nor the game changed ru_vek.dat meanwhile, another program did; keep a copy "
        "of "
        "the game's original ru_vek.dat of your own.";
    const std::string note_russian =
        "Внимание: пока на экране был вопрос, ru_vek.dat изменился, причём так, что этого не было видно ни "
        "по "
        "размеру, ни по времени изменения, ни по первым и последним байтам. {patcher} работал с ним в том "
        "виде, каким он стал к тому времени: ru_vek.dat.bak — полная копия именно этого ru_vek.dat, а не "
        "того, "
        "что программа прочитала перед вопросом. Оба файла целые. Если ru_vek.dat за это время не меняли ни "
        "вы, ни игра, его изменила другая программа; сохраните у себя копию оригинального ru_vek.dat.";
    const std::string done_english =
        "Done: your picture is now in the game. ru_vek.dat was checked on disk.\n"
        "ru_vek.dat.bak holds ru_vek.dat as it was before this run. Copy it somewhere safe, such as your "
        "Documents folder: with it, ru_vek.dat can always be put back.\n"
        "To undo, start {restore}.";
    const std::string done_russian =
        "Готово: ваша картинка теперь в игре. Файл ru_vek.dat проверен на диске.\n"
        "В ru_vek.dat.bak сохранён ru_vek.dat в том виде, каким он был до запуска. Скопируйте его в надёжное "
        "место, например в папку «Документы»: с ним ru_vek.dat всегда можно вернуть.\n"
        "Чтобы отменить замену, запустите {restore}.";
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] { change_middle_unseen(game / "ru_vek.dat"); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        const std::string said = with_names((russian ? done_russian : done_english) + "\n" +
                                                (russian ? note_russian : note_english),
                                            run_program);
        EXPECT_TRUE(says(r, said)) << r.output;
        for (const char* word : {"damaged", "повреждён", "reinstall", "переустановите"})
            EXPECT_FALSE(says(r, word)) << r.output;
        expect_patched(game, changed, png);
    }

    // The same of a large ru.png: the picture in the game is ru.png as the
    // patcher found it, and the window says so.
    bytes large_png = png_header(16, 16);
    const bytes pixels = noise(static_cast<std::size_t>(mib / 2), 4);
    large_png.insert(large_png.end(), pixels.begin(), pixels.end());
    const std::string picture_english =
        "Note: ru.png changed while the question was on screen, in a way that its size, its time and its "
        "first "
        "and last bytes did not show: the picture now in the game is ru.png as it is now, not as this window "
        "read it before its question.";
    const std::string picture_russian =
        "Внимание: пока на экране был вопрос, ru.png изменился, причём так, что этого не было видно ни по "
        "размеру, ни по времени изменения, ни по первым и последним байтам. В игру вставлен ru.png в "
        "нынешнем "
        "виде, а не тот, что программа прочитала перед вопросом.";
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru.png, Russian" : "ru.png, English");
        lay_out(game, big.content, large_png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] { change_middle_unseen(game / "ru.png"); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        const std::string said = with_names((russian ? done_russian : done_english) + "\n" +
                                                (russian ? picture_russian : picture_english),
                                            run_program);
        EXPECT_TRUE(says(r, said)) << r.output;
        EXPECT_FALSE(says(r, russian ? "ru_vek.dat изменился" : "Note: ru_vek.dat changed")) << r.output;
        expect_patched(game, big.content, with_middle_changed(large_png));
    }
}

// A file put in place of the archive under its name, with the same length,
// time and ends: its identity tells it, before the patch, and the question
// is asked again for it.
TEST_F(player, a_file_replaced_under_the_same_name_is_seen_before_the_patch)
{
    unpack(game);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes changed = with_middle_changed(big.content);
    const bytes png = png_header(16, 16);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.russian = russian;
        h.answers = "1\r\n1\r\n";
        h.while_asking = [&] {
            const fs::path archive = game / "ru_vek.dat", other = game / "ru_vek.dat.other";
            struct stat was {};
            ASSERT_EQ(stat(archive.c_str(), &was), 0);
            write_bytes(other, changed);
            const timespec times[2] = {was.st_atim, was.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
            fs::rename(other, archive);
        };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, russian
                                ? "Пока на экране был вопрос, файлы изменились или их открыла другая "
                                  "программа, например игра. Перед тем как что-либо делать, они будут "
                                  "прочитаны заново."
                                : "While the question was on screen, the files changed or another program, "
                                  "such as the game, opened them. They are read again before anything is "
                                  "done."))
            << r.output;
        EXPECT_FALSE(says(r, russian ? "Внимание: пока на экране был вопрос" : "Note: ru_vek.dat changed"))
            << r.output;
        EXPECT_TRUE(says(r, russian ? "Готово: ваша картинка теперь в игре."
                                    : "Done: your picture is now in the game."))
            << r.output;
        expect_patched(game, changed, png);
    }
}

// A patcher that makes its backup a second name of the old archive leaves
// the very file the window read under the backup's name: its identity,
// length and last-write time are its check, and it is not read again; the
// new archive is read in full all the same, and where it does not fit, the
// backup is read after all. On a terminal the check's line names each file
// it reads.
TEST_F(player, a_backup_that_is_the_archive_read_is_known_by_its_identity)
{
    unpack(game, with::stand_in);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    const bytes good = patched(big.content, name_at, png);
    bytes wrong = good;
    wrong[big.content.size() + 3] ^= 1;
    struct linked_case {
        const char* what;
        bytes left;
        int status;
        std::vector<std::string> said;
        bool backup_read;
    };
    const std::vector<linked_case> cases = {
        {"a whole run", good, 0, {"Done: your picture is now in the game."}, false},
        {"the picture appended with a byte changed",
         wrong,
         2,
         {"ru_vek.dat is damaged", "ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run."},
         true},
    };
    setenv("STAND_IN_LINK", "1", 1);
    setenv("STAND_IN_LEAVE", "1", 1);
    for (const linked_case& c : cases) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (terminal ? ", on a terminal" : ""));
            if (terminal && windows)
                continue; // wine's console is not the terminal it was started on
            lay_out(game, big.content, png);
            fs::remove(game / "ru_vek.dat.bak");
            write_bytes(game / "ru_vek.dat.left", c.left);
            how h;
            h.answers = "1\n";
            const run_result r = on_streams(game, run_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), c.status) << r.output;
            for (const std::string& text : c.said)
                EXPECT_TRUE(says(r, text)) << r.output;
            EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), big.content);
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), c.left);
            if (terminal) {
                const std::size_t checking = r.output.find("Checking the files on disk: ");
                ASSERT_NE(checking, std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("(ru_vek.dat.bak)", checking) != std::string::npos, c.backup_read)
                    << r.output;
                EXPECT_NE(r.output.find("(ru_vek.dat)", checking), std::string::npos) << r.output;
            }
        }
    }
    unsetenv("STAND_IN_LINK");
    unsetenv("STAND_IN_LEAVE");

    // Changed in place during the question, in a way the marks miss, and
    // then linked: the archive does not fit what was read, so the backup is
    // read, found whole, and the run is told as whole, with the change.
    lay_out(game, big.content, png);
    fs::remove(game / "ru_vek.dat.bak");
    const bytes changed = with_middle_changed(big.content);
    write_bytes(game / "ru_vek.dat.left", patched(changed, name_at, png));
    how h;
    h.answers = "1\r\n";
    h.variables = {{"STAND_IN_LINK", "1"}, {"STAND_IN_LEAVE", "1"}};
    h.while_asking = [&] { change_middle_unseen(game / "ru_vek.dat"); };
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Done: your picture is now in the game.")) << r.output;
    EXPECT_TRUE(says(r, "Note: ru_vek.dat changed while the question was on screen")) << r.output;
    EXPECT_FALSE(says(r, "damaged")) << r.output;
    expect_patched(game, changed, png);
}

// ---- The folder lock ----------------------------------------------------------

// Another name for a folder while it lives: a symlink, or under wine a drive
// letter, which is a link in the prefix's dosdevices.
class folder_name {
  public:
    folder_name(const fs::path& link, const fs::path& folder, fs::path name)
        : link_(link), name_(std::move(name))
    {
        fs::create_directory_symlink(folder, link);
    }
    ~folder_name()
    {
        std::error_code ignored;
        fs::remove(link_, ignored);
    }
    folder_name(const folder_name&) = delete;
    folder_name& operator=(const folder_name&) = delete;
    // The folder by this name, as the programs are started from it.
    const fs::path& name() const { return name_; }

  private:
    fs::path link_, name_;
};

// A drive letter of wine's prefix for folder, the first one free from m: on.
std::unique_ptr<folder_name> wine_drive(const fs::path& folder)
{
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const fs::path devices =
        (prefix != nullptr && prefix[0] != '\0' ? fs::path(prefix)
                                                : fs::path(home != nullptr ? home : "/") / ".wine") /
        "dosdevices";
    for (char letter = 'm'; letter <= 'y'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        std::error_code taken;
        if (fs::exists(fs::symlink_status(devices / drive, taken)))
            continue;
        try {
            return std::make_unique<folder_name>(devices / drive, folder, fs::path(drive));
        } catch (const fs::filesystem_error&) {
            // another suite took it first
        }
    }
    throw std::runtime_error("no drive letter is free in " + devices.string());
}

// The whole text of a window refused for another that holds its folder.
std::string another_window_text(bool russian, const std::string& self)
{
    return with_names(russian ? another_window_russian : another_window_english, self);
}

// Every name of a folder gives the same lock: a window at its question
// through one name refuses a second of either program through another, and
// goes on as if alone. Each way round, in each language.
TEST_F(player, the_lock_holds_the_folder_by_every_name)
{
    unpack(game);
    std::vector<std::pair<std::string, std::unique_ptr<folder_name>>> others;
    others.emplace_back("a linked folder",
                        std::make_unique<folder_name>(dir / "Linked folder", game, dir / "Linked folder"));
    if (windows)
        others.emplace_back("another drive letter", wine_drive(game));
    for (const auto& [what, other] : others) {
        for (bool other_first : {false, true}) {
            const bool russian = other_first;
            SCOPED_TRACE(what + (other_first ? ", the first window through it" : ", the second through it"));
            put_sample(game);
            fs::remove(game / "ru_vek.dat.bak");
            const fs::path first_folder = other_first ? other->name() : game;
            const fs::path second_folder = other_first ? game : other->name();
            how h;
            h.russian = russian;
            const auto waiting = start_waiting(first_folder, run_program, h);
            ASSERT_TRUE(
                waiting->has_said(russian ? "просто нажмите Enter: " : "press Enter alone to cancel: "));
            const std::vector<std::string> before = snapshot(game);
            h.answers = "1\r\n";
            for (const std::string& second : {run_program, restore_program}) {
                const run_result r = start(second_folder, second, h);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(is_wrapped(another_window_text(russian, second), r.output));
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            }
            const run_result r = waiting->answer("1\r\n");
            EXPECT_EQ(exit_code(r), 0) << r.output;
            expect_patched(game, original.content, replacement);
        }
    }
}

const std::string not_lockable_windows_english =
    "This program cannot lock this folder, and without the lock a second window of {run} or {restore} could "
    "work in it at the same time, so it stops here. That happens on some network disks, and in a folder "
    "whose "
    "list of files this account may not see. Copy the game folder to a disk of this computer, into a folder "
    "you "
    "have full access to, and start {self} from there.\nNothing was changed.\n";
const std::string not_lockable_windows_russian =
    "Программе не удалось заблокировать эту папку, а без блокировки в ней одновременно могло бы работать "
    "второе окно {run} или {restore}, поэтому программа завершает работу. Так бывает на некоторых сетевых "
    "дисках, а также в папке, содержимое которой вашей учётной записи просматривать запрещено. Скопируйте "
    "папку игры на диск этого компьютера, в папку, к которой у вас есть полный доступ, и запустите {self} "
    "оттуда.\nНичего не изменено.\n";

// A folder that the account may write and enter but not list (0333) is
// locked as any other. Wine cannot open such a folder to learn its identity,
// so there each program refuses it, and says why.
TEST_F(player, the_lock_holds_a_folder_that_cannot_be_listed)
{
    if (!player_account::get().ready())
        GTEST_SKIP() << player_account::get().why_not();
    unpack(game);
    put_sample(game);
    for (const auto& e : fs::directory_iterator(game))
        ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0);
    fs::permissions(game, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                              fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    how h;
    h.as_player = true;
    if (windows) {
        const std::vector<std::string> before = snapshot(game);
        for (bool russian : {false, true}) {
            h.russian = russian;
            for (const std::string& program : {run_program, restore_program}) {
                SCOPED_TRACE(program + (russian ? ", Russian" : ""));
                const run_result r = start(game, program, h);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(is_wrapped(
                    with_names(russian ? not_lockable_windows_russian : not_lockable_windows_english,
                               program),
                    r.output));
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            }
        }
        return;
    }
    const auto waiting = start_waiting(game, run_program, h);
    ASSERT_TRUE(waiting->has_said("press Enter alone to cancel: "));
    const std::vector<std::string> before = snapshot(game);
    h.answers = "1\r\n";
    for (bool russian : {false, true}) {
        h.russian = russian;
        for (const std::string& second : {run_program, restore_program}) {
            SCOPED_TRACE(second + (russian ? ", Russian" : ""));
            const run_result r = start(game, second, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(another_window_text(russian, second), r.output));
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        }
    }
    const run_result r = waiting->answer("1\r\n");
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
}

// Whether a process of the window runs with variable, as its test set it:
// under wine too, where the process that runs the .exe is named after it.
bool window_runs(const std::string& variable)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind("run_archive_pat", 0) != 0)
            continue;
        std::ifstream environment(e.path() / "environ");
        for (std::string v; std::getline(environment, v, '\0');)
            if (v == variable)
                return true;
    }
    return false;
}

// A window killed while its patcher runs, as "End task" does, leaves the
// folder locked until that patcher ends: a second window started at once is
// refused and starts no patcher of its own. Then the folder is free again.
TEST_F(player, a_killed_window_keeps_the_folder_while_its_patcher_runs)
{
    unpack(game, with::stand_in);
    put_sample(game);
    const fs::path go = elsewhere / "the patcher may end";
    how h;
    h.variables = {{"STAND_IN_WAIT_FOR", windows ? "Z:" + go.string() : go.string()}};
    const auto first = start_waiting(game, run_program, h);
    ASSERT_TRUE(first->has_said("press Enter alone to cancel: "));
    first->type("1\r\n");
    ASSERT_TRUE(wait_until([&] { return fs::exists(game / "stand-in waiting"); })) << "the patcher never ran";
    const std::string marked = "STAND_IN_WAIT_FOR=" + h.variables[0].second;
    ASSERT_TRUE(window_runs(marked));
    first->kill();
    ASSERT_TRUE(wait_until([&] { return !window_runs(marked); })) << "the window lives on";
    h.answers = "1\r\n";
    for (bool russian : {false, true}) {
        h.russian = russian;
        for (const std::string& second : {run_program, restore_program}) {
            SCOPED_TRACE(second + (russian ? ", Russian" : ""));
            const run_result r = start(game, second, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(another_window_text(russian, second), r.output));
        }
    }
    EXPECT_TRUE(fs::exists(game / "stand-in waiting")) << "the patcher ended too soon to tell";
    write_bytes(go, {});
    ASSERT_TRUE(wait_until([&] { return !fs::exists(game / "stand-in waiting"); }));
    EXPECT_FALSE(fs::exists(game / "two patchers at once"));
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru.png"), replacement);

    // The lock ends with the patcher's process, a moment after its last file.
    fs::copy_file(patcher_words().back(), game / patcher_program, fs::copy_options::overwrite_existing);
    fs::remove(game / "stand-in ran");
    const std::string held = first_line(another_window_text(false, run_program));
    how again;
    again.answers = "1\r\n";
    run_result r{};
    ASSERT_TRUE(wait_until([&] {
        r = run_window(again);
        return !says(r, held);
    })) << r.output;
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
}

// Where no lock can be had, as in a sandbox that allows no local sockets,
// neither program works in the folder, and each says why.
TEST_F(player, a_folder_that_cannot_be_locked_is_not_worked_on)
{
    if (windows)
        GTEST_SKIP() << "wine gives no way to refuse a program its lock";
    unpack(game);
    put_sample(game);
    const std::vector<std::string> before = snapshot(game);
    const std::string english =
        "This program cannot lock this folder, and without the lock a second window of {run} or {restore} "
        "could work in it at the same time, so it stops here. That happens where local sockets are not "
        "allowed, as in some sandboxes: start {self} outside of one.\nNothing was changed.\n";
    const std::string russian =
        "Программе не удалось заблокировать эту папку, а без блокировки в ней одновременно могло бы работать "
        "второе окно {run} или {restore}, поэтому программа завершает работу. Так бывает там, где запрещены "
        "локальные сокеты, например в некоторых песочницах: запустите {self} вне песочницы.\nНичего не "
        "изменено.\n";
    how h;
    h.answers = "1\r\n";
    h.limits = [] {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(126);
    };
    for (bool in_russian : {false, true}) {
        h.russian = in_russian;
        for (const std::string& program : {run_program, restore_program}) {
            SCOPED_TRACE(program + (in_russian ? ", Russian" : ""));
            const run_result r = start(game, program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(with_names(in_russian ? russian : english, program), r.output));
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        }
    }
}

// ---- The window at the disk's pace -----------------------------------------

// A size as the window writes it: above a kilobyte, with one decimal.
std::string shown_size(std::uintmax_t size, bool russian)
{
    const bool in_mib = size >= (1u << 20);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", static_cast<double>(size) / (in_mib ? 1 << 20 : 1 << 10));
    std::string s = figure;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    s = russian ? replaced(s, ".", ",") : s;
    return s + (russian ? (in_mib ? " МБ" : " КБ") : (in_mib ? " MB" : " KB"));
}

class disk_pace : public player {
  protected:
    static constexpr std::uintmax_t margin = 1u << 20;
    const archive big = make_archive({{"STG_Player01.png", png_header(16, 16)},
                                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(4 * mib), 9)}});
    bytes picture = png_header(32, 32);

    // Leaves about free bytes free on folder's disk, with a filler file
    // beside the game folder; what is free then.
    static std::uintmax_t leave_free(const fs::path& folder, std::uintmax_t free)
    {
        const std::uintmax_t now = fs::space(folder).available;
        if (now > free)
            write_bytes(folder.parent_path() / "filler", bytes((now - free) / 4096 * 4096, 0));
        return fs::space(folder).available;
    }

    // The window in folder, laid out afresh with about free bytes free:
    // asked and cancelled where that is enough, else refused with the
    // figures of a run whose backup takes needed bytes besides.
    void expect_space_judged(const fs::path& folder, std::uintmax_t free, std::uintmax_t backup_bytes)
    {
        for (bool russian : {false, true}) {
            SCOPED_TRACE(russian ? "Russian" : "English");
            fs::remove(folder.parent_path() / "filler");
            lay_out(folder, big.content, picture);
            const std::uintmax_t available = leave_free(folder, free);
            const std::uintmax_t needed = backup_bytes + big.content.size() + picture.size() + margin;
            const std::vector<std::string> before = snapshot(folder);
            how h;
            h.russian = russian;
            h.answers = "\r\n";
            const run_result r = start(folder, run_program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
            if (available >= needed) {
                EXPECT_TRUE(
                    says(r, russian ? "Отменено. Ничего не изменено." : "Cancelled. Nothing was changed."))
                    << r.output;
                continue;
            }
            std::string expected = with_names(russian ? no_space_russian : no_space_english, run_program);
            expected = replaced(expected, "{needed}", shown_size(needed, russian));
            expected = replaced(expected, "{free}", shown_size(available, russian));
            expected = replaced(expected, "{short}", shown_size(needed - available, russian));
            expected += russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n";
            EXPECT_TRUE(is_wrapped(expected, r.output));
        }
    }
};

// Where the disk takes links, the backup is the old archive under a second
// name and costs no space: the new archive and the margin are enough. Under
// wine the window cannot tell what the disk takes, so there it counts the
// backup's copy as well, and refuses with that figure.
TEST_F(disk_pace, free_space_counts_a_linked_backup_as_nothing)
{
    const small_disk disk(dir / "tmpfs", 64 * mib);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (the suite needs root for that)";
    const fs::path folder = dir / "tmpfs" / "Game folder";
    fs::create_directory(folder);
    unpack(folder);
    const std::uintmax_t a = big.content.size(), r = picture.size();
    const std::uintmax_t linked = a + r + margin, copied = 2 * a + r + margin;
    for (const std::uintmax_t free : {linked + 128 * 1024, copied + 128 * 1024, linked - 128 * 1024}) {
        SCOPED_TRACE(testing::Message() << free << " bytes free");
        expect_space_judged(folder, free, windows ? a : 0);
    }
}

// FAT32 takes no links, so the backup is a copy of the archive, written
// beside the new one: the window counts both.
TEST_F(disk_pace, free_space_counts_the_backups_copy_on_fat32)
{
    if (std::system("command -v mkfs.vfat > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkfs.vfat is not installed (Debian: dosfstools)";
    const fs::path image = dir / "fat32.img", mounted = dir / "fat32";
    fs::create_directory(mounted);
    const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.vfat -F 32 '" +
                             image.string() + "' > /dev/null 2>&1 && mount -o loop '" + image.string() +
                             "' '" + mounted.string() + "' 2> /dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP()
            << "cannot mount a FAT32 image here (it needs root, a loop device and the kernel's vfat)";
    struct unmount {
        fs::path where;
        ~unmount() { std::system(("umount -l '" + where.string() + "'").c_str()); }
    } unmounted{mounted};
    const fs::path folder = mounted / "Game folder";
    fs::create_directory(folder);
    unpack(folder);
    const std::uintmax_t a = big.content.size(), r = picture.size();
    for (const std::uintmax_t free : {a + r + margin + 128 * 1024, 2 * a + r + margin + 128 * 1024}) {
        SCOPED_TRACE(testing::Message() << free << " bytes free");
        expect_space_judged(folder, free, a);
    }
}

// restore_archive shows the window's progress line, on one line rewritten in
// place and cleared, while it reads the files before its question and while
// it copies the backup back and checks it; on a pipe nothing of it.
TEST_F(disk_pace, restore_shows_its_progress_on_a_terminal_and_not_on_a_pipe)
{
    unpack(game);
    name_at = big.name_at[0];
    struct language {
        bool russian;
        std::string before, copy, done;
    };
    for (const language& l : {language{false, "Reading the files: ", "Putting ru_vek.dat.bak back: ",
                                       "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk)."},
                              language{true, "Чтение файлов: ", "Возврат ru_vek.dat.bak на место: ",
                                       "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на "
                                       "диске)."}}) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + (l.russian ? ", Russian" : ""));
            if (terminal && windows)
                continue; // wine's console is not the terminal it was started on
            lay_out(game, patched(big.content, name_at, picture), picture);
            write_bytes(game / "ru_vek.dat.bak", big.content);
            how h;
            h.russian = l.russian;
            h.answers = "1\n";
            const run_result r = on_streams(game, restore_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, l.done)) << r.output;
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), big.content);
            EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), big.content);
            if (!terminal) {
                EXPECT_FALSE(says(r, l.before) || says(r, l.copy)) << r.output;
                EXPECT_EQ(count_of(r.output, "\r"), count_of(r.output, "\r\n")) << r.output;
                continue;
            }
            for (const std::string& step : {l.before, l.copy}) {
                const std::size_t first = r.output.find(step), last = r.output.rfind(step);
                ASSERT_NE(first, std::string::npos) << r.output;
                EXPECT_GE(count_of(r.output, step), 3u) << r.output;
                const std::size_t end = r.output.find('\n', last);
                const std::string line = r.output.substr(first, end - first);
                EXPECT_EQ(line.find('\n'), std::string::npos) << line;
                EXPECT_NE(line.find(step + "100%"), std::string::npos) << line;
                EXPECT_NE(line.find("ru_vek.dat"), std::string::npos) << line;
                EXPECT_NE(line.find("\r        "), std::string::npos) << line;
            }
        }
    }
}

// ---- Texts that are so ------------------------------------------------------

// A text with the programs' names as the library linked here gives them,
// which are the host's, under wine too.
std::string with_linked_names(const std::string& text)
{
    return replaced(replaced(text, "{run}", program_file("run_archive_patcher")), "{restore}",
                    program_file("restore_archive"));
}

// What a window of the patch says, as words() fills it in.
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
        const char *english, *russian;
    };
    const on_disk table[] = {
        {archive_after::unreadable, backup_after::copy_of_archive, patch_way::after_putting_back,
         "ru_vek.dat could not be read for the check: most likely the game, or another program, holds it "
         "open.\nru_vek.dat.bak is as it was before this run.\nClose the game and other programs, then start "
         "{run} again: it reads the files again and says what they are before it changes anything.",
         "Прочитать ru_vek.dat для проверки не удалось: скорее всего, его держит открытым игра или другая "
         "программа.\nru_vek.dat.bak такой же, каким был до запуска.\nЗакройте игру и другие программы и "
         "запустите {run} снова: программа заново прочитает файлы и скажет, что с ними, прежде чем что-либо "
         "менять."},
        {archive_after::missing, backup_after::copy_of_archive, patch_way::first,
         "ru_vek.dat is gone.\nru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this "
         "run.\nStart "
         "{restore} to put ru_vek.dat.bak back as ru_vek.dat, then start {run} again.",
         "Файла ru_vek.dat больше нет.\nru_vek.dat.bak — полная копия ru_vek.dat в том виде, каким он был до "
         "запуска.\nЗапустите {restore}, чтобы вернуть ru_vek.dat.bak на место ru_vek.dat, а затем снова "
         "запустите {run}."},
        {archive_after::missing, backup_after::missing, patch_way::first,
         "ru_vek.dat is gone.\nThere is no ru_vek.dat.bak.\nNo whole copy of ru_vek.dat is left here, so put "
         "back your own copy of ru_vek.dat, or reinstall the game.",
         "Файла ru_vek.dat больше нет.\nФайла ru_vek.dat.bak нет.\nЦелой копии ru_vek.dat здесь не осталось, "
         "поэтому верните свою копию ru_vek.dat или переустановите игру."},
    };
    for (const on_disk& c : table)
        for (bool russian : {false, true}) {
            disk_after after;
            after.archive = c.archive;
            after.backup = c.backup;
            const std::string said = disk_text(patch_window(russian), after, input, c.way);
            EXPECT_EQ(said, with_linked_names(russian ? c.russian : c.english));
        }
}

// A figure switches its unit at 1000 and shows no ".0".
TEST(texts_that_are_so, sizes_as_a_player_reads_them)
{
    const window english{}, russian = russian_window();
    struct sized {
        std::int64_t bytes;
        const char *english, *russian;
    };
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

// Causes that the suite cannot bring about on every system, told whole: a
// ru.png held open, an archive past what the 32-bit patcher holds, and a
// folder longer than a line, broken after a separator and never at a space.
TEST(texts_that_are_so, causes_named_as_they_are)
{
    game_folder game = locate_game("/games/");
    finding picture_held;
    picture_held.cause = cause::unreadable;
    picture_held.name = "ru.png";
    EXPECT_EQ(
        cause_text(patch_window(false), picture_held, game),
        "ru.png cannot be read. Another program may be holding it open, most likely the image editor you "
        "made it in, or the disk may be failing. Close that program, then start run_archive_patcher "
        "again.");
    EXPECT_EQ(cause_text(patch_window(true), picture_held, game),
              "Не удаётся прочитать ru.png. Возможно, его держит открытым другая программа — скорее всего, "
              "графический редактор, в котором вы его делали, — или же диск неисправен. Закройте эту "
              "программу и запустите run_archive_patcher снова.");

    std::string folder = "/games";
    while (folder.size() < 200)
        folder += "/Some long folder name";
    game = locate_game(folder + "/");
    finding no_backup;
    no_backup.cause = cause::no_backup;
    const std::string said = wrap(cause_text(patch_window(false), no_backup, game));
    const std::string head =
        "There is no ru_vek.dat.bak in this folder, so there is nothing to put back:\n  ";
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
        player::SetUp();
        unpack(game);
    }

    // Runs program with answers in both languages and expects a refusal or
    // a cancel that said exactly english or russian and changed nothing.
    void expect_said_and_unchanged(const std::string& program, const std::string& answers,
                                   const std::string& english, const std::string& russian)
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
            EXPECT_TRUE(is_wrapped(with_names(russian_window ? russian : english, program), r.output));
            expect_answer_room(r.output);
        }
    }

    // A question's last line leaves a column for the digit typed after it.
    static void expect_answer_room(const std::string& output)
    {
        for (std::size_t at = 0; at < output.size();) {
            const std::size_t end = std::min(output.find('\n', at), output.size());
            std::string line = output.substr(at, end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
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
    const archive own = make_archive({{"STG_Player01.png", png_header(64, 64)}});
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

// A backup of 0 bytes is said to be empty, not warned about as what may be
// the only original; a patched archive with no backup is named as such.
TEST_F(texts_that_are_so_runs, question_says_what_the_backup_will_be)
{
    lay_sample(game, *this);
    write_bytes(game / "ru_vek.dat.bak", {});
    const std::string english_start =
        "This adds ru.png to ru_vek.dat, and the game then shows it in place of STG_Player01.png. First a "
        "copy of ru_vek.dat as it is now is saved as ru_vek.dat.bak.";
    const std::string english_end =
        "\nClose the game before you go on.\nType 1 and press Enter to patch; press "
        "Enter alone to cancel: \nCancelled. Nothing was changed.\n";
    const std::string russian_start =
        "Программа добавит ru.png в ru_vek.dat, и игра будет показывать его вместо STG_Player01.png. Перед "
        "этим копия ru_vek.dat в нынешнем виде будет сохранена как ru_vek.dat.bak.";
    const std::string russian_end =
        "\nПрежде чем продолжить, закройте игру.\nЧтобы начать, введите 1 и нажмите Enter; чтобы отменить, "
        "просто нажмите Enter: \nОтменено. Ничего не изменено.\n";
    expect_said_and_unchanged(
        run_program, "\r\n",
        english_start +
            " The ru_vek.dat.bak that is here now is empty (0 bytes), and that copy takes "
            "its place." +
            english_end,
        russian_start +
            " Лежащий здесь ru_vek.dat.bak пустой (0 байт), и его место займёт "
            "эта копия." +
            russian_end);

    fs::remove(game / "ru_vek.dat.bak");
    write_bytes(game / "ru_vek.dat", patched(original.content, name_at, replacement));
    expect_said_and_unchanged(
        run_program, "\r\n",
        english_start +
            "\nNote: ru_vek.dat looks as if it had been patched before: its entry for STG_Player01.png "
            "points "
            "at the very end of the archive, where a patch adds its picture, and there is no ru_vek.dat.bak "
            "here. If so, the ru_vek.dat.bak made now holds the patched archive, not the game's original. If "
            "you have a copy of the original ru_vek.dat elsewhere, keep it." +
            english_end,
        russian_start +
            "\nВнимание: похоже, ru_vek.dat уже изменяли: его запись о STG_Player01.png указывает на самый "
            "конец архива, куда добавляется картинка, а ru_vek.dat.bak здесь нет. Если это так, новый "
            "ru_vek.dat.bak будет копией уже изменённого архива, а не оригинала игры. Если у вас где-то есть "
            "копия оригинального ru_vek.dat, сохраните её." +
            russian_end);
}

// An empty archive is said to be empty, and restore_archive is pointed to
// only for a whole backup; restore itself, beside a damaged or missing
// archive, does not tell the player to keep it.
TEST_F(texts_that_are_so_runs, refusals_point_only_to_what_helps)
{
    const std::string nothing_english = "\nNothing was changed.\n",
                      nothing_russian = "\nНичего не изменено.\n";
    lay_out(game, {}, replacement);
    expect_said_and_unchanged(
        run_program, "1\r\n",
        "ru_vek.dat is empty (0 bytes): the game's archive is gone from it. Put back your "
        "own copy of ru_vek.dat, or reinstall the game." +
            nothing_english,
        "Файл ru_vek.dat пустой (0 байт): архива игры в нём больше нет. Верните свою копию "
        "ru_vek.dat или переустановите игру." +
            nothing_russian);

    bytes cut = patched(original.content, name_at, replacement);
    cut.resize(cut.size() - 5);
    write_bytes(game / "ru_vek.dat", cut);
    write_bytes(game / "ru_vek.dat.bak", {});
    const std::string cut_english =
        "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png "
        "points past its end. An earlier run may have been stopped part way.\n";
    const std::string cut_russian = "Файл ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png "
                                    "указывает за его конец. Возможно, прошлый запуск прервали на полпути.\n";
    expect_said_and_unchanged(
        run_program, "1\r\n",
        cut_english +
            "ru_vek.dat.bak here is not a whole game archive either, so it cannot be put "
            "back. Put back your own copy of ru_vek.dat, or reinstall the game." +
            nothing_english,
        cut_russian +
            "Лежащий здесь ru_vek.dat.bak — тоже не целый архив игры, поэтому вернуть его "
            "нельзя. Верните свою копию ru_vek.dat или переустановите игру." +
            nothing_russian);

    const std::string empty_english =
        "ru_vek.dat.bak is not a whole game archive, so it is not put back: it is empty (0 bytes).\n";
    const std::string empty_russian =
        "ru_vek.dat.bak — не целый архив игры, поэтому возвращать его нельзя: он пустой (0 байт).\n";
    expect_said_and_unchanged(
        restore_program, "1\r\n",
        empty_english +
            "ru_vek.dat is damaged too. Put back your own copy of ru_vek.dat, or reinstall "
            "the game." +
            nothing_english,
        empty_russian +
            "ru_vek.dat тоже повреждён. Верните свою копию ru_vek.dat или переустановите "
            "игру." +
            nothing_russian);
    fs::remove(game / "ru_vek.dat");
    expect_said_and_unchanged(
        restore_program, "1\r\n",
        empty_english +
            "There is no ru_vek.dat here either. Put back your own copy of ru_vek.dat, or "
            "reinstall the game." +
            nothing_english,
        empty_russian +
            "Файла ru_vek.dat здесь тоже нет. Верните свою копию ru_vek.dat или "
            "переустановите игру." +
            nothing_russian);
}

// A patcher that ended part way is followed by the temporaries it left.
TEST_F(texts_that_are_so_runs, a_temporary_left_behind_is_named)
{
    fs::remove(game / patcher_program);
    fs::copy_file(STAND_IN_PROGRAM, game / patcher_program);
    lay_sample(game, *this);
    for (bool russian : {false, true}) {
        write_bytes(game / "ru_vek.dat.tmp", bytes(700, 'x'));
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(
            says(r, russian ? "В папке остался ru_vek.dat.tmp (700 байт); следующий запуск его уберёт."
                            : "ru_vek.dat.tmp (700 bytes) was left in the folder; the next run clears it."))
            << r.output;
        EXPECT_FALSE(says(r, "ru_vek.dat.bak.tmp")) << r.output;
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
    expect_said_and_unchanged(
        run_program, "1\r\n",
        "This adds ru.png to ru_vek.dat, and the game then shows it in place of STG_Player01.png. First a "
        "copy "
        "of ru_vek.dat as it is now is saved as ru_vek.dat.bak.\nClose the game before you go on.\nType 1 "
        "and "
        "press Enter to patch; press Enter alone to cancel: \nPatching ru_vek.dat. A large archive can take "
        "a "
        "minute; keep this window open until it says that it is done.\n{patcher} could not be started: "
        "another program holds the file open, perhaps an antivirus checking it. Wait a moment, then start "
        "{self} again.\nNothing was changed.\n",
        "Программа добавит ru.png в ru_vek.dat, и игра будет показывать его вместо STG_Player01.png. Перед "
        "этим копия ru_vek.dat в нынешнем виде будет сохранена как ru_vek.dat.bak.\nПрежде чем продолжить, "
        "закройте игру.\nЧтобы начать, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "
        "\nИдёт замена картинки в ru_vek.dat. С большим архивом это может занять минуту; не закрывайте окно, "
        "пока не появится сообщение о завершении.\nНе удалось запустить {patcher}: файл держит открытым "
        "другая программа — возможно, антивирус его проверяет. Подождите немного и запустите {self} "
        "снова.\nНичего не изменено.\n");
    close(writer);
}

// The game opening its archive during the question is said to be so, and
// what the window does then: it reads the files again and names the game.
TEST_F(texts_that_are_so_runs, a_game_opened_during_the_question_is_told_whole)
{
    if (!windows)
        GTEST_SKIP() << "Linux lets a program write a file that another holds open";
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
            game_running = std::make_unique<held_file>(game, "ru_vek.dat");
            ASSERT_TRUE(game_running->holding());
        };
        const run_result r = run_window(h);
        game_running.reset();
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        const std::string expected =
            russian
                ? "Программа добавит ru.png в ru_vek.dat, и игра будет показывать его вместо "
                  "STG_Player01.png. "
                  "Перед этим копия ru_vek.dat в нынешнем виде будет сохранена как ru_vek.dat.bak.\nПрежде "
                  "чем продолжить, закройте игру.\nЧтобы начать, введите 1 и нажмите Enter; чтобы отменить, "
                  "просто нажмите Enter: \nПока на экране был вопрос, файлы изменились или их открыла другая "
                  "программа, например игра. Перед тем как что-либо делать, они будут прочитаны заново.\n" +
                      held_russian + "\nНичего не изменено.\n"
                : "This adds ru.png to ru_vek.dat, and the game then shows it in place of STG_Player01.png. "
                  "First a copy of ru_vek.dat as it is now is saved as ru_vek.dat.bak.\nClose the game "
                  "before "
                  "you go on.\nType 1 and press Enter to patch; press Enter alone to cancel: \nWhile the "
                  "question was on screen, the files changed or another program, such as the game, opened "
                  "them. They are read again before anything is done.\n" +
                      held_english + "\nNothing was changed.\n";
        EXPECT_TRUE(is_wrapped(with_names(expected, run_program), r.output));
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
        const std::string tail =
            russian
                ? "Не удалось вернуть ru_vek.dat.bak на место ru_vek.dat: пока записывалась копия, на диске "
                  "закончилось место, поэтому ru_vek.dat остался прежним. Освободите место на диске и "
                  "запустите {self} снова.\nНичего не изменено.\n"
                : "Could not put ru_vek.dat.bak back in place of ru_vek.dat: the disk filled up while the "
                  "copy was written, so ru_vek.dat is as it was. Free up space on this disk, then start "
                  "{self} again.\nNothing was changed.\n";
        const std::size_t at = r.output.find(russian ? "Не удалось вернуть" : "Could not put");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_TRUE(is_wrapped(with_names(tail, restore_program), r.output.substr(at)));
        fs::remove(folder / "filler");
    }
}

// A patcher stopped by Ctrl+C is told as stopped, not by its code alone.
TEST_F(texts_that_are_so_runs, a_patcher_stopped_by_ctrl_c_is_said_to_be)
{
    if (!windows)
        GTEST_SKIP() << "on Linux Ctrl+C ends the patcher by a signal, which is named as such";
    fs::remove(game / patcher_program);
    fs::copy_file(STAND_IN_PROGRAM, game / patcher_program);
    lay_sample(game, *this);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_EXIT_CODE", "0xC000013A"}};
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        const std::string tail =
            russian
                ? "{patcher} завершился нештатно (остановлен нажатием Ctrl+C).\nru_vek.dat такой же, каким "
                  "был "
                  "до запуска.\nФайла ru_vek.dat.bak нет.\nВозвращать ничего не нужно. Запустите {run} ещё "
                  "раз; если это повторится, оставьте файлы как есть.\n"
                : "{patcher} did not finish normally (stopped by Ctrl+C).\nru_vek.dat is as it was before "
                  "this run.\nThere is no ru_vek.dat.bak.\nNothing needs to be put back. Start {run} again; "
                  "if this happens again, leave the files as they are.\n";
        const std::size_t at = r.output.find(patcher_program + (russian ? " завершился" : " did not"));
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_TRUE(is_wrapped(with_names(tail, run_program), r.output.substr(at)));
    }
}

} // namespace
