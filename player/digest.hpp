// A 64-bit digest of a file's bytes, fed in pieces of any size, so that a
// file read in chunks can later be told from any other content without a
// second copy of it in memory. It is XXH3 from xxHash, taken in its
// header-only form (the build passes the header's path as XXHASH_HEADER): it
// guards against faults, not against anyone who makes a collision on
// purpose, and it keeps up with any disk.
#pragma once

#include "entry.hpp"
#include "progress.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define XXH_INLINE_ALL
#include XXHASH_HEADER

using digest = XXH3_state_t;

void digest_start(digest& d);
void digest_add(digest& d, const unsigned char* bytes, std::size_t n);
std::uint64_t digest_value(const digest& d);

// A file read through a byte_source that adds to its digest whatever a read
// brings past the bytes digested so far, and counts those bytes in shown. A
// search that reads from the start on digests the file as it goes, so a
// check costs no extra pass.
struct hashed_file {
    std::FILE* file = nullptr;
    std::int64_t length = 0;
    std::int64_t hashed_to = 0;
    digest sum{};
    progress* shown = nullptr;
    const char* name = "";
};
hashed_file start_hashing(std::FILE* file, std::int64_t length, progress* shown = nullptr,
                          const char* name = "");
byte_source hashing_source(hashed_file& h);
// Reads the rest of the file into the digest; false when a read fails.
bool hash_to_end(hashed_file& h);
