// The life of a staged file, the same on every system: what each system
// does for it is in whole_file_posix.cpp or whole_file_win32.cpp.
#include "whole_file.hpp"
#include "chunks.hpp"
#include "whole_file_platform.hpp"

#include <cstdlib>

path_string in_folder(const path_string& folder, const char* name)
{
    path_string path = folder;
    for (const char* c = name; *c != '\0'; ++c)
        path += static_cast<path_char>(*c);
    return path;
}

// Straight into the caller's buffer, which starts on a page, rather than
// through the stream's own, which the kernel copies into more slowly.
bool file_bytes::read(std::int64_t at, unsigned char* out, std::int32_t n) const
{
    return n == 0 || read_at(file_, at, out, static_cast<std::size_t>(n));
}

bool close_read(owned_file& file)
{
    return std::fclose(file.release()) == 0;
}

bool in_stage(const staged_file& file, std::initializer_list<staged_file::stage> allowed, const char* call)
{
    for (const staged_file::stage stage : allowed)
        if (file.stage_ == stage)
            return true;
#ifndef NDEBUG
    const auto name = [](staged_file::stage stage) {
        switch (stage) {
        case staged_file::stage::fresh:
            return "fresh";
        case staged_file::stage::writing:
            return "writing";
        case staged_file::stage::finished:
            return "finished";
        case staged_file::stage::linked:
            return "linked";
        case staged_file::stage::placed:
            return "placed";
        case staged_file::stage::failed:
            break;
        }
        return "failed";
    };
    std::fprintf(stderr, "staged_file: %s called on a file that is %s\n", call, name(file.stage_));
    std::abort();
#else
    static_cast<void>(call);
    return false;
#endif
}

bool begin_staging(staged_file& file, const path_string& temporary, const path_string& target,
                   const char* call)
{
    using enum staged_file::stage;
    if (!in_stage(file, {fresh, placed}, call))
        return false;
    if (file.stage_ == placed)
        file.temporary_.clear();
    file.stage_ = failed;
    file.target_ = target;
    return clear_temporary(temporary);
}

bool write_staged(staged_file& file, const unsigned char* bytes, std::size_t n)
{
    return in_stage(file, {staged_file::stage::writing}, "write_staged") &&
           (n == 0 || std::fwrite(bytes, n, 1, file.stream_) == 1);
}

namespace {

// A full disk or an I/O error often shows only when the stream's buffer is
// flushed or the file is closed, so each step is checked, and the stream is
// closed even after an earlier step has failed.
bool close_written(std::FILE* f)
{
    bool ok = std::fflush(f) == 0;
    ok = ok && sync_to_disk(f);
    return std::fclose(f) == 0 && ok;
}

} // namespace

bool copy_through_buffer(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                         std::int64_t n)
{
    return for_each_chunk(file_bytes(from, from_at + n), from_at, n, 0,
                          [&](std::int64_t at, const unsigned char* bytes, std::int32_t count, std::int32_t) {
                              return write_raw(to, to_at + (at - from_at), bytes,
                                               static_cast<std::size_t>(count));
                          }) == chunk_pass::whole;
}

bool write_at(staged_file& file, std::int64_t at, const unsigned char* bytes, std::size_t n)
{
    return in_stage(file, {staged_file::stage::writing}, "write_at") && std::fflush(file.stream_) == 0 &&
           write_raw(file.stream_, at, bytes, n);
}

bool read_staged(staged_file& file, std::int64_t at, unsigned char* out, std::size_t n)
{
    return in_stage(file, {staged_file::stage::writing}, "read_staged") && std::fflush(file.stream_) == 0 &&
           read_at(file.stream_, at, out, n);
}

bool backup_may_be_link(const file_state& archive, writers w)
{
    return archive.names == 1 && w == writers::kept_out;
}

staged_file::~staged_file()
{
    drop_staged(*this);
}

bool finish_staged(staged_file& file)
{
    using enum staged_file::stage;
    if (file.stage_ == linked || !in_stage(file, {writing}, "finish_staged"))
        return false;
    std::FILE* raw = file.stream_;
    file.stream_ = nullptr;
    const bool closed = close_written(raw);
    file.stage_ = closed ? finished : failed;
    return closed;
}

link_result stage_link(staged_file& file, const path_string& existing, const path_string& temporary,
                       const path_string& target)
{
    if (!begin_staging(file, temporary, target, "stage_link"))
        return link_result::failed;
    const link_result made = make_link(existing, temporary);
    if (made == link_result::not_here)
        file.stage_ = staged_file::stage::fresh;
    if (made != link_result::made)
        return made;
    file.temporary_ = temporary;
    if (!state_of(temporary, &file.made_))
        return link_result::failed;
    file.stage_ = staged_file::stage::linked;
    return link_result::made;
}

// The link's name and identity are kept until the new file is made under
// that name, so that a failure before still removes the link.
bool restage_link_as_file(staged_file& file)
{
    using enum staged_file::stage;
    if (!in_stage(file, {linked}, "restage_link_as_file"))
        return false;
    const path_string temporary = file.temporary_, target = file.target_;
    file.stage_ = fresh;
    return stage_file(file, temporary, target, false);
}

namespace {

bool names_what_was_made(const staged_file& file)
{
    file_state named;
    return state_of(file.temporary(), &named) && same_file(named, file.made());
}

} // namespace

bool move_staged(staged_file& file)
{
    using enum staged_file::stage;
    if (!in_stage(file, {finished, linked}, "move_staged") || !names_what_was_made(file) ||
        !move_into_place(file.temporary_, file.target_))
        return false;
    file.stage_ = placed;
    sync_folder_of(file.target_);
    return true;
}

bool put_in_place(staged_file& file)
{
    return finish_staged(file) && move_staged(file);
}

void drop_staged(staged_file& file)
{
    if (file.stream_ != nullptr)
        std::fclose(file.stream_);
    file.stream_ = nullptr;
    if (file.stage_ != staged_file::stage::placed && !file.temporary_.empty() && names_what_was_made(file))
        remove_name(file.temporary_);
    file.temporary_.clear();
    file.stage_ = staged_file::stage::fresh;
}

// A hard link is a plain name of its file, so deleting it removes that name
// alone, on Windows too.
bool remove_second_name(const path_string& path, const file_state& file)
{
    file_state named;
    if (!state_of(path, &named) || !same_file(named, file) || named.names < 2)
        return false;
    return remove_name(path);
}
