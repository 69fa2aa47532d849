/*
 * Allocates page-aligned buffers and frees them with the same alignment, as aligned operator
 * delete requires.
 */
#include "chunks.hpp"

#include <new>

namespace {

constexpr std::align_val_t page{4096};

} // namespace

void page_aligned_free::operator()(unsigned char* p) const
{
    ::operator delete(p, page);
}

page_buffer page_aligned_buffer(std::size_t n)
{
    // With nothrow, exhausted memory gives null, which for_each_chunk reports as failed.
    return page_buffer(static_cast<unsigned char*>(::operator new(n, page, std::nothrow)));
}

page_buffer chunk_buffer(std::size_t beyond)
{
    return page_aligned_buffer(std::size_t{chunk_length} + beyond);
}
