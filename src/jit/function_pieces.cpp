// Cutting a big guest function into pieces of at most a given number of instructions.
#include <cstdio>

#include "jit/translator.hpp"

namespace jit {

namespace {

bool links(const recomp::DecodedInsn& insn) {
    namespace op = recomp::op;
    bool branch = insn.id == op::b || insn.id == op::bc || insn.id == op::bcctr || insn.id == op::bclr;
    return branch && recomp::field::lk(insn.word);
}

}  // namespace

std::optional<FunctionPieces> cut_into_pieces(const TranslationRegion& region, const recomp::CodeFunction& function,
                                              std::uint32_t most_words) {
    if (most_words == 0 || function.weight <= most_words) return std::nullopt;
    std::vector<const recomp::CodeBlock*> blocks;
    std::uint64_t words = 0;
    for (std::uint32_t start : function.blocks) {
        auto found = region.analysis->blocks.find(start);
        // The translation reports the missing block.
        if (found == region.analysis->blocks.end()) return std::nullopt;
        blocks.push_back(&found->second);
        words += found->second.words();
    }
    if (words <= most_words) return std::nullopt;
    std::set<std::uint32_t> starts(function.blocks.begin(), function.blocks.end());

    FunctionPieces pieces;
    pieces.spans.emplace_back();
    std::uint32_t filled = 0;
    auto next_piece = [&] {
        pieces.spans.emplace_back();
        filled = 0;
    };
    for (const recomp::CodeBlock* block : blocks) {
        std::uint32_t n = block->words();
        if (filled > 0 && filled + n > most_words) next_piece();
        std::uint32_t from = block->start;
        while (true) {
            std::uint32_t take = std::min(n, most_words - filled);
            // A piece goes on inside a block only where no other block starts: the resume switch
            // has one case per address.
            while (take < n && starts.count(from + 4 * take)) ++take;
            std::uint32_t to = from + 4 * take;
            pieces.spans.back().push_back({block->start, from, to});
            filled += take;
            n -= take;
            from = to;
            if (n == 0) break;
            next_piece();
        }
    }
    if (pieces.spans.back().empty()) pieces.spans.pop_back();
    for (std::uint32_t p = 0; p < pieces.spans.size(); ++p)
        for (const FunctionPieces::Span& s : pieces.spans[p]) pieces.piece_of.emplace(s.from, p);
    auto own = pieces.piece_of.find(function.entry);
    // The translation reports an entry without its block.
    if (own == pieces.piece_of.end()) return std::nullopt;
    pieces.own = own->second;

    // The return sites as the translation records them: after every linking branch, inside its
    // block (the piece that holds that address) or at a block start of the function; the first
    // block in the function's order that records one keeps it.
    for (std::uint32_t p = 0; p < pieces.spans.size(); ++p)
        for (const FunctionPieces::Span& s : pieces.spans[p]) {
            const recomp::CodeBlock& block = region.analysis->blocks.at(s.block);
            for (std::uint32_t a = s.from, left = (s.to - s.from) / 4; left > 0; a += 4, --left) {
                std::uint64_t w = region.image->read_word(a);
                if (!links(recomp::decode(recomp::has_value(w) ? recomp::value_of(w) : 0))) continue;
                std::uint32_t r = a + 4;
                if (block.holds(r)) pieces.return_sites.emplace(r, r == s.to ? pieces.piece_of.at(r) : p);
                else if (starts.count(r)) pieces.return_sites.emplace(r, pieces.piece_of.at(r));
            }
        }
    return pieces;
}

std::string piece_name(std::string_view region, std::uint32_t entry, std::uint32_t piece,
                       const FunctionPieces& pieces) {
    std::string name = guest_function_name(region, entry);
    if (piece == pieces.own) return name;
    char text[16];
    std::snprintf(text, sizeof text, "_p%u", piece);
    return name + text;
}

namespace {
constexpr std::string_view cell_prefix = "qrd_piece_cell.";
}

std::string piece_cell_name(std::uint32_t part, std::string_view target) {
    return std::string(cell_prefix) + std::to_string(part) + "." + std::string(target);
}

std::optional<std::string_view> piece_cell_target(std::string_view name) {
    if (!name.starts_with(cell_prefix)) return std::nullopt;
    name.remove_prefix(cell_prefix.size());
    std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    for (char c : name.substr(0, dot))
        if (c < '0' || c > '9') return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace jit
