// The top of the translator: part modules, functions placed by weight, and the tables module.
#include <algorithm>
#include <stdexcept>

#include "jit/tables.hpp"
#include "jit/translator.hpp"

namespace jit {

ProgramTranslation::ProgramTranslation(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                       std::uint32_t part_count, std::string data_layout, std::string triple,
                                       std::uint32_t piece_words)
    : regions_(regions), layout_(layout), data_layout_(std::move(data_layout)), triple_(std::move(triple)) {
    if (part_count == 0) part_count = 1;
    struct Unit {
        std::size_t region;
        const recomp::CodeFunction* function;
        FunctionPieces* pieces;
    };
    std::vector<Unit> units;
    std::uint64_t whole_total = 0, cut_total = 0;
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (std::uint32_t entry : regions[r].functions) {
            auto found = regions[r].analysis->functions.find(entry);
            if (found == regions[r].analysis->functions.end())
                throw std::logic_error("translator: " + guest_function_name(regions[r].name, entry) +
                                       " is not in the analysis");
            const recomp::CodeFunction& function = found->second;
            std::optional<FunctionPieces> cut;
            if (!function.blocks.empty()) cut = cut_into_pieces(regions[r], function, piece_words);
            if (!cut) {
                whole_total += function.weight;
                if (!function.blocks.empty()) units.push_back({r, &function, nullptr});
                continue;
            }
            cut_total += function.weight;
            units.push_back({r, &function, &pieces_.emplace(std::pair(r, entry), std::move(*cut)).first->second});
        }
    plans_.resize(part_count);

    // Cut functions' pieces go to the first parts and whole functions to the others, each group
    // in proportion to its weight; within a group a function or piece goes to the part where the
    // weight placed before it falls, so the parts weigh about the same and a big function's pieces
    // compile side by side. The pieces' parts hold no whole function: a piece calls many functions,
    // and parts that call each other's functions both ways, each calling many, link slowly (the
    // loader's dependency tracking grows with both: the calls input's 9 pieces in 2 parts beside
    // the functions they call took 90 to 1,450 ms to link instead of 100). Loaded first, the parts
    // that need the most symbols link as fast as one whole function (in the last parts they took
    // twice as long).
    std::uint32_t piece_parts = 0;
    if (cut_total > 0) {
        std::uint64_t total = whole_total + cut_total;
        piece_parts = static_cast<std::uint32_t>((part_count * cut_total + total / 2) / total);
        piece_parts = std::clamp<std::uint32_t>(piece_parts, 1, whole_total > 0 ? std::max(part_count - 1, 1u)
                                                                                 : part_count);
    }
    struct Group {
        std::uint32_t first, count;
        std::uint64_t total, placed = 0;
    };
    Group cuts{0, piece_parts, cut_total}, wholes{piece_parts, part_count - piece_parts, whole_total};
    // With one part, it holds both.
    if (wholes.count == 0) wholes = {0, part_count, whole_total};
    auto place = [&](Group& group, const Placed& unit, std::uint64_t weight) {
        std::uint64_t part =
            group.total ? std::min<std::uint64_t>(group.count * group.placed / group.total, group.count - 1) : 0;
        part += group.first;
        plans_[part].functions.push_back(unit);
        plans_[part].weight += weight;
        group.placed += weight;
        return static_cast<std::uint32_t>(part);
    };
    for (const Unit& unit : units) {
        if (!unit.pieces) {
            place(wholes, {unit.region, unit.function, nullptr, 0}, unit.function->weight);
            continue;
        }
        FunctionPieces& pieces = *unit.pieces;
        // A piece weighs its instructions; the weights add up to the function's.
        std::uint64_t left = unit.function->weight;
        for (std::uint32_t p = 0; p < pieces.spans.size(); ++p) {
            std::uint64_t words = 0;
            for (const FunctionPieces::Span& s : pieces.spans[p]) words += (s.to - s.from) / 4;
            std::uint64_t weight = p + 1 == pieces.spans.size() ? left : std::min(left, words);
            pieces.part.push_back(place(cuts, {unit.region, unit.function, &pieces, p}, weight));
            left -= weight;
        }
    }
    for (Plan& plan : plans_) plan.rows.resize(regions.size());
}

std::unique_ptr<llvm::Module> ProgramTranslation::new_module(llvm::LLVMContext& context, const std::string& name) const {
    auto module = std::make_unique<llvm::Module>(name, context);
    module->setDataLayout(data_layout_);
    module->setTargetTriple(triple_);
    return module;
}

void ProgramTranslation::build_part(std::uint32_t i, TranslatedPart& out, IrForm form) {
    Plan& plan = plans_.at(i);
    // Built again for each tier: what a build records starts afresh.
    plan.stats = {};
    plan.rows.assign(regions_.size(), {});
    out.context = std::make_unique<llvm::LLVMContext>();
    out.module = new_module(*out.context, "quarrend_part" + std::to_string(i));
    FunctionTranslator translator(*out.module, layout_, plan.stats, form);
    for (const Placed& unit : plan.functions)
        translator.translate_function(regions_[unit.region], plan.rows[unit.region], *unit.function, unit.pieces,
                                      unit.piece);
}

void ProgramTranslation::build_tables(TranslatedPart& out) {
    TranslationStats total;
    for (const Plan& plan : plans_) {
        total.functions += plan.stats.functions;
        total.blocks += plan.stats.blocks;
        total.instructions += plan.stats.instructions;
        total.total_cost += plan.stats.total_cost;
        for (const auto& [name, count] : plan.stats.untranslated) total.untranslated[name] += count;
    }
    // Where two functions recorded one address, the first of the region's functions in ascending
    // order keeps its row, as if they had been translated one after the other; the parts don't
    // hold them in that order (the pieces' parts come first).
    auto merge = [](std::map<std::uint32_t, std::uint32_t>& into, const std::map<std::uint32_t, std::uint32_t>& from) {
        for (auto [address, entry] : from) {
            auto [at, added] = into.emplace(address, entry);
            if (!added) at->second = std::min(at->second, entry);
        }
    };
    std::map<std::uint32_t, TableRow> function_rows, block_rows;
    for (std::size_t r = 0; r < regions_.size(); ++r) {
        const TranslationRegion& region = regions_[r];
        RegionRows rows;
        for (const Plan& plan : plans_) {
            merge(rows.return_sites, plan.rows[r].return_sites);
            merge(rows.resumable_blocks, plan.rows[r].resumable_blocks);
        }
        std::map<std::uint32_t, TableRow> own;
        for (std::uint32_t entry : region.functions) {
            if (region.analysis->functions.at(entry).blocks.empty()) continue;
            own.emplace(entry, TableRow{entry, guest_function_name(region.name, entry), 0});
        }
        for (auto& [site, entry] : rows.return_sites)
            own.emplace(site, TableRow{site, guest_function_name(region.name, entry), site});
        total.return_sites += static_cast<std::uint32_t>(rows.return_sites.size());
        for (auto& [block, entry] : rows.resumable_blocks)
            if (!own.count(block)) block_rows.emplace(block, TableRow{block, guest_function_name(region.name, entry), block});
        function_rows.merge(own);
    }
    std::vector<TableRow> functions, blocks;
    for (auto& [a, row] : function_rows) functions.push_back(std::move(row));
    for (auto& [a, row] : block_rows) blocks.push_back(std::move(row));
    out.context = std::make_unique<llvm::LLVMContext>();
    out.module = build_tables_module(*out.context, functions, blocks, data_layout_, triple_);
    stats_ = std::move(total);
}

std::vector<TranslatedPart> ProgramTranslation::parts(IrForm form) {
    std::vector<TranslatedPart> parts(plans_.size() + 1);
    for (std::uint32_t i = 0; i < plans_.size(); ++i) {
        parts[i].weight = plans_[i].weight;
        parts[i].make = [this, i, form](TranslatedPart& p) { build_part(i, p, form); };
    }
    parts.back().make = [this](TranslatedPart& p) { build_tables(p); };
    parts.back().after_others = true;
    return parts;
}

std::vector<TranslatedPart> translate_program(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                              std::uint32_t part_count, const std::string& data_layout,
                                              const std::string& triple, TranslationStats* stats,
                                              std::uint32_t piece_words, IrForm form) {
    ProgramTranslation translation(regions, layout, part_count, data_layout, triple, piece_words);
    std::vector<TranslatedPart> parts = translation.parts(form);
    for (TranslatedPart& p : parts) {
        p.make(p);
        p.make = nullptr;
        p.after_others = false;
    }
    if (stats) *stats = translation.stats();
    return parts;
}

}  // namespace jit
