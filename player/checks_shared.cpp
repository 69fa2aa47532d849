// What the checks before the question, the check after the run and the
// restore's checks all use.
#include "checks_shared.hpp"

#include "chunks.hpp"
#include "digest.hpp"
#include "names.hpp"
#include "window.hpp"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The room needed is that of the files written, with a mebibyte to spare.
finding short_of_space(std::int64_t needed, std::int64_t available)
{
    return finding_of(cause::disk_full, message::disk_full,
                      {size_fill("needed", needed), size_fill("free", available), size_fill("spare", one_mib),
                       size_fill("short", needed - available)});
}

// The first place of the member's name that lies whole inside a file, as
// find_member gives it: each leaf's own first match, with the name's length
// less one byte of the next leaf behind it, and the lowest of these kept.
class first_name final : public leaf_look {
  public:
    first_name() : leaf_look(member_name_overlap) {}
    std::int64_t look(std::int64_t at, unsigned char* bytes, std::int32_t n,
                      std::int32_t available) const override
    {
        const unsigned char* hit = find_name(bytes, member_name, n, member_name_length, available);
        return hit == nullptr ? -1 : at + (hit - bytes);
    }
    void keep(std::int64_t, std::int64_t seen) override
    {
        if (first < 0)
            first = seen;
    }
    std::int64_t first = -1;
};

// The first match of the name after position after that has the shape of
// the entry; -1 when there is none, -2 when a read fails. Every match of a
// chunk is tried before the next chunk is read, so a name repeated many
// times costs no more reads than one.
std::int64_t later_entry(const byte_source& archive, std::int64_t after)
{
    std::int64_t entry = -1;
    const chunk_pass pass = for_each_chunk(
        archive, after + 1, archive.length - (after + 1), member_name_overlap,
        [&](std::int64_t at, unsigned char* bytes, std::int32_t count, std::int32_t available) {
            for (std::int32_t k = 0; k < count;) {
                const unsigned char* hit =
                    find_name(bytes + k, member_name, count - k, member_name_length, available - k);
                if (hit == nullptr)
                    return true;
                const std::int64_t name_at = at + (hit - bytes);
                if (const entry_shape shape = shape_of_entry(archive, name_at); shape != entry_shape::other) {
                    entry = shape == entry_shape::png ? name_at : -2;
                    return false;
                }
                k = static_cast<std::int32_t>(hit - bytes) + 1;
            }
            return true;
        });
    return pass == chunk_pass::failed ? -2 : entry;
}

// The first and last 64 KiB, hashed; false when they cannot be read.
bool sample_of(std::FILE* f, std::int64_t length, std::uint64_t* sample)
{
    constexpr std::int64_t end_bytes = 64 << 10;
    const page_buffer buffer = page_aligned_buffer(end_bytes);
    if (!buffer)
        return false;
    const file_bytes bytes(f, length);
    digest d{};
    digest_start(d);
    const std::int64_t head = length < end_bytes ? length : end_bytes;
    const std::int64_t tail_at = length - end_bytes > head ? length - end_bytes : head;
    for (const auto& [at, n] : {std::pair{std::int64_t{0}, head}, std::pair{tail_at, length - tail_at}}) {
        if (!bytes.read(at, buffer.get(), static_cast<std::int32_t>(n)))
            return false;
        digest_add(d, buffer.get(), static_cast<std::size_t>(n));
    }
    *sample = digest_value(d);
    return true;
}

finding no_rights(const game_folder& game)
{
    return finding_of(cause::no_rights, on_system(message::no_rights_windows, message::no_rights),
                      {folder_of(game)});
}

// The causes of may_replace, for the file named.
finding replace_refused(const game_folder& game, const char* name, replace_access access)
{
    const bool backup = std::strcmp(name, backup_name) == 0;
    switch (access) {
    case replace_access::allowed:
        return {};
    case replace_access::read_only:
        if (backup)
            return finding_of(cause::backup_read_only,
                              on_system(message::backup_read_only_windows, message::backup_read_only));
        return finding_of(cause::read_only, on_system(message::read_only_windows, message::read_only));
    case replace_access::held_open:
        return backup ? finding_of(cause::backup_held, message::backup_held)
                      : finding_of(cause::held, message::held);
    case replace_access::not_owner:
        return finding_of(cause::not_owner, message::not_owner, {{"name", name}});
    case replace_access::not_allowed:
        break;
    }
    if (!folder_writable(game.folder))
        return no_rights(game);
    return finding_of(cause::file_no_rights,
                      on_system(message::file_no_rights_windows, message::file_no_rights), {{"name", name}});
}

