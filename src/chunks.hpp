// The chunk that files too large to hold whole are read in, its
// page-aligned buffer, and the one loop over a file's chunks: chunk after
// chunk into one such buffer, each handed on as it is read, so that the
// searches, the comparisons and the copies through a buffer all read alike
// and the memory stays a chunk's whatever the file's size. The window's
// digest reads its leaves on several threads at once, each into a buffer of
// its own, and so has a loop of its own (player/digest.cpp).
#pragma once

#include "byte_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

// Files too large to hold whole are read, compared and copied in chunks of
// this size.
constexpr std::int32_t chunk_length = 1 << 20;

// A buffer that starts on a page boundary: the kernel copies a read into it
// several times faster than into one that starts a few bytes into a page,
// as the heap's blocks do. Null when there is no memory for it.
struct page_aligned_free {
    void operator()(unsigned char* p) const;
};
using page_buffer = std::unique_ptr<unsigned char[], page_aligned_free>;
page_buffer page_aligned_buffer(std::size_t n);
// A chunk's buffer, with room for beyond bytes more.
page_buffer chunk_buffer(std::size_t beyond = 0);

// How a pass over a byte range ended: every chunk read and handed on; stopped
// where the callable asked; or failed, where a read failed or came short of
// the range, or there was no memory for the buffer.
enum class chunk_pass { whole, stopped, failed };

// Reads the n bytes of source from position from, chunk_length at a time,
// and hands each chunk to each(at, bytes, count, available): the count bytes
// at position at, followed in the buffer by up to overlap more of source
// where source holds them, available bytes in all. Those overlap bytes let a
// search find a match that starts in the chunk and runs on into the next.
// each may change the buffer's bytes, and returns false to stop the pass.
template <typename Each>
chunk_pass for_each_chunk(const byte_source& source, std::int64_t from, std::int64_t n, std::int32_t overlap,
                          Each&& each)
{
    const page_buffer buffer = chunk_buffer(static_cast<std::size_t>(overlap));
    if (!buffer)
        return chunk_pass::failed;
    const std::int64_t end = from + n;
    for (std::int64_t at = from; at < end; at += chunk_length) {
        const auto count = static_cast<std::int32_t>(end - at < chunk_length ? end - at : chunk_length);
        const std::int64_t behind = source.length - at - count;
        const std::int32_t available =
            count + (behind < overlap ? (behind > 0 ? static_cast<std::int32_t>(behind) : 0) : overlap);
        if (!source.read(at, buffer.get(), available))
            return chunk_pass::failed;
        if (!each(at, buffer.get(), count, available))
            return chunk_pass::stopped;
    }
    return chunk_pass::whole;
}
