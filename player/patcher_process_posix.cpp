// The POSIX side of patcher_process.hpp.
#include "patcher_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child as a descriptor that poll wakes on once it ends; -1 where the
// kernel has none (before 5.3) or refuses one, as a sandbox may.
int process_descriptor(pid_t child)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, child, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    static_cast<void>(child);
    return -1;
#endif
}

// Shows the seconds on the line until the child ends, woken by its end
// rather than by a clock, and counted from start so that they keep time
// however late poll returns. False where the kernel gives no descriptor or
// poll fails, leaving seconds where the line got to.
bool seconds_until_end(status_line& line, const window& w, pid_t child,
                       std::string (*each_second)(const window& w, unsigned seconds), unsigned* seconds)
{
    const int fd = process_descriptor(child);
    if (fd < 0)
        return false;
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    bool ended = false;
    for (;;) {
        const clock::duration left = start + std::chrono::seconds(*seconds + 1) - clock::now();
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd ending{fd, POLLIN, 0};
        const int got = poll(&ending, 1, wait > 0 ? static_cast<int>(wait) : 0);
        if (got > 0) {
            ended = true;
            break;
        }
        if (got < 0 && errno != EINTR)
            break;
        if (clock::now() >= start + std::chrono::seconds(*seconds + 1))
            show_on_line(line, each_second(w, ++*seconds));
    }
    close(fd);
    return ended;
}

// Waits for the child, with the seconds line on a terminal. Interruptions
// from the terminal reach the patcher, which decides when it may stop; this
// window lives on to check what it left. Where the kernel cannot wake the
// window at the child's end, it looks every tenth of a second.
int wait_for(const window& w, pid_t child, std::string (*each_second)(const window& w, unsigned seconds))
{
    status_line line{&w};
    unsigned seconds = 0, ticks = 0;
    const bool ended = w.console && seconds_until_end(line, w, child, each_second, &seconds);
    const bool look = w.console && !ended;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(child, &status, look ? WNOHANG : 0);
        if (got == child)
            break;
        if (got < 0 && errno != EINTR) {
            end_line(line);
            return -1;
        }
        if (got == 0) {
            const timespec tenth{0, 100000000};
            nanosleep(&tenth, nullptr);
            if (++ticks % 10 == 0)
                show_on_line(line, each_second(w, ++seconds));
        }
    }
    end_line(line);
    return status;
}

// The errno that the child sent before it gave up, or 0 once its exec
// closed the pipe.
int exec_error(int from)
{
    int error = 0;
    for (;;) {
        const ssize_t got = read(from, &error, sizeof error);
        if (got == static_cast<ssize_t>(sizeof error))
            return error;
        if (got >= 0 || errno != EINTR)
            return 0;
    }
}

// The C library's words for an error are English whatever the locale, as
// this program sets none: a Russian window gives the number alone.
void not_started(int error, const path_string& program, bool russian, patcher_end* end)
{
    if (error == ENOENT && access(program.c_str(), F_OK) != 0)
        end->failure = start_failure::missing;
    else if (error == EACCES || error == EPERM)
        end->failure = start_failure::not_allowed;
    else if (error == ENOEXEC)
        end->failure = start_failure::damaged;
    else if (error == ETXTBSY)
        end->failure = start_failure::held;
    else
        end->failure = start_failure::other;
    if (end->failure == start_failure::other) {
        end->start_code = static_cast<std::uint32_t>(error);
        end->start_error = russian ? "" : std::strerror(error);
    }
}

} // namespace

patcher_end run_and_wait(const window& w, const path_string& folder, const path_string& program,
                         const folder_lock& lock,
                         std::string (*each_second)(const window& w, unsigned seconds))
{
    patcher_end end;
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // The child tells through this pipe why it could not run the patcher;
    // a successful exec closes it unwritten.
    int told[2] = {-1, -1};
    if (pipe2(told, O_CLOEXEC) != 0) {
        not_started(errno, program, w.russian, &end);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        return end;
    }
    const pid_t child = fork();
    const int fork_error = errno;
    if (child == 0) {
        close(told[0]);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        if (lock.hand_on_at_exec() && chdir(folder.c_str()) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        const int error = errno;
        if (write(told[1], &error, sizeof error) != sizeof error)
            _exit(126);
        _exit(127);
    }
    close(told[1]);
    const int error = child < 0 ? fork_error : exec_error(told[0]);
    close(told[0]);
    if (child < 0 || error != 0) {
        if (child > 0)
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        not_started(error, program, w.russian, &end);
    } else {
        const int status = wait_for(w, child, each_second);
        end.started = true;
        end.exited = status >= 0 && WIFEXITED(status);
        end.code = static_cast<std::uint32_t>(end.exited                           ? WEXITSTATUS(status)
                                              : status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status)
                                                                                   : 0);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return end;
}