message temporary_message(temporary_name blocked)
{
    switch (blocked) {
    case temporary_name::folder:
        return message::temporary_folder;
    case temporary_name::folder_link:
        return on_system(message::temporary_folder_link_windows, message::temporary_folder_link);
    case temporary_name::not_own:
        return message::temporary_not_own;
    case temporary_name::free:
    case temporary_name::clearable:
    case temporary_name::blocked:
        break;
    }
    return message::temporary_blocked;
}

finding temporary_blocked(const std::string& name, temporary_name blocked)
{
    return finding_of(cause::temporary_blocked, temporary_message(blocked), {{"name", name}});
}

} // namespace

finding finding_of(::cause cause, message key, fill_ins fills)
{
    return finding_of(cause, {{key, std::move(fills)}});
}

finding finding_of(::cause cause, paragraphs text)
{
    finding f;
    f.cause = cause;
    f.text = std::move(text);
    return f;
}

fill_in folder_of(const game_folder& game)
{
    return folder_fill("folder", folder_for_display(game.folder));
}

finding unpacked_refusal(const game_folder& game, unpacked_place place)
{
    if (place == unpacked_place::zip)
        return finding_of(cause::in_zip, message::in_zip);
    return finding_of(cause::in_temporary,
                      {{message::in_temporary, {folder_of(game)}}, {message::put_files_in_game_folder, {}}});
}

// The picture has a message of its own, as the program that holds it is
// most likely the image editor it was made in.
finding cannot_read(const char* name)
{
    if (std::strcmp(name, picture_name) == 0)
        return finding_of(cause::unreadable, message::picture_unreadable);
    return finding_of(cause::unreadable, message::unreadable, {{"name", name}});
}

// A file that could not be opened for reading: the account's rights, where
// they are why, or else another program or the disk.
finding cannot_open(const path_string& path, const char* name)
{
    if (!read_denied(path))
        return cannot_read(name);
    return finding_of(cause::read_denied, on_system(message::read_denied_windows, message::read_denied),
                      {{"name", name}});
}

// A folder, a FIFO or a device where a file is read: named for what it is.
finding not_a_file(const char* name, const file_state& state)
{
    return finding_of(cause::not_a_file,
                      state.folder ? message::folder_named_like_a_file : message::special_file,
                      {{"name", name}});
}

opened_file open_for_checks(const path_string& path)
{
    opened_file o;
    o.file = open_input(path);
    if (!o.file || !state_of(o.file.get(), &o.state)) {
        o.file.reset();
        o.state = look_at(path);
    }
    return o;
}

// Closes what was opened; false when a close fails.
bool close_checked(opened_file& o)
{
    return !o.file || close_read(o.file);
}

file_print print_of(const hashed_file& h)
{
    return {true, h.length, file_digest_value(h.sum)};
}

// A game that shares its archive with nobody keeps it from being read, too.
finding cannot_open_archive(const game_folder& game)
{
    return may_replace(game.archive) == replace_access::held_open ? finding_of(cause::held, message::held)
                                                                  : cannot_open(game.archive, archive_name);
}

// The patcher re-points whatever follows the name's first place. Where that
// is not shaped as the entry, a later match that is tells that the first one
// stands in the archive's data before its entry (an atlas or a script naming
// the picture), and the patch would change the wrong bytes. An entry that
// points past the end with no such match behind it is the archive cut
// short, as judge_archive says; one that points inside at something else
// than a PNG is told as that, not as damage. A name whose entry's own bytes
// run past the end has no later match behind it that could hold an entry.
finding check_entry_shape(const byte_source& archive, std::int64_t at, archive_state state)
{
    if (state != archive_state::unpatched && state != archive_state::cut_short)
        return {};
    if (state == archive_state::cut_short && at + entry_length_in_bytes > archive.length)
        return {};
    if (state == archive_state::unpatched) {
        const entry_shape shape = shape_of_entry(archive, at);
        if (shape != entry_shape::other)
            return shape == entry_shape::png ? finding{} : cannot_read(archive_name);
    }
    const std::int64_t entry = later_entry(archive, at);
    if (entry == -2)
        return cannot_read(archive_name);
    if (entry >= 0)
        return finding_of(
            cause::stray_name, message::stray_name,
            {count_fill("at", at, byte_noun_after_in), count_fill("entry", entry, byte_noun_after_in)});
    return state == archive_state::unpatched
               ? finding_of(cause::entry_not_a_picture, message::entry_not_a_picture)
               : finding{};
}

