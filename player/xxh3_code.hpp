// XXH3, compiled once for each kind of code the digest may use, each in a
// namespace of its own: the header, inlined whole, gives its functions and
// types the same names in each. The state is the digest's bytes.
#pragma once

#include "digest.hpp"

#include <cstddef>
#include <cstdint>

namespace xxh3_plain {
void start(unsigned char* state);
void add(unsigned char* state, const unsigned char* bytes, std::size_t n);
std::uint64_t value(const unsigned char* state);
} // namespace xxh3_plain

namespace xxh3_sse2 {
void start(unsigned char* state);
void add(unsigned char* state, const unsigned char* bytes, std::size_t n);
std::uint64_t value(const unsigned char* state);
} // namespace xxh3_sse2

namespace xxh3_avx2 {
void start(unsigned char* state);
void add(unsigned char* state, const unsigned char* bytes, std::size_t n);
std::uint64_t value(const unsigned char* state);
} // namespace xxh3_avx2
