// Control-flow analysis: finds in the code image the game's functions and basic blocks, how each block
// ends, the jump tables and what could not be followed. The translator makes one function per analysed
// function and one block per analysed block. Nothing runs; register values are tracked abstractly only
// as far as jumps through CTR and LR and constant pointers to code need. Bad guest code never makes it
// throw: whatever it cannot follow is listed as a problem.
#pragma once

#include "ppc/code_image.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// How a function entry was found.
enum class EdgeKind : std::uint8_t {
    seed = 0,
    call = 1,
    table_call = 2,
    constant_jump = 3,
    rfi = 4,
    pointer = 5,
};

// How a block ends.
enum class FlowKind : std::uint8_t {
    fallthrough = 0,
    jump = 1,
    branch = 2,
    return_ = 3,
    tail_call = 4,
    jump_table = 5,
    indirect = 6,
    rfi = 7,
    trap = 8,
    invalid = 9,
    out_of_image = 10,
};

enum class ProblemKind : std::uint8_t {
    invalid_instruction = 0,
    invalid_after_call = 1,
    target_outside = 2,
    unresolved_jump = 3,
    unresolved_call = 4,
    bad_table_entry = 5,
};

std::string_view describe_edge_kind(std::uint8_t kind);
std::string_view describe_flow_kind(std::uint8_t kind);
std::string_view describe_code_problem(std::uint8_t kind);

struct AnalysisOptions {
    std::uint32_t max_table_entries = 1024;  // cap for tables whose size is not proven
    bool scan_pointers = false;               // also find functions through constant pointers
    std::vector<std::string> pointer_segments;  // segments scanned for pointers, and that pointers may reach
};

struct CodeProblem {
    std::uint8_t kind = 0;  // ProblemKind
    std::uint32_t address = 0;
    std::uint32_t target = 0;
    friend bool operator==(const CodeProblem&, const CodeProblem&) = default;
};

struct CodeBlock {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // after the last instruction; 0 when that is the end of the address space
    std::uint8_t flow = 0;  // FlowKind
    std::vector<std::uint32_t> successors;  // no duplicates, in discovery order
    std::vector<std::uint32_t> calls;       // no duplicates, in discovery order

    // Counted modulo 2^32, so that a block ending with the address space has its words too.
    std::uint32_t words() const { return (end - start) / 4; }
    bool holds(std::uint32_t address) const { return address - start < end - start; }
};

struct CodeFunction {
    std::uint32_t entry = 0;
    std::uint8_t kind = 0;  // EdgeKind, as first found
    std::string name;       // a seed's name, else empty
    std::vector<std::uint32_t> blocks;  // start addresses, ascending
    std::uint32_t weight = 0;           // instructions in those blocks
};

struct JumpTable {
    std::uint32_t site = 0;  // the bcctr/bclr
    std::uint32_t base = 0;  // entry 0
    std::uint32_t stride = 0;
    std::uint8_t bounded = 0;  // entry count proven by a compare
    std::uint8_t is_call = 0;  // bcctrl/bclrl
    std::vector<std::uint32_t> targets;  // in table order, duplicates kept
};

struct CodeAnalysis {
    std::map<std::uint32_t, CodeBlock> blocks;
    std::map<std::uint32_t, CodeFunction> functions;
    std::vector<JumpTable> tables;      // ascending by site
    std::vector<CodeProblem> problems;  // ascending by (address, kind, target), no duplicates

    std::uint32_t instruction_count() const;
    const CodeBlock* block_containing(std::uint32_t address) const;
};

// Fills result (emptied first) from the image and the seeds (normally image.seeds).
void analyse_code(CodeAnalysis& result, const CodeImage& image, std::span<const CodeSeed> seeds,
                  const AnalysisOptions& options);

}  // namespace recomp
