// The check after the run: the archive and the backup on disk, judged each
// on its own and then beside what the window read before its question.
#include "checks.hpp"
#include "checks_shared.hpp"

#include "digest.hpp"
#include "disk.hpp"
#include "entry.hpp"
#include "names.hpp"

#include <cstring>

namespace {

// The backup after a run, judged on its own: whether it is a whole archive,
// and where its entry stands, which the archive's check needs; then beside
// what the window read.
struct backup_seen {
    backup_after state = backup_after::missing;
    bool whole = false;
    std::int64_t length = 0, name_at = -1;
    std::uint64_t sum = 0;
    entry_fields fields;
};

backup_seen backup_as_read(const patch_input& input)
{
    backup_seen b;
    b.state = backup_after::copy_of_archive;
    b.whole = true;
    b.length = input.archive.length;
    b.name_at = input.name_at;
    b.sum = input.archive.sum;
    b.fields = input.fields;
    return b;
}

// A backup with the digest of the archive as read holds the same bytes, so
// it is whole as that archive was judged, its entry where that one's was;
// only another backup is searched for its entry.
backup_seen read_backup(const opened_file& bak, const patch_input& input, progress* shown)
{
    backup_seen b;
    if (!bak.state.exists)
        return b;
    b.state = backup_after::changed;
    if (!bak.state.regular)
        return b;
    b.state = backup_after::unreadable;
    if (!bak.file)
        return b;
    b.length = bak.state.length;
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
        if (b.whole && !read_fields(bytes, at, &b.fields))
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
    explicit fields_put_back(const backup_seen& b) : leaf_look(0), fields_at_(b.name_at + offset_field_at)
    {
        encode_fields(b.fields, own_);
    }
    std::int64_t look(std::int64_t at, unsigned char* bytes, std::int32_t n, std::int32_t) const override
    {
        for (std::int64_t k = 0; k < fields_length; ++k) {
            const std::int64_t field_at = fields_at_ + k;
            if (field_at >= at && field_at < at + n) {
                seen[k] = bytes[field_at - at];
                bytes[field_at - at] = own_[k];
            }
        }
        return 0;
    }
    void keep(std::int64_t, std::int64_t) override {}
    mutable unsigned char seen[fields_length] = {};

  private:
    std::int64_t fields_at_;
    unsigned char own_[fields_length];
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
    const entry_fields wanted{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(total - a)};
    fields_put_back fields(b);
    if (!hash_leaves(bytes, 0, a, head, &fields, shown, archive_name) ||
        !hash_leaves(bytes, a, total, tail, nullptr, shown, archive_name))
        return archive_after::unreadable;
    if (file_digest_value(head) != b.sum || decode_fields(fields.seen) != wanted)
        return archive_after::changed;
    *picture_as_read = total - a == input.picture.length && file_digest_value(tail) == input.picture.sum;
    if (*picture_as_read)
        return archive_after::patched;
    std::uint64_t now = 0;
    if (look_at(game.picture).length != total - a)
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
    const file_bytes picture(png.file.get(), png.file && png.state.regular ? png.state.length : 0);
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
    if (!dat.state.exists)
        return archive_after::missing;
    if (!dat.state.regular)
        return archive_after::changed;
    if (!dat.file)
        return archive_after::unreadable;
    const std::int64_t length = dat.state.length;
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

} // namespace

// The backup is read whole whatever it is: a backup that is the very file
// the window read as the archive, under a second name, keeps its identity,
// length and last-write time through a change in place that another program
// makes while the patcher copies or once it is done, and only its bytes
// tell that it is the archive as read.
disk_after look_after_patch(const game_folder& game, const patch_input& input, progress* shown)
{
    disk_after after;
    opened_file dat = open_for_checks(game.archive), bak = open_for_checks(game.backup);
    after.archive_length = dat.state.length;
    if (shown != nullptr)
        shown->total =
            (dat.state.regular ? dat.state.length : 0) + (bak.state.regular ? bak.state.length : 0);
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
