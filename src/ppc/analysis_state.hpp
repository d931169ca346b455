// The working state of one analysis pass, shared by the pass driver and the block walker.
#pragma once

#include "ppc/analysis.hpp"
#include "ppc/value_tracking.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace recomp {

// One slot per word of the image, so that the per-instruction records and block starts are arrays
// rather than trees (the analysis visits every instruction several times). Slots run in ascending
// address order: segments are taken by base.
class WordIndex {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    explicit WordIndex(const CodeImage& image);

    // The slot of a word-aligned address whose word is readable, else none.
    std::uint32_t slot(std::uint32_t address) const {
        if (address & 3) return none;
        for (const auto& s : spans_)
            if (address >= s.base && std::uint64_t{address} < s.end) {
                if (std::uint64_t{address} + 4 > s.end) return none;
                return s.first + (address - s.base) / 4;
            }
        return none;
    }
    std::uint32_t size() const { return size_; }

private:
    struct Span {
        std::uint32_t base;
        std::uint64_t end;
        std::uint32_t first;
    };
    std::vector<Span> spans_;
    std::uint32_t size_ = 0;
};

struct InsnRecord {
    std::uint32_t address = 0;
    std::uint8_t ends_block = 0;
    std::uint8_t flow = 0;  // FlowKind
    std::vector<std::uint32_t> successors;
    std::vector<std::uint32_t> calls;
};

struct WorkItem {
    std::uint32_t address;
    RegisterState state;
};

struct AnalysisState {
    AnalysisState(const CodeImage& image, const AnalysisOptions& options, const std::set<std::uint32_t>& table_bases,
                  const WordIndex& index)
        : image(image), options(options), table_bases(table_bases), index(index),
          record_of(index.size(), WordIndex::none), block_start(index.size(), 0) {}

    const CodeImage& image;
    const AnalysisOptions& options;
    const std::set<std::uint32_t>& table_bases;
    const WordIndex& index;

    std::set<std::uint32_t> register_constants;
    std::vector<std::uint32_t> record_of;  // slot -> index into records
    std::vector<InsnRecord> records;       // in creation order
    std::vector<std::uint8_t> block_start;  // slot -> a block must start here
    std::map<std::uint32_t, CodeFunction> entries;
    std::vector<WorkItem> worklist;  // a stack
    std::vector<JumpTable> tables;
    std::vector<CodeProblem> problems;

    InsnRecord* record_at(std::uint32_t address) {
        const std::uint32_t s = index.slot(address);
        return s == WordIndex::none || record_of[s] == WordIndex::none ? nullptr : &records[record_of[s]];
    }
    // Only addresses that hold a readable word can hold a record, so only those need marking.
    void mark_block_start(std::uint32_t address) {
        const std::uint32_t s = index.slot(address);
        if (s != WordIndex::none) block_start[s] = 1;
    }
    bool is_block_start(std::uint32_t address) const {
        const std::uint32_t s = index.slot(address);
        return s != WordIndex::none && block_start[s];
    }
    void problem(ProblemKind kind, std::uint32_t address, std::uint32_t target) {
        problems.push_back({static_cast<std::uint8_t>(kind), address, target});
    }
};

// Registers a function entry (queueing its walk) or fills in the name of an existing one.
void add_entry(AnalysisState& state, std::uint32_t address, EdgeKind kind, const std::string& name);

// Walks from address with the given register state, leaving one record per instruction.
void walk_block(AnalysisState& state, std::uint32_t address, RegisterState regs);

}  // namespace recomp
