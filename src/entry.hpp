// The archive's layout, as far as the three programs rely on it, stated
// here once: the directory entry of STG_Player01.png, found by the first
// match of its name, and the entry's two 32-bit fields, read and written.
// On that layout, what the entry says of its archive: its shape, and its
// state beside the backup and the picture.
#pragma once

#include "byte_source.hpp"

#include <cstddef>
#include <cstdint>

// The member whose entry is re-pointed, and the entry behind its name's first
// byte: the offset field at 17, the length field at 21, both unaligned 32-bit
// little-endian values, so that the entry's bytes run to 25.
constexpr char member_name[] = "STG_Player01.png";
constexpr int member_name_length = 16;
constexpr std::int64_t offset_field_at = 17;
constexpr std::int64_t length_field_at = 21;
constexpr std::int64_t fields_length = 8;
constexpr std::int64_t entry_length_in_bytes = length_field_at + 4;
// The bytes a chunk of a search carries of the next one, so that a name
// across their edge is found from the chunk in which it starts.
constexpr std::int32_t member_name_overlap = member_name_length - 1;

// The lowest start position i < count at which the name_length bytes of name
// stand in buffer, or nullptr when there is none. Only the start positions are
// bounded by count: a candidate may run on past it, but never past
// buffer_length, the number of bytes that buffer holds.
const unsigned char* find_name(const unsigned char* buffer, const char* name, std::int32_t count,
                               int name_length, std::int32_t buffer_length);

// Writes value's four bytes, least significant first, to out[0..3] and a zero
// to out[4]; out must hold at least five bytes. Returns out.
unsigned char* u32_to_le_bytes(std::uint32_t value, unsigned char* out);

// The value of one hexadecimal digit; any other character comes back as it is.
int hex_digit_value(int c);

// The length of the archive with the picture behind it, or -1 when either
// length is negative or the two together reach 2 GiB: every count in the
// patch run is a signed 32-bit one.
std::int32_t joined_length(std::int64_t archive_length, std::int64_t picture_length);

// The entry's two fields: where the member's bytes start in the archive, and
// how many they are.
struct entry_fields {
    std::uint32_t offset = 0, length = 0;
    bool operator==(const entry_fields&) const = default;
};

// The fields from their eight bytes, offset then length, as they stand
// offset_field_at bytes behind the name's first byte.
entry_fields decode_fields(const unsigned char* bytes);

// The eight bytes of both fields, offset then length, written to out.
void encode_fields(entry_fields fields, unsigned char* out);

// The fields of the entry behind the name at name_at, read from source;
// false when the read fails.
bool read_fields(const byte_source& source, std::int64_t name_at, entry_fields* fields);

// What an archive's first match of "STG_Player01.png" says about the archive,
// beside its backup (null when there is none) and the picture about to be
// appended (null when none is), as the player is told it. Only unpatched and
// patched_before may be patched.
enum class archive_state {
    unpatched,      // its entry lies inside it, and it is not laid out as a patch of the backup
    patched_before, // the backup with that picture appended, as a run leaves it
    cut_short,      // its entry, or the bytes the entry points at, run past its end
    unlike_backup,  // laid out as a patch of the backup, but not the backup's bytes
    other_picture,  // laid out as a patch of as many bytes as the picture, but its
                    // last bytes are not the picture
    unreadable,     // a read failed while judging
    no_member,      // the name stands nowhere in it: said by a caller whose own search
                    // found no name, never by judge_archive, which is given where it stands
};
archive_state judge_archive(const byte_source& archive, std::int64_t name_at, const byte_source* backup,
                            const byte_source* picture);

// The first eight bytes of every PNG file.
constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Whether the entry behind the name at name_at has the member's shape: it
// points at bytes inside the archive that begin with the whole PNG
// signature, as the member is a PNG in every sound archive and a patch
// appends one. unreadable when a read fails, which tells nothing of it.
enum class entry_shape { png, other, unreadable };
entry_shape shape_of_entry(const byte_source& archive, std::int64_t name_at);

// Whether an archive in that state may be patched.
constexpr bool may_patch(archive_state state)
{
    return state == archive_state::unpatched || state == archive_state::patched_before;
}

// The first position below archive.length at which the member's name starts,
// read in chunks: the same match find_name gives over the archive with the
// picture behind it, including a name that begins among the archive's last
// 15 bytes and runs on into the picture. -1 when there is none, -2 when a
// read fails.
std::int64_t find_member(const byte_source& archive, const byte_source& picture);
