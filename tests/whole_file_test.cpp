// The whole-file module on its own, natively and as a Windows program under
// wine: a file is replaced only by a whole new one or by a second name of
// another, a failure leaves it and no temporary name, and the new file keeps
// what the old one was marked with.
#include "chunks.hpp"
#include "whole_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

class whole_file : public testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("whole_file_test.") + test->name());
        clear_out();
        fs::create_directories(dir);
    }

    void TearDown() override { clear_out(); }

    // Windows removes no read-only file, so each is made writable first.
    void clear_out() const
    {
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(dir, ignored))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    path_string at(const char* name) const
    {
        return in_folder(dir.native() + fs::path::preferred_separator, name);
    }

    static void write(const path_string& path, const std::string& content)
    {
        std::ofstream(fs::path(path), std::ios::binary) << content;
    }

    static std::string read(const path_string& path)
    {
        std::ifstream in(fs::path(path), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    bool replace(const char* temporary, const char* target, const std::string& content, bool like_target)
    {
        staged_file file;
        return stage_file(file, at(temporary), at(target), like_target) &&
               write_staged(file, reinterpret_cast<const unsigned char*>(content.data()), content.size()) &&
               put_in_place(file);
    }
};

TEST_F(whole_file, replaces_the_target_and_leaves_no_temporary_file)
{
    write(at("target"), "old");
    ASSERT_TRUE(replace("target.tmp", "target", "new content", true));
    EXPECT_EQ(read(at("target")), "new content");
    EXPECT_FALSE(fs::exists(fs::path(at("target.tmp"))));
    ASSERT_TRUE(replace("target.tmp", "made", "", false)) << "an empty file to a new name";
    EXPECT_EQ(fs::file_size(fs::path(at("made"))), 0u);
}

// A staged file that is never put in place leaves the target as it was and
// takes its temporary name with it.
TEST_F(whole_file, a_file_not_put_in_place_is_removed)
{
    write(at("target"), "old");
    {
        staged_file file;
        ASSERT_TRUE(stage_file(file, at("target.tmp"), at("target"), true));
        ASSERT_TRUE(write_staged(file, reinterpret_cast<const unsigned char*>("half"), 4));
    }
    EXPECT_EQ(read(at("target")), "old");
    EXPECT_FALSE(fs::exists(fs::path(at("target.tmp"))));
}

// A leftover under the temporary name is cleared, a read-only one too, and
// never written through; a folder there is refused and left alone.
TEST_F(whole_file, clears_what_it_may_and_refuses_a_folder)
{
    write(at("target"), "old");
    write(at("target.tmp"), "left by a run that was killed");
    fs::permissions(fs::path(at("target.tmp")),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef _WIN32
    SetFileAttributesW(at("target.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
#endif
    EXPECT_EQ(look_at_temporary(at("target.tmp")), temporary_name::clearable);
    ASSERT_TRUE(replace("target.tmp", "target", "new", true));
    EXPECT_EQ(read(at("target")), "new");

    fs::create_directory(fs::path(at("target.tmp")));
    EXPECT_EQ(look_at_temporary(at("target.tmp")), temporary_name::folder);
    EXPECT_FALSE(replace("target.tmp", "target", "newer", true));
    EXPECT_EQ(read(at("target")), "new");
    EXPECT_TRUE(fs::is_directory(fs::path(at("target.tmp"))));
    EXPECT_EQ(look_at_temporary(at("nothing.tmp")), temporary_name::free);
}

TEST_F(whole_file, inputs_are_regular_files_only)
{
    write(at("input"), "bytes");
    owned_file f = open_input(at("input"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(close_read(f));
    bool missing = false;
    EXPECT_FALSE(open_input(at("nothing"), &missing));
    EXPECT_TRUE(missing);
    fs::create_directory(fs::path(at("folder")));
    EXPECT_FALSE(open_input(at("folder"), &missing));
    EXPECT_FALSE(missing);
}

// A file marked read-only is not replaced, whoever runs the program.
TEST_F(whole_file, a_read_only_file_may_not_be_replaced)
{
    write(at("target"), "old");
    EXPECT_EQ(may_replace(at("target")), replace_access::allowed);
#ifdef _WIN32
    SetFileAttributesW(at("target").c_str(), FILE_ATTRIBUTE_READONLY);
#else
    fs::permissions(fs::path(at("target")),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
    EXPECT_EQ(may_replace(at("target")), replace_access::read_only);
}

// A second name of a file, put in place of the target, is that very file; a
// leftover under the temporary name is cleared first, and a link never put
// in place takes its name with it and leaves the file alone.
TEST_F(whole_file, a_link_put_in_place_is_the_file_itself)
{
    write(at("archive"), "old archive");
    write(at("backup"), "older backup");
    write(at("backup.tmp"), "left by a run that was killed");
    {
        staged_file link;
        ASSERT_EQ(stage_link(link, at("archive"), at("backup.tmp"), at("backup")), link_result::made);
    }
    EXPECT_FALSE(fs::exists(fs::path(at("backup.tmp"))));
    EXPECT_EQ(read(at("archive")), "old archive");
    EXPECT_EQ(read(at("backup")), "older backup");

    staged_file link;
    ASSERT_EQ(stage_link(link, at("archive"), at("backup.tmp"), at("backup")), link_result::made);
    file_state linked, archive;
    ASSERT_TRUE(state_of(at("backup.tmp"), &linked));
    ASSERT_TRUE(state_of(at("archive"), &archive));
    EXPECT_EQ(linked.index, archive.index);
    EXPECT_EQ(linked.names, 2u);
    EXPECT_FALSE(finish_staged(link)) << "a link has no stream to flush";
    ASSERT_TRUE(move_staged(link));
    EXPECT_EQ(read(at("backup")), "old archive");
    EXPECT_FALSE(fs::exists(fs::path(at("backup.tmp"))));
    EXPECT_EQ(stage_link(link, at("nothing"), at("backup.tmp"), at("backup")), link_result::failed);
}

// A link that cannot serve becomes a new file under its own name, and
// writing that file never writes into the file the link named.
TEST_F(whole_file, a_link_restaged_as_a_file_leaves_the_linked_file_alone)
{
    write(at("archive"), "old archive");
    staged_file backup;
    ASSERT_EQ(stage_link(backup, at("archive"), at("backup.tmp"), at("backup")), link_result::made);
    ASSERT_TRUE(restage_link_as_file(backup));
    ASSERT_TRUE(write_staged(backup, reinterpret_cast<const unsigned char*>("a copy"), 6));
    ASSERT_TRUE(put_in_place(backup));
    EXPECT_EQ(read(at("backup")), "a copy");
    EXPECT_EQ(read(at("archive")), "old archive");
    file_state archive;
    ASSERT_TRUE(state_of(at("archive"), &archive));
    EXPECT_EQ(archive.names, 1u);
}

// A call that a staged file's life does not allow where it stands is a fault
// of the program: a debug build stops at it and names it; a release build
// fails the call, and the target stays as it was with no temporary left.
TEST_F(whole_file, a_call_in_the_wrong_stage_stops_a_debug_build_and_fails_in_a_release_one)
{
    static const unsigned char byte = 'x';
    const struct {
        const char* said;
        bool finished_first;
        bool (*call)(staged_file&, const path_string&);
    } misuses[] = {
        {"stage_file called on a file that is writing", false,
         [](staged_file& f, const path_string& other) { return stage_file(f, other, other, false); }},
        {"move_staged called on a file that is writing", false,
         [](staged_file& f, const path_string&) { return move_staged(f); }},
        {"write_staged called on a file that is finished", true,
         [](staged_file& f, const path_string&) { return write_staged(f, &byte, 1); }},
        {"restage_link_as_file called on a file that is writing", false,
         [](staged_file& f, const path_string&) { return restage_link_as_file(f); }},
    };
    for (const auto& misuse : misuses) {
        SCOPED_TRACE(misuse.said);
        write(at("target"), "old");
        {
            staged_file file;
            ASSERT_TRUE(stage_file(file, at("target.tmp"), at("target"), true));
            ASSERT_TRUE(write_staged(file, &byte, 1));
            if (misuse.finished_first) {
                ASSERT_TRUE(finish_staged(file));
            }
#ifdef NDEBUG
            EXPECT_FALSE(misuse.call(file, at("other.tmp")));
#else
            EXPECT_DEATH(misuse.call(file, at("other.tmp")), misuse.said);
#endif
        }
        EXPECT_EQ(read(at("target")), "old");
        EXPECT_FALSE(fs::exists(fs::path(at("target.tmp"))));
        EXPECT_FALSE(fs::exists(fs::path(at("other.tmp"))));
    }
}

// The new file's bytes copied from another file at any position, a few
// written over on their own and read back, and what is open told as what
// stands under its name.
TEST_F(whole_file, copies_writes_at_and_reads_back)
{
    std::string source(3 * 1024 * 1024 + 5, 'a');
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>(i * 7 % 251);
    write(at("source"), source);
    owned_file from = open_input(at("source"));
    ASSERT_TRUE(from);
    file_state open_state, named;
    ASSERT_TRUE(state_of(from.get(), &open_state));
    ASSERT_TRUE(state_of(at("source"), &named));
    EXPECT_EQ(open_state.length, static_cast<std::int64_t>(source.size()));
    EXPECT_TRUE(open_state.index == named.index && open_state.volume == named.volume &&
                open_state.written == named.written);

    staged_file file;
    ASSERT_TRUE(stage_file(file, at("target.tmp"), at("target"), false));
    ASSERT_TRUE(copy_into(file, 0, from.get(), 10));
    ASSERT_TRUE(copy_into(file, 10, from.get(), static_cast<std::int64_t>(source.size())));
    const auto tail_at = static_cast<std::int64_t>(source.size()) - 7;
    ASSERT_TRUE(copy_into(file, tail_at + 17, from.get(), tail_at, 7)) << "from a position of the source";
    ASSERT_TRUE(write_at(file, 4, reinterpret_cast<const unsigned char*>("XY"), 2));
    unsigned char back[4] = {};
    ASSERT_TRUE(read_staged(file, 3, back, sizeof back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4),
              source.substr(3, 1) + "XY" + source.substr(6, 1));
    EXPECT_FALSE(read_staged(file, static_cast<std::int64_t>(source.size()) + 16, back, 2))
        << "read past the end";
    ASSERT_TRUE(put_in_place(file));
    std::string expected = source.substr(0, 10) + source + source.substr(source.size() - 7);
    expected.replace(4, 2, "XY");
    EXPECT_TRUE(read(at("target")) == expected) << "the bytes differ";

    staged_file longer;
    ASSERT_TRUE(stage_file(longer, at("longer.tmp"), at("longer"), false));
    EXPECT_FALSE(copy_into(longer, 0, from.get(), static_cast<std::int64_t>(source.size()) + 1))
        << "a copy past the source's end";
    EXPECT_TRUE(close_read(from));
}

// A file read chunk by chunk: each chunk with the overlap behind it as far
// as the file goes, a pass stopped where it is asked to stop, and a file
// shorter than the range told as a failed pass, never as a whole one.
TEST_F(whole_file, reads_a_range_chunk_by_chunk_with_its_overlap)
{
    constexpr std::int64_t mib = chunk_length;
    write(at("file"), std::string(static_cast<std::size_t>(2 * mib + 10), 'a'));
    owned_file f = open_input(at("file"));
    ASSERT_TRUE(f);
    const file_bytes bytes(f.get(), 2 * mib + 10);
    std::vector<std::int64_t> seen; // at, count and available of each chunk
    bool go_on = true;
    const auto note = [&](std::int64_t at, unsigned char*, std::int32_t count, std::int32_t available) {
        seen.insert(seen.end(), {at, count, available});
        return go_on;
    };
    EXPECT_EQ(for_each_chunk(bytes, 5, 2 * mib, 15, note), chunk_pass::whole);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, mib, mib + 15, 5 + mib, mib, mib + 5}));
    seen.clear();
    go_on = false;
    EXPECT_EQ(for_each_chunk(bytes, 5, 2 * mib, 15, note), chunk_pass::stopped);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, mib, mib + 15}));
    go_on = true;
    EXPECT_EQ(for_each_chunk(file_bytes(f.get(), 2 * mib + 11), 0, 2 * mib + 11, 0, note), chunk_pass::failed)
        << "a file a byte shorter than the range";
    EXPECT_TRUE(close_read(f));
}

// The rule for the backup: a second name only of a file with no other name,
// and only while no one can write into it.
TEST_F(whole_file, the_backup_is_a_link_only_of_a_lone_file_kept_from_writers)
{
    struct row {
        std::uint32_t names;
        writers w;
        bool link;
    };
    for (const row r : {row{1, writers::kept_out, true}, row{2, writers::kept_out, false},
                        row{1, writers::writing_now, false}, row{1, writers::cannot_tell, false},
                        row{3, writers::cannot_tell, false}}) {
        file_state archive;
        archive.names = r.names;
        EXPECT_EQ(backup_may_be_link(archive, r.w), r.link)
            << r.names << " names, writers " << static_cast<int>(r.w);
    }
}

// The time of the last change moves with a write whose time of writing was
// put back, as a program can do; and with a second name.
TEST_F(whole_file, a_write_with_its_time_put_back_still_moves_the_change_time)
{
    write(at("archive"), std::string(4096, 'a'));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(fs::path(at("archive")), old_time);
    file_state before, after, linked;
    ASSERT_TRUE(state_of(at("archive"), &before));
    if (before.changed == 0)
        GTEST_SKIP() << "the system gives no time of the last change";
    // More than a tick of the file system's clock, so that the change shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        std::fstream f(fs::path(at("archive")), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1024);
        f.write("XXXXXXXX", 8);
    }
    fs::last_write_time(fs::path(at("archive")), old_time);
    ASSERT_TRUE(state_of(at("archive"), &after));
    EXPECT_EQ(after.written, before.written) << "the time of writing was put back";
    EXPECT_NE(after.changed, before.changed);

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    staged_file link;
    ASSERT_EQ(stage_link(link, at("archive"), at("backup.tmp"), at("backup")), link_result::made);
    ASSERT_TRUE(state_of(at("archive"), &linked));
    EXPECT_NE(linked.changed, after.changed) << "a new name is a change too";
}

