#include "checks.hpp"

#include "digest.hpp"
#include "disk.hpp"
#include "entry.hpp"
#include "names.hpp"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t two_gib = std::int64_t{1} << 31;
constexpr std::int64_t one_mib = std::int64_t{1} << 20;
constexpr std::int32_t chunk = chunk_length;

finding finding_of(::cause cause, const char* name = "")
{
    finding f;
    f.cause = cause;
    f.name = name;
    return f;
}

finding unsound_backup(unsound detail)
{
    finding f = finding_of(cause::backup_unsound);
    f.detail = detail;
    return f;
}

finding short_of_space(std::int64_t needed, std::int64_t available)
{
    finding f = finding_of(cause::disk_full);
    f.needed = needed;
    f.available = available;
    f.spare = one_mib;
    return f;
}

std::int32_t at_most_a_chunk(std::int64_t n)
{
    return n < chunk ? static_cast<std::int32_t>(n) : chunk;
}

std::uint32_t big_endian_at(const unsigned char* b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The width and height of a PNG's header chunk, which comes first in every
// PNG; n bytes of the file's start are in b.
png_size header_size(const unsigned char* b, std::int64_t n)
{
    png_size size;
    if (n < 24 || std::memcmp(b, png_signature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return size;
    size.known = true;
    size.width = big_endian_at(b + 16);
    size.height = big_endian_at(b + 20);
    return size;
}

// A file that could not be opened for reading: the account's rights, where
// they are why, or else another program or the disk.
finding cannot_open(const path_string& path, const char* name)
{
    return finding_of(read_denied(path) ? cause::read_denied : cause::unreadable, name);
}

// A folder, a FIFO or a device where a file is read: named for what it is.
finding not_a_file(const char* name, const file_facts& facts)
{
    finding f = finding_of(cause::not_a_file, name);
    f.folder = facts.folder;
    return f;
}

// A file opened once for the checks: its facts, its mark and its bytes all
// come through that handle, so that they are one file's, even where another
// file is put under its name meanwhile. Where it cannot be opened, its facts
// are looked up by name, to say what stands there.
struct opened_file {
    owned_file file;
    file_facts facts;
};

opened_file open_for_checks(const path_string& path)
{
    opened_file o;
    o.file = open_input(path);
    if (o.file)
        o.facts = facts_of(o.file.get());
    if (!o.facts.exists) {
        o.file.reset();
        o.facts = look_at(path);
    }
    return o;
}

// Closes what was opened; false when a close fails.
bool close_checked(opened_file& o)
{
    return !o.file || close_read(o.file);
}

// A picture saved in another format, or with the ending that Windows hides
// typed once more, is the usual reason for a missing ru.png.
finding check_picture(const game_folder& game, const opened_file& png, png_size* size)
{
    const file_facts& facts = png.facts;
    if (!facts.exists) {
        for (const char* other : misnamed_pictures)
            if (look_at(in_folder(game.folder, other)).exists)
                return finding_of(cause::picture_misnamed, other);
        return finding_of(cause::no_picture);
    }
    if (!facts.regular)
        return not_a_file(picture_name, facts);
    if (facts.size == 0)
        return finding_of(cause::picture_empty);
    if (!png.file)
        return cannot_open(game.picture, picture_name);
    unsigned char head[24];
    const std::int32_t n = facts.size < 24 ? static_cast<std::int32_t>(facts.size) : 24;
    const file_bytes bytes(png.file.get(), facts.size);
    if (!bytes.read(0, head, n))
        return finding_of(cause::unreadable, picture_name);
    if (n < 8 || std::memcmp(head, png_signature, 8) != 0)
        return finding_of(cause::picture_not_png);
    *size = header_size(head, n);
    return {};
}

finding too_large(::cause cause, std::int64_t a, std::int64_t r)
{
    finding f = finding_of(cause);
    f.archive_length = a;
    f.picture_length = r;
    return f;
}

finding check_sizes(std::int64_t a, std::int64_t r)
{
    if (a >= two_gib)
        return too_large(cause::archive_too_large, a, r);
    if (r >= two_gib)
        return too_large(cause::picture_too_large, a, r);
    if (joined_length(a, r) < 0)
        return too_large(cause::both_too_large, a, r);
    return {};
}

cause cause_of_state(archive_state state)
{
    switch (state) {
    case archive_state::cut_short:
        return cause::archive_cut;
    case archive_state::unlike_backup:
        return cause::spoiled_patch;
    case archive_state::other_picture:
        return cause::picture_differs;
    case archive_state::unreadable:
        return cause::unreadable;
    case archive_state::unpatched:
    case archive_state::patched_before:
    case archive_state::no_member:
        break;
    }
    return cause::none;
}

file_print print_of(const hashed_file& h)
{
    return {true, h.length, file_digest_value(h.sum)};
}

// A game that shares its archive with nobody keeps it from being read, too.
finding cannot_open_archive(const game_folder& game)
{
    return may_replace(game.archive) == replace_access::held_open ? finding_of(cause::held)
                                                                  : cannot_open(game.archive, archive_name);
}

// The picture that the archive's entry now points at, where it lies inside.
png_size current_picture(const byte_source& archive, const unsigned char* fields)
{
    unsigned char entry[entry_length_in_bytes] = {};
    std::memcpy(entry + offset_field_at, fields, fields_length);
    const std::int64_t offset = entry_offset(entry), length = entry_length(entry);
    unsigned char head[24];
    if (length < 24 || offset + length > archive.length || !archive.read(offset, head, 24))
        return {};
    return header_size(head, 24);
}

// The first match of the name after position after that has the shape of
// the entry; -1 when there is none, -2 when a read fails. Every match of a
// chunk is tried before the next chunk is read, so a name repeated many
// times costs no more reads than one.
std::int64_t later_entry(const byte_source& archive, std::int64_t after)
{
    constexpr std::int32_t overlap = member_name_length - 1;
    const page_buffer buffer = chunk_buffer(overlap);
    if (!buffer)
        return -2;
    for (std::int64_t start = after + 1; start < archive.length; start += chunk) {
        const std::int64_t left = archive.length - start;
        const std::int32_t n = left < chunk + overlap ? static_cast<std::int32_t>(left) : chunk + overlap;
        const std::int32_t starts = at_most_a_chunk(left);
        if (!archive.read(start, buffer.get(), n))
            return -2;
        for (std::int32_t k = 0; k < starts;) {
            const unsigned char* hit =
                find_name(buffer.get() + k, member_name, starts - k, member_name_length, n - k);
            if (hit == nullptr)
                break;
            const std::int64_t at = start + (hit - buffer.get());
            if (const entry_shape shape = shape_of_entry(archive, at); shape != entry_shape::other)
                return shape == entry_shape::png ? at : -2;
            k = static_cast<std::int32_t>(hit - buffer.get()) + 1;
        }
    }
    return -1;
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
            return shape == entry_shape::png ? finding{} : finding_of(cause::unreadable, archive_name);
    }
    const std::int64_t entry = later_entry(archive, at);
    if (entry == -2)
        return finding_of(cause::unreadable, archive_name);
    if (entry >= 0) {
        finding f = finding_of(cause::stray_name, archive_name);
        f.name_at = at;
        f.entry_at = entry;
        return f;
    }
    return state == archive_state::unpatched ? finding_of(cause::entry_not_a_picture, archive_name)
                                             : finding{};
}

// Whether the entry's fields point at the archive's last bytes.
bool ends_the_archive(std::int64_t a, const unsigned char* fields)
{
    unsigned char entry[entry_length_in_bytes] = {};
    std::memcpy(entry + offset_field_at, fields, fields_length);
    const std::int64_t length = entry_length(entry);
    return length > 0 && std::int64_t{entry_offset(entry)} + length == a;
}

// The first place of the member's name that lies whole inside a file, as
// find_member gives it: each leaf's own first match, with the name's length
// less one byte of the next leaf behind it, and the lowest of these kept.
class first_name final : public leaf_look {
  public:
    first_name() : leaf_look(member_name_length - 1) {}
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

// Reads the archive, the picture and the backup through their digests, as
// the patcher will read them, and judges the archive by its first match.
finding read_inputs(const game_folder& game, const opened_file& dat, const opened_file& png,
                    const opened_file& bak, patch_input* input, progress* shown)
{
    if (!dat.file)
        return cannot_open_archive(game);
    if (!png.file)
        return cannot_open(game.picture, picture_name);
    const file_facts& backup_facts = bak.facts;
    if (backup_facts.exists && !backup_facts.regular)
        return not_a_file(backup_name, backup_facts);
    // The patcher reads a backup it may replace, and cannot read one this
    // large: refused here, before the question, not by the patcher after it.
    if (backup_facts.exists && backup_facts.size >= two_gib) {
        finding f = finding_of(cause::backup_too_large);
        f.archive_length = backup_facts.size;
        return f;
    }
    if (backup_facts.exists && !bak.file)
        return cannot_open(game.backup, backup_name);
    const bool has_backup = bak.file != nullptr;

    const std::int64_t a = dat.facts.size, r = png.facts.size;
    if (shown != nullptr)
        shown->total = a + r + (has_backup ? backup_facts.size : 0);
    hashed_file archive = start_hashing(dat.file.get(), a, shown, archive_name);
    hashed_file picture = start_hashing(png.file.get(), r, shown, picture_name);
    hashed_file backup = start_hashing(bak.file.get(), backup_facts.size, shown, backup_name);
    const hashed_bytes archive_bytes(archive), picture_bytes(picture), backup_bytes(backup);
    // The archive is hashed whole first, on several threads, each leaf
    // searched as it is read. Only where no name lies whole inside it is it
    // searched again, with the picture behind it, for a name that runs on
    // past its end. Where a read fails, it is read again from the start in
    // one pass, digested as the search and the judgement go, so that what
    // they find before the bytes that cannot be read is told as ever.
    first_name search;
    const std::int64_t shown_before = shown != nullptr ? shown->done : 0;
    std::int64_t at = -1;
    if (hash_to_end(archive, &search)) {
        at = search.first >= 0 ? search.first : find_member(archive_bytes, picture_bytes);
    } else {
        archive = start_hashing(dat.file.get(), a, shown, archive_name);
        if (shown != nullptr)
            shown->done = shown_before;
        at = find_member(archive_bytes, picture_bytes);
    }
    if (at == -1) {
        finding f = finding_of(cause::no_member);
        f.archive_length = a;
        return f;
    }
    if (at < 0)
        return finding_of(cause::unreadable, archive_name);
    input->name_at = at;
    input->state = judge_archive(archive_bytes, at, has_backup ? &backup_bytes : nullptr, &picture_bytes);
    if (finding f = check_entry_shape(archive_bytes, at, input->state); f.cause != cause::none)
        return f;
    if (const cause c = cause_of_state(input->state); c != cause::none) {
        finding f = finding_of(c, archive_name);
        f.backup_exists = has_backup;
        f.picture_length = r;
        return f;
    }
    if (!hash_to_end(archive) || !archive_bytes.read(at + offset_field_at, input->fields, fields_length))
        return finding_of(cause::unreadable, archive_name);
    if (!hash_to_end(picture))
        return finding_of(cause::unreadable, picture_name);
    if (has_backup && !hash_to_end(backup))
        return finding_of(cause::unreadable, backup_name);
    input->archive = print_of(archive);
    input->picture = print_of(picture);
    if (has_backup)
        input->backup = print_of(backup);
    input->current = current_picture(archive_bytes, input->fields);
    // A picture that looks added by an earlier patch is not the game's own,
    // and neither is the one a backup that looks patched points at.
    input->entry_at_end = input->state == archive_state::unpatched && ends_the_archive(a, input->fields);
    if (input->state == archive_state::unpatched && !input->entry_at_end)
        input->own = input->current;
    if (input->state == archive_state::patched_before) {
        unsigned char own_fields[fields_length];
        if (!backup_bytes.read(at + offset_field_at, own_fields, fields_length))
            return finding_of(cause::unreadable, backup_name);
        if (!ends_the_archive(backup_facts.size, own_fields))
            input->own = current_picture(backup_bytes, own_fields);
    }
    return {};
}

// The first match of the member in a file standing on its own, with nothing
// appended behind it.
std::int64_t member_alone(const byte_source& file)
{
    static const unsigned char nothing[1] = {0};
    return find_member(file, memory_bytes(nothing, 0));
}

// How a backup judges as a whole archive to put back; with name_at, where
// its first match of the member stands (-1 where there is none).
archive_state judge_backup(const byte_source& backup, std::int64_t* name_at = nullptr)
{
    const std::int64_t at = member_alone(backup);
    if (name_at != nullptr)
        *name_at = at;
    if (at == -1)
        return archive_state::no_member;
    return at < 0 ? archive_state::unreadable : judge_archive(backup, at, nullptr, nullptr);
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

file_mark mark_from(const opened_file& o)
{
    file_mark mark;
    mark.exists = o.facts.exists;
    mark.length = o.facts.size;
    mark.written = o.facts.written;
    mark.volume = o.facts.volume;
    mark.index = o.facts.index;
    file_state state;
    if (o.file && state_of(o.file.get(), &state))
        mark.changed = state.changed;
    mark.readable = o.file && o.facts.regular && sample_of(o.file.get(), o.facts.size, &mark.sample);
    return mark;
}

// The causes of may_replace, for the file named.
finding replace_refused(const game_folder& game, const char* name, replace_access access)
{
    const bool backup = std::strcmp(name, backup_name) == 0;
    switch (access) {
    case replace_access::allowed:
        return {};
    case replace_access::read_only:
        return finding_of(backup ? cause::backup_read_only : cause::read_only);
    case replace_access::held_open:
        return finding_of(backup ? cause::backup_held : cause::held);
    case replace_access::not_owner:
        return finding_of(cause::not_owner, name);
    case replace_access::not_allowed:
        break;
    }
    return folder_writable(game.folder) ? finding_of(cause::file_no_rights, name)
                                        : finding_of(cause::no_rights);
}

// Whether the archive (and with a patch, an older backup) may be replaced,
// and whether the folder takes new files; in the order a player would fix
// them. The patcher refuses each of them before it writes.
finding check_write_access(const game_folder& game, const file_facts& archive, bool backup_too = false)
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
        return finding_of(cause::no_rights);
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

finding temporary_blocked(const std::string& name, temporary_name blocked)
{
    finding f = finding_of(cause::temporary_blocked);
    f.name = name;
    f.blocked = blocked;
    return f;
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

bool digest_whole(const path_string& path, std::int64_t length, std::uint64_t* sum, progress* shown = nullptr,
                  const char* name = "")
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

// The backup after a run, judged on its own: whether it is a whole archive,
// and where its entry stands, which the archive's check needs; then beside
// what the window read.
struct backup_seen {
    backup_after state = backup_after::missing;
    bool whole = false;
    std::int64_t length = 0, name_at = -1;
    std::uint64_t sum = 0;
    unsigned char fields[fields_length] = {};
};

backup_seen backup_as_read(const patch_input& input)
{
    backup_seen b;
    b.state = backup_after::copy_of_archive;
    b.whole = true;
    b.length = input.archive.length;
    b.name_at = input.name_at;
    b.sum = input.archive.sum;
    std::memcpy(b.fields, input.fields, fields_length);
    return b;
}

// A backup with the digest of the archive as read holds the same bytes, so
// it is whole as that archive was judged, its entry where that one's was;
// only another backup is searched for its entry.
backup_seen read_backup(const opened_file& bak, const patch_input& input, progress* shown)
{
    backup_seen b;
    if (!bak.facts.exists)
        return b;
    b.state = backup_after::changed;
    if (!bak.facts.regular)
        return b;
    b.state = backup_after::unreadable;
    if (!bak.file)
        return b;
    b.length = bak.facts.size;
    hashed_file h = start_hashing(bak.file.get(), b.length, shown, backup_name);
    if (!hash_to_end(h))
        return b;
    b.sum = file_digest_value(h.sum);
    if (b.length == input.archive.length && b.sum == input.archive.sum) {
        b = backup_as_read(input);
        return b;
    }
    const file_bytes bytes(bak.file.get(), b.length);
    std::int64_t at = -1;
    const archive_state state = judge_backup(bytes, &at);
    if (state == archive_state::unreadable)
        return b;
    if (at >= 0) {
        b.whole = state == archive_state::unpatched;
        b.name_at = at;
        if (b.whole && !bytes.read(at + offset_field_at, b.fields, fields_length))
            return b;
    }
    if (input.backup.exists && b.length == input.backup.length && b.sum == input.backup.sum)
        b.state = backup_after::as_before;
    else
        b.state = b.whole ? backup_after::other_whole : backup_after::changed;
    return b;
}

// The entry's two fields of the backup b, put back in each leaf that holds
// any of their bytes before it is hashed, with the bytes found there kept in
// seen: each byte is in one leaf alone, so leaves on several threads never
// touch the same one.
class fields_put_back final : public leaf_look {
  public:
    explicit fields_put_back(const backup_seen& b) : leaf_look(0), b_(b) {}
    std::int64_t look(std::int64_t at, unsigned char* bytes, std::int32_t n, std::int32_t) const override
    {
        for (std::int64_t k = 0; k < fields_length; ++k) {
            const std::int64_t field_at = b_.name_at + offset_field_at + k;
            if (field_at >= at && field_at < at + n) {
                seen[k] = bytes[field_at - at];
                bytes[field_at - at] = b_.fields[k];
            }
        }
        return 0;
    }
    void keep(std::int64_t, std::int64_t) override {}
    mutable unsigned char seen[fields_length] = {};

  private:
    const backup_seen& b_;
};

// Whether f, total bytes long, is the backup b with a picture appended and
// its entry pointing at it: patched, changed (it is not) or unreadable. The
// two fields are compared on their own, then put back as the backup holds
// them, so that the rest is told by the backup's digest. The picture is
// ru.png as the window read it, or else as it is now.
archive_after holds_the_patch(std::FILE* f, std::int64_t total, const backup_seen& b, const game_folder& game,
                              const patch_input& input, bool* picture_as_read, progress* shown)
{
    const std::int64_t a = b.length;
    const file_bytes bytes(f, total);
    file_digest head{}, tail{};
    file_digest_start(head);
    file_digest_start(tail);
    unsigned char wanted[fields_length];
    encode_fields(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(total - a), wanted);
    fields_put_back fields(b);
    if (!hash_leaves(bytes, 0, a, head, &fields, shown, archive_name) ||
        !hash_leaves(bytes, a, total, tail, nullptr, shown, archive_name))
        return archive_after::unreadable;
    if (file_digest_value(head) != b.sum || std::memcmp(fields.seen, wanted, fields_length) != 0)
        return archive_after::changed;
    *picture_as_read = total - a == input.picture.length && file_digest_value(tail) == input.picture.sum;
    if (*picture_as_read)
        return archive_after::patched;
    std::uint64_t now = 0;
    if (look_at(game.picture).size != total - a)
        return archive_after::changed;
    if (!digest_whole(game.picture, total - a, &now))
        return archive_after::unreadable;
    return now == file_digest_value(tail) ? archive_after::patched : archive_after::changed;
}

// Whether an archive that is neither as read nor a patch of either backup
// is whole all the same (other_whole; else changed, or unreadable), as the checks before the question would
// judge it beside the backup (where that is whole) and ru.png as they are now: its entry inside it, not laid
// out as a broken patch of the backup, and shaped as the member's entry. Such an archive was changed by
// another program, not damaged, and putting a backup back would throw that change away.
archive_after whole_or_not(const byte_source& archive, const byte_source* backup, const byte_source* picture)
{
    const std::int64_t at = member_alone(archive);
    if (at == -1)
        return archive_after::changed;
    if (at < 0)
        return archive_after::unreadable;
    const archive_state state = judge_archive(archive, at, backup, picture);
    if (state == archive_state::unreadable)
        return archive_after::unreadable;
    if (!may_patch(state))
        return archive_after::changed;
    const finding shape = check_entry_shape(archive, at, state);
    if (shape.cause == cause::unreadable)
        return archive_after::unreadable;
    return shape.cause == cause::none || shape.cause == cause::stray_name ? archive_after::other_whole
                                                                          : archive_after::changed;
}

archive_after judged_on_its_own(std::FILE* f, std::int64_t length, const opened_file& bak,
                                const backup_seen& b, const game_folder& game)
{
    const file_bytes backup(bak.file.get(), b.length);
    opened_file png = open_for_checks(game.picture);
    const file_bytes picture(png.file.get(), png.file && png.facts.regular ? png.facts.size : 0);
    const archive_after state =
        whole_or_not(file_bytes(f, length), b.whole ? &backup : nullptr, png.file ? &picture : nullptr);
    return close_checked(png) ? state : archive_after::unreadable;
}

// The archive judged against the backup first: the backup's own bytes, as
// the patcher found them (other_whole where that is not what the window
// read), or the backup with the picture appended (patched, or
// patched_changed where the backup or the picture is not as read). Only then
// against what the window read, and last on its own: a whole archive that
// is none of these is other_whole, and anything else is not what a run
// makes.
archive_after archive_state_after(const opened_file& dat, const opened_file& bak, const backup_seen& b,
                                  const game_folder& game, const patch_input& input, bool* picture_as_read,
                                  progress* shown)
{
    if (!dat.facts.exists)
        return archive_after::missing;
    if (!dat.facts.regular)
        return archive_after::changed;
    if (!dat.file)
        return archive_after::unreadable;
    const std::int64_t length = dat.facts.size;
    if (length == input.archive.length || (b.whole && length == b.length)) {
        hashed_file h = start_hashing(dat.file.get(), length, shown, archive_name);
        if (!hash_to_end(h))
            return archive_after::unreadable;
        const std::uint64_t sum = file_digest_value(h.sum);
        if (length == input.archive.length && sum == input.archive.sum)
            return archive_after::as_before;
        if (b.whole && length == b.length && sum == b.sum)
            return archive_after::other_whole;
    }
    if (b.whole && length > b.length) {
        const archive_after state =
            holds_the_patch(dat.file.get(), length, b, game, input, picture_as_read, shown);
        if (state == archive_after::patched)
            return b.state == backup_after::copy_of_archive && *picture_as_read
                       ? archive_after::patched
                       : archive_after::patched_changed;
        if (state == archive_after::unreadable)
            return state;
    }
    if (b.state != backup_after::copy_of_archive && length > input.archive.length) {
        *picture_as_read = true;
        const archive_after state = holds_the_patch(dat.file.get(), length, backup_as_read(input), game,
                                                    input, picture_as_read, shown);
        if (state != archive_after::changed)
            return state;
    }
    *picture_as_read = true;
    return judged_on_its_own(dat.file.get(), length, bak, b, game);
}

// Copies the backup as it was read into a staged file, or fails; nothing is
// left open.
bool copy_backup(const path_string& from, staged_file& out, const file_print& backup, progress* shown)
{
    owned_file in = open_input(from);
    page_buffer buffer = chunk_buffer();
    if (!in || !buffer)
        return false;
    file_digest copied{};
    file_digest_start(copied);
    bool ok = true;
    for (std::int64_t at = 0; ok && at < backup.length;) {
        const std::int32_t n = at_most_a_chunk(backup.length - at);
        const auto size = static_cast<std::size_t>(n);
        ok = std::fread(buffer.get(), 1, size, in.get()) == size && write_staged(out, buffer.get(), size);
        file_digest_add(copied, buffer.get(), size);
        at += n;
        count_read(shown, backup_name, n);
    }
    ok = close_read(in) && ok;
    return ok && file_digest_value(copied) == backup.sum;
}

} // namespace

file_mark mark_of(const path_string& path)
{
    opened_file o = open_for_checks(path);
    file_mark mark = mark_from(o);
    if (!close_checked(o))
        mark.readable = false;
    return mark;
}

// The patcher's own test, asked as it will ask it: whether a program holds the
// archive open for writing, and whether the backup will be a second name of
// the archive, by the one rule for the backup, of the file that stands under
// the name itself (a link under ru_vek.dat is copied), on a disk that takes
// links. The hold is let go at once: a window that held it while the question
// is on screen would keep the game from opening its archive.
backup_way way_of_backup(const game_folder& game)
{
    backup_way way;
    writers_held_out hold;
    const writers w = keep_writers_out(game.archive, &hold);
    way.writing = w == writers::writing_now;
    file_state named, held;
    way.linked = hold.file() != nullptr && state_of(game.archive, &named) && state_of(hold.file(), &held) &&
                 same_file(named, held) && backup_may_be_link(held, w) && known_to_link(game.archive);
    return way;
}

// A game started meanwhile may hold the archive without changing it, or hold
// it open for writing: that, too, is asked about again, as the checks before
// the question refuse it. So is an archive whose backup the patcher would now
// make otherwise than the checks counted (another name of it made meanwhile),
// as that needs other room.
bool still_as_judged(const game_folder& game, const patch_input& input)
{
    if (!(mark_of(game.archive) == input.archive_mark && mark_of(game.picture) == input.picture_mark &&
          mark_of(game.backup) == input.backup_mark && may_replace(game.archive) == replace_access::allowed))
        return false;
    const backup_way now = way_of_backup(game);
    return !now.writing && now.linked == input.backup_linked;
}

bool still_as_judged(const game_folder& game, const restore_input& input)
{
    return mark_of(game.archive) == input.archive_mark && mark_of(game.backup) == input.backup_mark &&
           (!input.archive_mark.exists || may_replace(game.archive) == replace_access::allowed);
}

backup_beside_archive backup_beside(const patch_input& input)
{
    if (!input.backup.exists)
        return backup_beside_archive::missing;
    return input.backup.length == input.archive.length && input.backup.sum == input.archive.sum
               ? backup_beside_archive::same
               : backup_beside_archive::other;
}

// Whether ru_vek.dat.bak is a whole archive that restore_archive would put
// back, for a folder whose ru_vek.dat is missing or holds no entry.
bool backup_is_whole(const game_folder& game)
{
    const file_facts facts = look_at(game.backup);
    if (!facts.exists || !facts.regular || facts.size == 0 || facts.size >= two_gib)
        return false;
    owned_file bak = open_input(game.backup);
    return bak && judge_backup(file_bytes(bak.get(), facts.size)) == archive_state::unpatched &&
           close_read(bak);
}

finding with_backup_noted(finding f, const game_folder& game)
{
    if (f.cause == cause::no_archive || f.cause == cause::no_member || f.cause == cause::archive_cut)
        f.backup_whole = backup_is_whole(game);
    return f;
}

namespace {

// What the patcher (and the restore before it, for a patch on top) would be
// stopped by in writing: the files it replaces, a program that writes the
// archive, its temporary names, and the room for the backup and the new
// archive, both written whole beside the old archive before it goes. With
// linked, whether the room was counted for a backup that is a link.
finding check_writing(const game_folder& game, const patch_input& input, std::int64_t a, std::int64_t r,
                      bool* linked = nullptr)
{
    finding f = check_write_access(game, look_at(game.archive), true);
    const backup_way way = way_of_backup(game);
    // A program that may write the old archive would write into the backup
    // too where that is a link, and into the archive read while a copy is
    // made; the player closes it, as the game that holds the file.
    if (f.cause == cause::none && way.writing)
        f = finding_of(cause::held);
    if (f.cause == cause::none)
        f = input.state == archive_state::patched_before ? check_temporaries(game, all_temporaries)
                                                         : check_temporaries(game, patch_temporaries);
    // The new archive is written whole beside the old one before it goes.
    // The backup is the old archive under a second name where the patcher
    // makes it so; elsewhere the patcher writes it as a copy beside both.
    if (f.cause == cause::none)
        f = check_space(game, (way.linked ? 0 : a) + (a + r) + one_mib);
    if (linked != nullptr)
        *linked = way.linked;
    return f;
}

} // namespace

// What the advice beside a backup that is not put back rests on: whether
// ru_vek.dat is there, and whether it is whole on its own.
finding with_archive_noted(finding f, const game_folder& game)
{
    const file_facts facts = look_at(game.archive);
    f.archive_missing = !facts.exists;
    if (!facts.exists || !facts.regular || facts.size >= two_gib)
        return f;
    // One that cannot be read is not called damaged.
    owned_file dat = open_input(game.archive);
    if (!dat)
        return f;
    const archive_state state = judge_backup(file_bytes(dat.get(), facts.size));
    f.archive_damaged =
        close_read(dat) && state != archive_state::unpatched && state != archive_state::unreadable;
    return f;
}

std::string program_file(const char* program)
{
    return on_windows ? std::string(program) + ".exe" : std::string(program);
}

game_folder locate_game(const path_string& folder)
{
    game_folder game;
    game.folder = folder;
    game.archive = in_folder(folder, archive_name);
    game.backup = in_folder(folder, backup_name);
    game.picture = in_folder(folder, picture_name);
    game.restore_temporary = in_folder(folder, restore_temporary_name);
    game.patcher = in_folder(folder, program_file("archive_patcher").c_str());
    return game;
}

finding check_before_patch(const game_folder& game, patch_input* input, progress* shown)
{
    const file_facts patcher = look_at(game.patcher);
    if (!patcher.exists || !patcher.regular)
        return finding_of(cause::no_patcher);
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return finding_of(place == unpacked_place::zip ? cause::in_zip : cause::in_temporary);
    // Marked before they are read, so that a change made while they are read
    // or while the question is on screen shows after the answer.
    opened_file dat = open_for_checks(game.archive), png = open_for_checks(game.picture);
    opened_file bak = open_for_checks(game.backup);
    input->archive_mark = mark_from(dat);
    input->picture_mark = mark_from(png);
    input->backup_mark = mark_from(bak);
    const file_facts& archive = dat.facts;
    if (!archive.exists)
        return with_backup_noted(finding_of(cause::no_archive), game);
    if (!archive.regular)
        return not_a_file(archive_name, archive);
    finding f = check_picture(game, png, &input->replacement);
    if (f.cause == cause::none)
        f = check_sizes(archive.size, png.facts.size);
    if (f.cause == cause::none)
        f = read_inputs(game, dat, png, bak, input, shown);
    // Closed before the question, so that no handle of this window keeps the
    // patcher from replacing the files.
    const bool closed_dat = close_checked(dat), closed_png = close_checked(png),
               closed_bak = close_checked(bak);
    if (f.cause == cause::none && !(closed_dat && closed_png && closed_bak))
        f = finding_of(cause::unreadable, !closed_dat   ? archive_name
                                          : !closed_png ? picture_name
                                                        : backup_name);
    if (f.cause == cause::none)
        f = check_writing(game, *input, archive.size, png.facts.size, &input->backup_linked);
    return with_backup_noted(f, game);
}

finding look_again(const game_folder& game, const patch_input& input)
{
    const file_facts archive = look_at(game.archive);
    if (!archive.exists)
        return finding_of(cause::no_archive);
    return check_writing(game, input, input.archive.length, input.picture.length);
}

std::vector<leftover> temporaries_left(const game_folder& game)
{
    std::vector<leftover> left;
    const auto note = [&](const std::string& name, bool helper) {
        const file_facts facts = look_at(in_folder(game.folder, name.c_str()));
        if (facts.exists && facts.regular)
            left.push_back({name, facts.size, helper});
    };
    for (const char* name : all_temporaries)
        note(name, false);
    for (const std::string& helper : helpers_in(game, all_temporaries))
        note(helper, true);
    return left;
}

finding check_before_restore(const game_folder& game, restore_input* input, progress* shown)
{
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return finding_of(place == unpacked_place::zip ? cause::in_zip : cause::in_temporary);
    input->archive_mark = mark_of(game.archive);
    input->backup_mark = mark_of(game.backup);
    const file_facts facts = look_at(game.backup);
    if (!facts.exists)
        return finding_of(cause::no_backup);
    if (!facts.regular)
        return not_a_file(backup_name, facts);
    if (facts.size == 0)
        return with_archive_noted(unsound_backup(unsound::empty), game);
    owned_file bak = open_input(game.backup);
    if (!bak)
        return cannot_open(game.backup, backup_name);
    if (shown != nullptr) {
        const file_facts archive = look_at(game.archive);
        shown->total = facts.size + (archive.regular ? archive.size : 0);
    }
    hashed_file backup = start_hashing(bak.get(), facts.size, shown, backup_name);
    const archive_state state = judge_backup(hashed_bytes(backup));
    if (state == archive_state::no_member)
        return with_archive_noted(unsound_backup(unsound::no_member), game);
    if (state == archive_state::cut_short)
        return with_archive_noted(unsound_backup(unsound::cut), game);
    if (state != archive_state::unpatched || !hash_to_end(backup))
        return finding_of(cause::unreadable, backup_name);
    input->backup = print_of(backup);

    const file_facts archive = look_at(game.archive);
    input->archive = archive.exists ? archive_beside_backup::other : archive_beside_backup::missing;
    finding f = check_write_access(game, archive);
    if (f.cause == cause::none)
        f = check_temporaries(game, restore_temporaries);
    if (f.cause == cause::none)
        f = check_space(game, facts.size + one_mib);
    if (f.cause != cause::none || !archive.exists)
        return f;
    owned_file dat = open_input(game.archive);
    if (!dat)
        return cannot_open_archive(game);
    // Read once from the start on: the search and the judgement digest it as
    // they go, and the digest tells an archive that is the backup already.
    // It is read to its end whatever it is, so that the progress line ends
    // with all of it read.
    hashed_file archive_read = start_hashing(dat.get(), archive.size, shown, archive_name);
    const hashed_bytes archive_bytes(archive_read);
    const file_bytes plain_backup(bak.get(), facts.size);
    const std::int64_t archive_at = member_alone(archive_bytes);
    const archive_state judged = archive_at >= 0
                                     ? judge_archive(archive_bytes, archive_at, &plain_backup, nullptr)
                                     : archive_state::unreadable;
    const bool read_whole = hash_to_end(archive_read);
    if (judged == archive_state::patched_before)
        input->archive = archive_beside_backup::patch_of_backup;
    else if (judged == archive_state::cut_short)
        input->archive = archive_beside_backup::cut;
    else if (read_whole && archive.size == input->backup.length &&
             file_digest_value(archive_read.sum) == input->backup.sum)
        input->archive = archive_beside_backup::same;
    return f;
}

// The backup is read whole whatever it is: a backup that is the very file
// the window read as the archive, under a second name, keeps its identity,
// length and last-write time through a change in place that another program
// makes while the patcher copies or once it is done, and only its bytes
// tell that it is the archive as read.
disk_after look_after_patch(const game_folder& game, const patch_input& input, progress* shown)
{
    disk_after after;
    opened_file dat = open_for_checks(game.archive), bak = open_for_checks(game.backup);
    after.archive_length = dat.facts.size;
    if (shown != nullptr)
        shown->total = (dat.facts.regular ? dat.facts.size : 0) + (bak.facts.regular ? bak.facts.size : 0);
    const backup_seen b = read_backup(bak, input, shown);
    after.archive = archive_state_after(dat, bak, b, game, input, &after.picture_as_read, shown);
    // A whole backup that the archive was not made from is no copy of it.
    after.backup = b.state == backup_after::other_whole && after.archive != archive_after::patched_changed &&
                           after.archive != archive_after::other_whole
                       ? backup_after::changed
                       : b.state;
    if (!close_checked(dat))
        after.archive = archive_after::unreadable;
    if (!close_checked(bak))
        after.backup = backup_after::unreadable;
    return after;
}

restore_result put_backup_back(const game_folder& game, const file_print& backup, progress* shown)
{
    if (shown != nullptr)
        shown->total = 2 * backup.length;
    staged_file out;
    if (!stage_file(out, game.restore_temporary, game.archive, true))
        return restore_result::not_done;
    // Looked at while the part written still takes its room: a disk that is
    // full then is why the copy failed.
    if (!copy_backup(game.backup, out, backup, shown) || !put_in_place(out)) {
        const std::int64_t available = free_bytes(game.folder);
        return available >= 0 && available < one_mib ? restore_result::no_space : restore_result::not_done;
    }
    std::uint64_t sum = 0;
    const std::int64_t length = look_at(game.archive).size;
    if (length != backup.length)
        return restore_result::left_wrong;
    if (!digest_whole(game.archive, length, &sum, shown, archive_name))
        return restore_result::unchecked;
    return sum == backup.sum ? restore_result::restored : restore_result::left_wrong;
}
