// The board's large memories in the state stream, in the same bytes as the stream's own buffer
// item, but loaded page by page, copying only the pages whose bytes differ. A write-watched page
// costs a fault on its first write, and a load usually changes few pages of a board that is
// already close to the state, so this keeps loads cheap and the written-page lists short.
#pragma once

#include <cstdint>

namespace m3 {

class State;

// A buffer as its byte size, then its bytes (or the region sink).
void buffer_region(State& s, void* data, uint64_t size);
// The same with an element count in place of the byte size.
void counted_region(State& s, void* data, uint64_t count, uint64_t element_size);

}  // namespace m3