// A file open for writing when the question is asked is told as such; one
// that is not is held, through a link and a rename as the run makes them.
TEST_F(whole_file, a_file_open_for_writing_is_told_and_one_not_is_held)
{
    write(at("archive"), "old archive");
    writers_held_out hold;
    {
        std::ofstream writer(fs::path(at("archive")), std::ios::binary | std::ios::app);
        ASSERT_TRUE(writer.is_open());
        EXPECT_EQ(keep_writers_out(at("archive"), &hold), writers::writing_now);
        EXPECT_FALSE(still_kept_out(hold));
        EXPECT_EQ(hold.file(), nullptr);
    }
    ASSERT_EQ(keep_writers_out(at("archive"), &hold), writers::kept_out);
    ASSERT_NE(hold.file(), nullptr);
    EXPECT_TRUE(still_kept_out(hold));
    owned_file reader = open_input(at("archive"));
    EXPECT_TRUE(reader) << "a reader still may";
    EXPECT_TRUE(close_read(reader));

    staged_file link;
    ASSERT_EQ(stage_link(link, at("archive"), at("backup.tmp"), at("backup")), link_result::made);
    ASSERT_TRUE(move_staged(link));
#ifndef _WIN32
    // Windows renames nothing over a file that a handle holds open.
    write(at("newer"), "new archive");
    ASSERT_EQ(std::rename(at("newer").c_str(), at("archive").c_str()), 0);
#endif
    EXPECT_TRUE(still_kept_out(hold)) << "the run's own link and renames let no writer in";
    EXPECT_EQ(keep_writers_out(at("nothing"), &hold), writers::cannot_tell);
    EXPECT_FALSE(still_kept_out(hold));
}

