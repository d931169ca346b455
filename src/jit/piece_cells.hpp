// How a cut function's piece goes on in a piece compiled in another part. A direct tail call by
// name would make the two objects need each other's symbols, both ways where the pieces jump back
// and forth, and the loader's dependency tracking is slowest among objects that need each other
// and many other symbols besides. So the calling part holds a pointer cell per piece it goes on
// in, named after its own part and the target, and jumps through it; the loader fills every cell
// with its target's address once all objects are in, for a cold start and a warm one alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jit {

// "qrd_piece_cell.<part>.<target>": the part's index keeps the names of two parts' cells for one
// target apart.
std::string piece_cell_name(std::uint32_t part, std::string_view target);
// The target of a cell's name, or nothing for any other name.
std::optional<std::string_view> piece_cell_target(std::string_view name);

}  // namespace jit
