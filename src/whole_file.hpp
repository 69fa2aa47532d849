// Files as all three programs open and replace them: inputs opened without
// blocking, and a whole file written under a temporary name beside its
// target, then put in place of it in one step. A file on disk is either the
// old one or the whole new one, never a part of either. Names are wide on
// Windows, so that any folder name works there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
using path_char = wchar_t;
#else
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
owned_file open_input(const path_string& path, bool* missing = nullptr);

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
struct staged_file {
    staged_file() = default;
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    path_string temporary, target;
    std::FILE* stream = nullptr;
    bool placed = false;
};

// Makes temporary afresh and opens it for writing: what stood under the name
// is removed first, without following a link, and the file is created
// exclusively. With like_target, the new file takes the permission bits
// (Linux) or the attributes (Windows) of the target as it is now.
bool stage_file(staged_file& file, const path_string& temporary, const path_string& target, bool like_target);

// Writes n bytes to the staged file; false when not all of them were taken.
bool write_staged(staged_file& file, const unsigned char* bytes, std::size_t n);

// Flushes the staged file to disk, closes it, puts it in place of target in
// one step and flushes the folder, so that the new name lasts too.
bool put_in_place(staged_file& file);