#ifdef _WIN32
// While the file is held, a handle that may write is refused, whatever it
// shares; once the hold is let go, it is not.
TEST_F(whole_file, a_writer_is_refused_while_the_file_is_held)
{
    write(at("archive"), "old archive");
    writers_held_out hold;
    ASSERT_EQ(keep_writers_out(at("archive"), &hold), writers::kept_out);
    const auto open_to_write = [&] {
        return CreateFileW(at("archive").c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    EXPECT_EQ(open_to_write(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(still_kept_out(hold));
    hold = writers_held_out{};
    HANDLE writer = open_to_write();
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}
#else
// Another process that opens the held file for writing waits in its open;
// the holder sees the break and is not killed by it, and once it lets go
// the other's open goes through. Nothing waits for the system's lease break
// time.
TEST_F(whole_file, a_writer_that_comes_in_breaks_the_hold_and_waits)
{
    write(at("archive"), "old archive");
    writers_held_out hold;
    ASSERT_EQ(keep_writers_out(at("archive"), &hold), writers::kept_out);
    const pid_t writer = fork();
    if (writer == 0) {
        // The lease lasts while any descriptor of its open file does, this
        // process's copy of the holder's too.
        close(fileno(hold.file()));
        const int fd = open(at("archive").c_str(), O_WRONLY | O_APPEND);
        _exit(fd >= 0 && ::write(fd, "!", 1) == 1 && close(fd) == 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (still_kept_out(hold) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(still_kept_out(hold)) << "the break was not seen";
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer did not wait in its open";
    EXPECT_EQ(read(at("archive")), "old archive");
    hold = writers_held_out{};
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(at("archive")), "old archive!");
}

// A lease is the owner's: another account that may read the file cannot
// take one, and cannot tell.
TEST_F(whole_file, an_account_that_does_not_own_the_file_cannot_tell)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another account";
    write(at("archive"), "old archive");
    ASSERT_EQ(chmod(at("archive").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const pid_t child = fork();
    if (child == 0) {
        writers_held_out hold;
        const bool seen = setgid(65534) == 0 && setuid(65534) == 0 && open_input(at("archive")) &&
                          keep_writers_out(at("archive"), &hold) == writers::cannot_tell &&
                          !still_kept_out(hold);
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

#ifdef _WIN32
TEST_F(whole_file, the_new_file_keeps_the_old_ones_attributes)
{
    write(at("target"), "old");
    ASSERT_TRUE(SetFileAttributesW(at("target").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if ((GetFileAttributesW(at("target").c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "this file system keeps no hidden attribute";
    ASSERT_TRUE(replace("target.tmp", "target", "new", true));
    EXPECT_NE(GetFileAttributesW(at("target").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}
#else
TEST_F(whole_file, the_new_file_keeps_the_old_ones_permission_bits)
{
    write(at("target"), "old");
    ASSERT_EQ(chmod(at("target").c_str(), 0640), 0);
    ASSERT_TRUE(replace("target.tmp", "target", "new", true));
    struct stat s {};
    ASSERT_EQ(stat(at("target").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640u);
}
#endif

// A link to a folder under a temporary name is never removed, nor what it
// points at: wine's RemoveDirectoryW through a link removes the folder.
TEST_F(whole_file, a_link_to_a_folder_is_refused_and_the_folder_kept)
{
    write(at("target"), "old");
    fs::create_directories(dir / "elsewhere" / "inner");
    write(at("elsewhere/inner/kept"), "a file of the player's");
    std::error_code failed;
    fs::create_directory_symlink(dir / "elsewhere", fs::path(at("target.tmp")), failed);
    if (failed)
        GTEST_SKIP() << "no link to a folder can be made here: " << failed.message();
    EXPECT_EQ(look_at_temporary(at("target.tmp")), temporary_name::folder_link);
    EXPECT_FALSE(replace("target.tmp", "target", "new", true));
    EXPECT_EQ(read(at("target")), "old");
    EXPECT_EQ(read(at("elsewhere/inner/kept")), "a file of the player's");
    EXPECT_TRUE(fs::is_symlink(fs::path(at("target.tmp"))));
}

#ifdef _WIN32
// Wine gives out process ids again, so a helper name of a killed run may
// stand where this run would put its own: the next of the eight tries is
// taken (the process id alone, then .1 to .7 behind it), and what stands
// under a taken one, a file or a folder, is left alone. With all eight
// taken the leftover cannot be cleared, and nothing is written.
TEST_F(whole_file, a_leftover_helper_name_is_passed_over)
{
    const std::string own = "target.tmp." + std::to_string(GetCurrentProcessId());
    // Appended piece by piece: g++ 12 misreads a string operator+ on a
    // literal as an overlapping copy (-Wrestrict) in optimised builds.
    const auto helper = [&](int attempt) {
        std::string name = own;
        if (attempt != 0) {
            name += '.';
            name += std::to_string(attempt);
        }
        return name;
    };
    const struct {
        const char* what;
        std::vector<int> taken;
        bool replaced;
    } cases[] = {
        {"the process id's own name and .1 taken", {0, 1}, true},
        {"all but the process id's own name taken", {1, 2, 3, 4, 5, 6, 7}, true},
        {"all but the last try taken", {0, 1, 2, 3, 4, 5, 6}, true},
        {"all eight taken", {0, 1, 2, 3, 4, 5, 6, 7}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_out();
        fs::create_directories(dir);
        write(at("target"), "old");
        write(at("target.tmp"), "left by a run that was killed");
        std::vector<std::string> expected = {"target"};
        for (int attempt : c.taken) {
            // A folder under every other one, which no try may remove either.
            if (attempt % 2 == 1)
                fs::create_directory(fs::path(at(helper(attempt).c_str())));
            else
                write(at(helper(attempt).c_str()), "left by a run with this process id");
            expected.push_back(helper(attempt));
        }
        EXPECT_EQ(replace("target.tmp", "target", "new", true), c.replaced);
        EXPECT_EQ(read(at("target")), c.replaced ? "new" : "old");
        if (!c.replaced)
            expected.push_back("target.tmp");
        for (int attempt : c.taken) {
            const fs::path taken(at(helper(attempt).c_str()));
            EXPECT_TRUE(attempt % 2 == 1 ? fs::is_directory(taken)
                                         : read(taken.native()) == "left by a run with this process id")
                << helper(attempt);
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "a helper was left, or a taken one removed";
    }
}
#else
// In a sticky folder only the owner of a file, or of the folder, or root may
// rename over it or remove it; the run sees that before it writes.
TEST_F(whole_file, a_sticky_folder_keeps_another_accounts_file)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a file to another account";
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    write(at("target"), "old");
    write(at("target.tmp"), "left by another account");
    ASSERT_EQ(chmod(at("target").c_str(), 0666), 0);
    ASSERT_EQ(chmod(at("target.tmp").c_str(), 0666), 0);
    EXPECT_EQ(may_replace(at("target")), replace_access::allowed) << "root may";
    EXPECT_EQ(look_at_temporary(at("target.tmp")), temporary_name::clearable);
    const pid_t child = fork();
    if (child == 0) {
        const bool seen = setgid(65534) == 0 && setuid(65534) == 0 &&
                          may_replace(at("target")) == replace_access::not_owner &&
                          look_at_temporary(at("target.tmp")) == temporary_name::not_own;
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

} // namespace