// The first match of the member in a file standing on its own, with nothing
// appended behind it.
std::int64_t member_alone(const byte_source& file)
{
    static const unsigned char nothing[1] = {0};
    return find_member(file, memory_bytes(nothing, 0));
}

std::int64_t find_while_hashing(hashed_file& h, const byte_source* behind)
{
    const hashed_bytes bytes(h);
    first_name search;
    const std::int64_t shown_before = h.shown != nullptr ? h.shown->done : 0;
    if (hash_to_end(h, &search)) {
        if (search.first >= 0 || behind == nullptr)
            return search.first;
    } else {
        h = start_hashing(h.file, h.length, h.shown, h.name);
        if (h.shown != nullptr)
            h.shown->done = shown_before;
    }
    return behind != nullptr ? find_member(bytes, *behind) : member_alone(bytes);
}

// How a backup judges as a whole archive to put back; with name_at, where
// its first match of the member stands (-1 where there is none).
archive_state judge_backup(const byte_source& backup, std::int64_t* name_at)
{
    const std::int64_t at = member_alone(backup);
    if (name_at != nullptr)
        *name_at = at;
    return judge_backup_at(backup, at);
}

archive_state judge_backup_at(const byte_source& backup, std::int64_t name_at)
{
    if (name_at == -1)
        return archive_state::no_member;
    return name_at < 0 ? archive_state::unreadable : judge_archive(backup, name_at, nullptr, nullptr);
}

file_mark mark_from(const opened_file& o)
{
    file_mark mark;
    mark.state = o.state;
    mark.readable = o.file && o.state.regular && sample_of(o.file.get(), o.state.length, &mark.sample);
    return mark;
}

// Whether the archive (and with a patch, an older backup) may be replaced,
// and whether the folder takes new files; in the order a player would fix
// them. The patcher refuses each of them before it writes.
finding check_write_access(const game_folder& game, const file_state& archive, bool backup_too)
{
    if (archive.exists) {
        if (!archive.regular)
            return not_a_file(archive_name, archive);
        if (finding f = replace_refused(game, archive_name, may_replace(game.archive));
            f.cause != cause::none)
            return f;
    }
    if (backup_too && look_at(game.backup).exists)
        if (finding f = replace_refused(game, backup_name, may_replace(game.backup)); f.cause != cause::none)
            return f;
    if (!folder_writable(game.folder))
        return no_rights(game);
    return {};
}

// The helper names in the folder beside each temporary name.
std::vector<std::string> helpers_in(const game_folder& game, name_list temporaries)
{
    std::vector<std::string> helpers;
    for (const char* temporary : temporaries)
        for (const std::string& name : names_beginning(game.folder, temporary))
            if (is_helper_of(name, temporary))
                helpers.push_back(name);
    return helpers;
}

// The programs write under these names and clear what stands there first;
// what they may not clear (a folder or a link to one, a FIFO) is named before
// anything is written. A folder or a link to one under a helper name is
// named too: no program removes it, and the player should know it is there.
finding check_temporaries(const game_folder& game, name_list names)
{
    for (const char* name : names) {
        const temporary_name seen = look_at_temporary(in_folder(game.folder, name));
        if (seen != temporary_name::free && seen != temporary_name::clearable)
            return temporary_blocked(name, seen);
    }
    for (const std::string& helper : helpers_in(game, names)) {
        const temporary_name seen = look_at_temporary(in_folder(game.folder, helper.c_str()));
        if (seen == temporary_name::folder || seen == temporary_name::folder_link)
            return temporary_blocked(helper, seen);
    }
    return {};
}

finding check_space(const game_folder& game, std::int64_t needed)
{
    const std::int64_t available = free_bytes(game.folder);
    return available >= 0 && available < needed ? short_of_space(needed, available) : finding{};
}

bool digest_whole(const path_string& path, std::int64_t length, std::uint64_t* sum, progress* shown,
                  const char* name)
{
    owned_file f = open_input(path);
    if (!f)
        return false;
    hashed_file h = start_hashing(f.get(), length, shown, name);
    if (!hash_to_end(h) || !close_read(f))
        return false;
    *sum = file_digest_value(h.sum);
    return true;
}

file_mark mark_of(const path_string& path)
{
    opened_file o = open_for_checks(path);
    file_mark mark = mark_from(o);
    if (!close_checked(o))
        mark.readable = false;
    return mark;
}
