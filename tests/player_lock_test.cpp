// One window at a time in a game folder: a second one of either program is
// refused while the first waits or its patcher runs, the lock holds the
// folder by every name it has and from every network namespace, and a
// killed window leaves it free.
#include "player_harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- Two windows in one folder ---------------------------------------------

// The whole text of a window refused for another that holds its folder.
const paragraphs refused_for_another_window = {{message::another_window, {}}, {message::nothing_changed, {}}};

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
                EXPECT_TRUE(is_wrapped(text_of(r, refused_for_another_window), r.output));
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

// ---- The folder lock ----------------------------------------------------------

// Whether a program may be started in a network namespace of its own, as a
// sandboxed launcher starts one (unshare -n); *why tells why not.
bool network_namespaces(std::string* why)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        *why = "no child process could try unshare(CLONE_NEWNET)";
        return false;
    }
    if (WEXITSTATUS(status) == 0)
        return true;
    *why = std::string("unshare(CLONE_NEWNET) is refused here (") + std::strerror(WEXITSTATUS(status)) +
           "; it needs root)";
    return false;
}

// Set in a run's child: the program runs in a network namespace of its own,
// where the abstract socket names of this one are not seen.
void in_own_network()
{
    if (unshare(CLONE_NEWNET) != 0)
        _exit(126);
}

// A way a second window reaches a folder that a first one holds: through
// another of its names, or from another network namespace.
struct way_in {
    std::string what;
    std::unique_ptr<folder_name> name; // null: the folder's own path
    std::function<void()> limits;
};

// A window at its question through one way in refuses a second of either
// program through the other, and goes on as if alone: each way round, in
// each language.
class second_window : public player {
  protected:
    void is_refused(const way_in& other)
    {
        for (bool other_first : {false, true}) {
            const bool russian = other_first;
            SCOPED_TRACE(other.what + (other_first ? ", the first window so" : ", the second so"));
            put_sample(game);
            fs::remove(game / "ru_vek.dat.bak");
            const fs::path other_folder = other.name ? other.name->name() : game;
            how first, second;
            first.russian = second.russian = russian;
            (other_first ? first : second).limits = other.limits;
            const auto waiting = start_waiting(other_first ? other_folder : game, run_program, first);
            ASSERT_TRUE(
                waiting->has_said(russian ? "просто нажмите Enter: " : "press Enter alone to cancel: "));
            const std::vector<std::string> before = snapshot(game);
            second.answers = "1\r\n";
            for (const std::string& program : {run_program, restore_program}) {
                const run_result r = start(other_first ? game : other_folder, program, second);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(is_wrapped(text_of(r, refused_for_another_window), r.output));
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            }
            const run_result r = waiting->answer("1\r\n");
            EXPECT_EQ(exit_code(r), 0) << r.output;
            expect_patched(game, original.content, replacement);
        }
    }
};

// Every name of a folder gives the same lock.
TEST_F(second_window, through_another_name_of_the_folder_is_refused)
{
    unpack(game);
    std::vector<way_in> others;
    others.push_back({"a linked folder",
                      std::make_unique<folder_name>(dir / "Linked folder", game, dir / "Linked folder"),
                      {}});
    if (windows)
        others.push_back({"another drive letter", wine_drive(game), {}});
    for (const way_in& other : others)
        is_refused(other);
}

// A window that a sandbox starts in a network namespace of its own sees the
// lock of one started outside, and the other way round: abstract socket
// names are of one namespace, a lock on the folder's inode is not.
TEST_F(second_window, in_another_network_namespace_is_refused)
{
    std::string why;
    if (!network_namespaces(&why))
        GTEST_SKIP() << why;
    unpack(game);
    is_refused({"in a network namespace of its own", nullptr, in_own_network});
}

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
                    text_of(r, {{message::not_lockable_windows, {}}, {message::nothing_changed, {}}}),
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
            EXPECT_TRUE(is_wrapped(text_of(r, refused_for_another_window), r.output));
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
// folder locked until that patcher ends: a second window started at once,
// beside it or in a network namespace of its own, is refused and starts no
// patcher of its own. Then the folder is free again.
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
    std::string why;
    const bool namespaces = network_namespaces(&why);
    for (bool own_network : {false, true}) {
        if (own_network && !namespaces)
            continue;
        h.limits = own_network ? in_own_network : std::function<void()>();
        for (const std::string& second : {run_program, restore_program}) {
            h.russian = second == restore_program;
            SCOPED_TRACE(second + (own_network ? ", in a network namespace of its own" : ""));
            const run_result r = start(game, second, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, refused_for_another_window), r.output));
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
    how again;
    again.answers = "1\r\n";
    run_result r{};
    ASSERT_TRUE(wait_until([&] {
        r = run_window(again);
        return !says(r, message::another_window);
    })) << r.output;
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
    if (!namespaces)
        GTEST_SKIP() << "the rest ran; the second windows in a network namespace of their own did not: "
                     << why;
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
            EXPECT_TRUE(is_wrapped(text_of(r, {{message::not_lockable, {}}, {message::nothing_changed, {}}}),
                                   r.output));
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        }
    }
}

} // namespace
