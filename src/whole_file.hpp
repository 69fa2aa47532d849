// Files as all three programs open and replace them: inputs opened without
// blocking, and a whole file written (or a second name of an existing one
// made) under a temporary name beside its target, then put in place of it
// in one step. A file on disk is either the
// old one or the whole new one, never a part of either. Names are wide on
// Windows, so that any folder name works there.
#pragma once

#include "byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#ifdef _WIN32
constexpr bool on_windows = true;
using path_char = wchar_t;
#else
constexpr bool on_windows = false;
using path_char = char;
#endif
using path_string = std::basic_string<path_char>;

// folder, which is empty or ends with a separator, followed by name.
path_string in_folder(const path_string& folder, const char* name);

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using owned_file = std::unique_ptr<std::FILE, file_closer>;

// Opens a file for reading, "rb", only when it is a regular file; a folder,
// a FIFO or a device under the name is refused at once, never waited on.
// *missing, when given, tells whether nothing at all stands under the name.
// On Windows the file is shared for deletion too, so that a name of it may
// be renamed over while it is open.
owned_file open_input(const path_string& path, bool* missing = nullptr);

// What is known of an open file, or of what stands under a name: whether
// anything does and what it is, which file it is, its length and when it was
// last written. The time of writing can be put back by any program that may
// write the file; the time of the last change to the file or its names
// (changed) cannot, but a link or a rename by the run moves it too, so it is
// compared only across steps in which the run gave the file no new name.
// Windows gives that time from Vista on; it is 0 where the system does not.
// Each system fills it from its own record of a file in one place
// (file_records.hpp).
struct file_state {
    bool exists = false;
    bool regular = false, folder = false; // neither: a FIFO, a device, a link on Linux
    std::int64_t length = 0;
    std::int64_t written = 0;
    std::int64_t changed = 0;
    std::uint64_t volume = 0, index = 0; // which file it is
    std::uint32_t names = 0;             // how many hard links it has
};
bool state_of(std::FILE* f, file_state* state);
// A link under the name is looked at itself, never followed.
bool state_of(const path_string& path, file_state* state);
// Whether x and y are one file, whatever its length and times.
inline bool same_file(const file_state& x, const file_state& y)
{
    return x.volume == y.volume && x.index == y.index;
}

// Whether another program has the file open for writing, asked in a way that
// keeps new writers out for as long as the answer is held: a read lease on
// Linux (refused while any descriptor holds the file open for writing; a
// later open for writing breaks it, and waits, in the other program, until
// the holder lets the file go or the system's lease break time passes), a
// handle that shares no writing on Windows (refused while another handle
// may write; new writers are refused while it is held). cannot_tell where
// the lease may not be taken: the account does not own the file, the file
// system or the system has no leases.
enum class writers { kept_out, writing_now, cannot_tell };

// The file opened for the question and, with kept_out, held: the lease is
// let go, or the handle closed, when the object ends or is assigned over.
class writers_held_out {
  public:
    writers_held_out() = default;
    writers_held_out(writers_held_out&&) noexcept = default;
    writers_held_out& operator=(writers_held_out&&) noexcept = default;

    // The file held, open for reading; null when nothing is held.
    std::FILE* file() const { return file_.get(); }

  private:
    friend writers keep_writers_out(const path_string& path, writers_held_out* hold);
    owned_file file_;
};
writers keep_writers_out(const path_string& path, writers_held_out* hold);

// Whether no one has opened the held file for writing since the hold was
// taken. False when nothing is held.
bool still_kept_out(const writers_held_out& hold);

// The one rule for the backup: a second name of the archive only where the
// archive's file has no other name (not a link under ru_vek.dat, not another
// hard link, not already ru_vek.dat.bak after a run killed between its
// renames) and writers are kept out, so that no one can write into the old
// archive, and so into the backup, once it is one. Elsewhere a copy serves.
bool backup_may_be_link(const file_state& archive, writers w);

// Reads n bytes of f from position at; false unless all of them were read.
// The stream's own position and buffer are left alone.
bool read_at(std::FILE* f, std::int64_t at, unsigned char* out, std::size_t n);

// The bytes of an open file, read at their positions (read_at).
class file_bytes final : public byte_source {
  public:
    file_bytes(std::FILE* file, std::int64_t n) : byte_source(n), file_(file) {}
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override;

  private:
    std::FILE* file_;
};

// Closes a stream that was only read; true when the close succeeded.
bool close_read(owned_file& file);

// What stands under a temporary name, as the run may treat it: nothing; a
// file or a link to one that it removes (the link, never what it points at);
// or something it never removes: a folder, a link to a folder (a junction or
// a directory symlink on Windows), a file that a sticky folder keeps for its
// owner (Linux), or something else, such as a FIFO or a device.
enum class temporary_name { free, clearable, folder, folder_link, not_own, blocked };
temporary_name look_at_temporary(const path_string& path);

// Whether the file at path may be replaced by another: the account may, it
// is not marked read-only (whoever runs the program, root as well), on
// Windows no program holds it open against that, and on Linux a sticky
// folder lets this account rename over it (not_owner when it does not).
enum class replace_access { allowed, read_only, held_open, not_allowed, not_owner };
replace_access may_replace(const path_string& path);

