// What the player's programs' suites share: the programs' names, a game
// folder to copy them into, and the ways of starting them (answers typed up
// front, a window left waiting at its question, an account without rights,
// a file held open as the game holds it). Each case copies the programs into
// a game folder, with the patcher, a stand-in for it or neither, and starts
// them from another folder, as Explorer does. Natively against the Linux
// builds; with PLAYER_WINDOWS, the .exe files under wine.
#pragma once

#include "harness.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

using names = std::vector<std::string>;

constexpr bool windows = PLAYER_WINDOWS != 0;
inline const std::string exe = windows ? ".exe" : "";
inline const std::string run_program = "run_archive_patcher" + exe;
inline const std::string restore_program = "restore_archive" + exe;
inline const std::string patcher_program = "archive_patcher" + exe;

// Text with each run of spaces and line ends made one space, so that a
// phrase is found wherever the window wrapped it; a row's "\u00a0", which
// the window writes as a space, is one too.
std::string one_line(const std::string& text);

// Whether the program said text, wherever it wrapped it.
bool says(const run_result& r, const std::string& text);

// ---- Which message the window said --------------------------------------------
//
// A test of a behaviour checks which message the window chose and its
// fill-ins, not the prose again: the rows of player/texts.def are rendered
// here as the program renders them, in the language the run was started in
// (how::russian), with the programs' names as they are shipped (.exe under
// wine) and {self} the program that ran. So
//
//     EXPECT_TRUE(says(r, message::held)) << r.output;
//     EXPECT_TRUE(says(r, message::unreadable, {{"name", "ru_vek.dat.bak"}})) << r.output;
//     EXPECT_TRUE(says(r, message::backup_too_large, {size_fill("size", length)})) << r.output;
//     EXPECT_TRUE(is_wrapped(text_of(r, {{message::no_picture, {}}, {message::nothing_changed, {}}}),
//                            r.output)); // the whole output, wrapped as the window wraps it
//
// The fill-ins are typed as the checks give them (texts.hpp: a text, a size,
// a count with its noun, a folder) and said in the run's language. Where the
// systems have rows of their own, system_row picks the one the programs
// under test pick. A few whole texts stay golden prose where the wording
// itself is the point (the two-patch question, the size question).

// The row the programs under test use where each system has its own: the
// .exe files' under wine, whatever the system this test runs on.
constexpr message system_row(message for_windows, message elsewhere)
{
    return windows ? for_windows : elsewhere;
}

// Message m as the program of r says it, filled with fills, unwrapped.
std::string text_of(const run_result& r, message m, const fill_ins& fills = {});
// The paragraphs as the program of r says them one after another, each
// ending its line, as a whole output is: to compare with is_wrapped.
std::string text_of(const run_result& r, const paragraphs& text);
// Whether the program of r said message m with these fill-ins, wherever it
// wrapped it (the spaces and line ends of both made one, as says does).
bool says(const run_result& r, message m, const fill_ins& fills = {});
// The {key}s of a row, each once, in the order they first stand.
std::vector<std::string> keys_of(std::string_view text);

// Whether the program of r said message m with these fill-ins and anything
// at all for each {key} not among them: for a message that must not be said
// whatever it is said of, and for one whose figures a test cannot know.
bool says_any(const run_result& r, message m, const fill_ins& fills = {});
// The output of r from the line where the paragraph starts, as the window
// wraps it; empty where it does not stand there.
std::string output_from(const run_result& r, const paragraph& p);

// The words of message m as the program of r says them, up to its first
// fill-in other than the programs' names: what a status line starts with
// whatever its figures.
std::string lead_of(const run_result& r, message m);

// Whether the output is text, wrapped: each line end of text is one of the
// output, which may break a line only where text has a space and go on
// after some indentation. Windows' CR LF counts as a line end; a
// "\u00a0" of text is a space of the output that is never broken.
testing::AssertionResult is_wrapped(const std::string& text, const std::string& output);

std::string replaced(std::string text, const std::string& key, const std::string& value);

// A text of the tables with the programs' file names filled in; {self} is
// the one that speaks.
std::string with_names(std::string text, const std::string& self);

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
    ~player_account();

  private:
    player_account();
    fs::path home_;
    bool ready_ = false;
    std::string why_not_;
};

// How a running game holds its archive: reading it and sharing only reading
// (under wine; natively that cannot stop a run, nor needs to), or open for
// writing as well, sharing reading, writing and deletion under wine, where
// the game writes into the file as it lets it go.
enum class game_hold { reading, writing };

// A file held open as a running game holds its archive, until this is
// destroyed: under wine by hold_open.exe, natively by a descriptor of the
// test's own, open for reading and writing.
class held_file {
  public:
    held_file(const fs::path& folder, const char* name, game_hold how = game_hold::reading)
    {
        if (!windows) {
            native_ = open((folder / name).c_str(), how == game_hold::writing ? O_RDWR : O_RDONLY);
            holding_ = native_ >= 0;
            return;
        }
        if (pipe(input_) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> words = launcher_words();
        words.insert(words.end(), {HOLD_OPEN_PROGRAM, name, how == game_hold::writing ? "write" : "read"});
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
        if (native_ >= 0)
            close(native_);
        if (!holder_)
            return;
        close(input_[1]);
        holder_->wait();
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    bool holding() const { return holding_; }

  private:
    int input_[2] = {-1, -1};
    int native_ = -1;
    std::unique_ptr<child_process> holder_;
    bool holding_ = false;
};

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
std::unique_ptr<folder_name> wine_drive(const fs::path& folder);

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

std::string first_line(const std::string& text);

// Wine's %TEMP% as a folder of this machine.
fs::path wine_temp();

bytes png_header(std::uint32_t width, std::uint32_t height);

enum class with { patcher, stand_in, nothing };

// r, with how its program was started, for text_of and says.
inline run_result spoken(run_result r, const how& h, const std::string& program)
{
    r.russian = h.russian;
    r.program = program;
    return r;
}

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
            return spoken(waiting->answer(h.answers), h, program);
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
        return spoken(r, h, program);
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

void lay_sample(const fs::path& f, const sample_folder& s);

void make_sparse(const fs::path& path, const bytes& head, std::uintmax_t size);

inline constexpr std::int64_t mib = std::int64_t{1} << 20;

// The window's refusal of a disk without room, whole: a run that needs
// needed bytes, the margin of 1 MiB among them, where available are free.
paragraphs no_room(std::uintmax_t needed, std::uintmax_t available);

// Bytes without a pattern, the same in every run.
bytes noise(std::size_t n, std::uint32_t seed);

// The window with its standard streams on a terminal of its own (a
// pseudo-terminal), or on pipes, as a script starts it; the answers are
// typed into either, with the language and the variables of h. All it
// writes is read as it comes, so that it never waits for room to write.
run_result on_streams(const fs::path& folder, const std::string& program, const how& h, bool terminal,
                      const fs::path& current, const fs::path& temp);

// How often the output holds text.
std::size_t count_of(const std::string& output, const std::string& text);
