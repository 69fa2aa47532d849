// A fast 64-bit digest of a file's bytes, fed in pieces of any size, so that
// a file read in chunks can later be told from any other content without a
// second copy of it in memory. It guards against faults, not against anyone
// who makes a collision on purpose.
#pragma once

#include "entry.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct digest {
    std::uint64_t lanes[4];
    unsigned char stripe[32]; // bytes not yet a whole stripe
    std::size_t held;
    std::uint64_t total;
};

void digest_start(digest& d);
void digest_add(digest& d, const unsigned char* bytes, std::size_t n);
std::uint64_t digest_value(const digest& d);

// A file read through a byte_source that adds to its digest whatever a read
// brings past the bytes digested so far. A search that reads from the start
// on digests the file as it goes, so a check costs no extra pass.
struct hashed_file {
    std::FILE* file = nullptr;
    std::int64_t length = 0;
    std::int64_t hashed_to = 0;
    digest sum{};
};
hashed_file start_hashing(std::FILE* file, std::int64_t length);
byte_source hashing_source(hashed_file& h);
// Reads the rest of the file into the digest; false when a read fails.
bool hash_to_end(hashed_file& h);