// A new file under a temporary name, on its way to replacing target. The
// temporary name is removed when the object ends unless the file was put in
// place, so a failure at any step leaves target as it was and no temporary.
// Only the functions below change it, each in the stages it names.
enum class link_result; // stage_link's, below
class staged_file {
  public:
    staged_file() = default;
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // The temporary name, and which file the run made under it: the new
    // file is read back through a handle of its own, and told by these.
    const path_string& temporary() const { return temporary_; }
    const file_state& made() const { return made_; }

  private:
    // fresh: nothing staged (a new object, one dropped, or a link that the
    // disk could not make); writing: a new file, its stream open; finished:
    // that file flushed and closed; linked: a second name of an existing
    // file; placed: put in place of target; failed: a step failed, and what
    // it made may only be removed.
    enum class stage { fresh, writing, finished, linked, placed, failed };

    // Whether the stage the file is in is one of allowed, for call. A call
    // in another stage is a fault of the program, not of the disk or of
    // another program: a debug build stops at it and names it, as it would
    // otherwise show only as a run that fails for no reason on disk; a
    // release build lets the call fail as a failed step does, which leaves
    // target as it was and the temporary to be removed.
    friend bool in_stage(const staged_file& file, std::initializer_list<stage> allowed, const char* call);
    // The first step of stage_file and stage_link: the file is fresh, or
    // placed (nothing of that file is left to remove), and failed until
    // what they make is whole; it is for target, and whatever the run may
    // clear from temporary is cleared.
    friend bool begin_staging(staged_file& file, const path_string& temporary, const path_string& target,
                              const char* call);

    friend bool stage_file(staged_file& file, const path_string& temporary, const path_string& target,
                           bool like_target);
    friend link_result stage_link(staged_file& file, const path_string& existing,
                                  const path_string& temporary, const path_string& target);
    friend bool restage_link_as_file(staged_file& file);
    friend bool write_staged(staged_file& file, const unsigned char* bytes, std::size_t n);
    friend bool write_at(staged_file& file, std::int64_t at, const unsigned char* bytes, std::size_t n);
    friend bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at,
                          std::int64_t n);
    friend bool read_staged(staged_file& file, std::int64_t at, unsigned char* out, std::size_t n);
    friend bool finish_staged(staged_file& file);
    friend bool move_staged(staged_file& file);
    friend void drop_staged(staged_file& file);

    path_string temporary_, target_;
    std::FILE* stream_ = nullptr; // open while writing alone
    // Which file the run made under the temporary name. Another patcher that
    // no lock keeps out (one under another wine prefix) uses the same names,
    // so the name is put in place, or removed, only while it still names
    // this file.
    file_state made_;
    stage stage_ = stage::fresh;
};

// Makes temporary afresh and opens it for writing: what stood under the name
// is removed first, without following a link, and the file is created
// exclusively, for reading back as well. With like_target, the new file
// takes the permission bits (Linux) or the attributes (Windows) of the
// target as it is now. The staged file is fresh, or placed, as stage_link
// asks too; it is writing once this succeeds.
bool stage_file(staged_file& file, const path_string& temporary, const path_string& target, bool like_target);

// Makes temporary afresh, as stage_file does, as a second name of the file
// at existing (a hard link), so that putting it in place costs no copy.
// not_here when the file system has no such links (FAT32, exFAT, some
// network folders): nothing was made, the staged file is fresh again, and a
// copy serves instead. Once made, the staged file is linked.
enum class link_result { made, not_here, failed };
link_result stage_link(staged_file& file, const path_string& existing, const path_string& temporary,
                       const path_string& target);

// A staged link that cannot serve (the file has another name meanwhile, or
// a writer came in) becomes a new file under the same temporary name, for
// the same target, open for writing as stage_file makes it without
// like_target: the link's name is removed first.
bool restage_link_as_file(staged_file& file);

// The four below read and write the staged file while it is writing.

// Writes n bytes to the staged file; false when not all of them were taken.
bool write_staged(staged_file& file, const unsigned char* bytes, std::size_t n);

// Writes n bytes at position at of the staged file, past its stream's buffer.
bool write_at(staged_file& file, std::int64_t at, const unsigned char* bytes, std::size_t n);

// Copies n bytes of from, from position from_at (its start when not given),
// to position at of the staged file: by the kernel where it can
// (copy_file_range), else through a page-aligned buffer. The streams' own
// positions and buffers are left alone.
bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at, std::int64_t n);
inline bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t n)
{
    return copy_into(file, at, from, 0, n);
}

// Reads n bytes at position at of the staged file back.
bool read_staged(staged_file& file, std::int64_t at, unsigned char* out, std::size_t n);

// Flushes the staged file to disk and closes it: finished, or failed where
// the flush or the close fails. False for a link, which has no stream.
bool finish_staged(staged_file& file);

// Puts a finished file or a staged link in place of target in one step and
// flushes the folder, so that the new name lasts too: placed. Where the name
// cannot be put in place, the file stays as it was, and may be tried again.
bool move_staged(staged_file& file);

// finish_staged, then move_staged.
bool put_in_place(staged_file& file);

// Gives up a staged file or link not put in place: it is closed and its
// temporary name removed at once, rather than when the object ends. In any
// stage; fresh after it.
void drop_staged(staged_file& file);

// Removes path, one of several names of file, when it still stands for that
// very file; a link under the name is looked at itself and never followed,
// so no other file can be reached through it.
bool remove_second_name(const path_string& path, const file_state& file);

// Renames from to a name that nothing stands under, and flushes the folder.
// Windows renames a file that another program holds open, where it shares
// deletion, though it neither replaces it nor removes it at once.
bool move_name_aside(const path_string& from, const path_string& to);
