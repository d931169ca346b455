// The top of the translator: part modules, functions placed by weight, and the tables module.
#include <stdexcept>

#include "jit/tables.hpp"
#include "jit/translator.hpp"

namespace jit {

ProgramTranslation::ProgramTranslation(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                       std::uint32_t part_count, std::string data_layout, std::string triple,
                                       std::uint32_t piece_words)
    : regions_(regions), layout_(layout), data_layout_(std::move(data_layout)), triple_(std::move(triple)) {
    if (part_count == 0) part_count = 1;
    std::uint64_t total = 0;
    for (const TranslationRegion& region : regions)
        for (std::uint32_t entry : region.functions) {
            auto found = region.analysis->functions.find(entry);
            if (found == region.analysis->functions.end())
                throw std::logic_error("translator: " + guest_function_name(region.name, entry) + " is not in the analysis");
            total += found->second.weight;
        }
    plans_.resize(part_count);
    std::uint64_t placed = 0;
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (std::uint32_t entry : regions[r].functions) {
            const recomp::CodeFunction& function = regions[r].analysis->functions.at(entry);
            if (function.blocks.empty()) continue;
            std::uint64_t part = total ? std::min<std::uint64_t>(part_count * placed / total, part_count - 1) : 0;
            plans_[part].weight += function.weight;
            placed += function.weight;
            std::optional<FunctionPieces> cut = cut_into_pieces(regions[r], function, piece_words);
            if (!cut) {
                plans_[part].functions.push_back({r, &function, nullptr, 0});
                continue;
            }
            // A cut function's pieces stay in its part. Spread over parts they compiled side by
            // side, but objects that call each other both ways made the loader's dependency
            // tracking slow: 9 pieces of a function with 6,400 calls over 2 parts took 100 to
            // 860 ms to link instead of 60 to 100.
            const FunctionPieces& pieces = pieces_.emplace(std::pair(r, entry), std::move(*cut)).first->second;
            for (std::uint32_t p = 0; p < pieces.spans.size(); ++p)
                plans_[part].functions.push_back({r, &function, &pieces, p});
        }
    for (Plan& plan : plans_) plan.rows.resize(regions.size());
}

std::unique_ptr<llvm::Module> ProgramTranslation::new_module(llvm::LLVMContext& context, const std::string& name) const {
    auto module = std::make_unique<llvm::Module>(name, context);
    module->setDataLayout(data_layout_);
    module->setTargetTriple(triple_);
    return module;
}

void ProgramTranslation::build_part(std::uint32_t i, TranslatedPart& out) {
    Plan& plan = plans_.at(i);
    out.context = std::make_unique<llvm::LLVMContext>();
    out.module = new_module(*out.context, "quarrend_part" + std::to_string(i));
    FunctionTranslator translator(*out.module, layout_, plan.stats);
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
    // A region's functions went to the parts in ascending order, so merging its parts' rows in
    // part order keeps the first function's row where two recorded one address.
    std::map<std::uint32_t, TableRow> function_rows, block_rows;
    for (std::size_t r = 0; r < regions_.size(); ++r) {
        const TranslationRegion& region = regions_[r];
        RegionRows rows;
        for (Plan& plan : plans_) {
            rows.return_sites.merge(plan.rows[r].return_sites);
            rows.resumable_blocks.merge(plan.rows[r].resumable_blocks);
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

std::vector<TranslatedPart> ProgramTranslation::parts() {
    std::vector<TranslatedPart> parts(plans_.size() + 1);
    for (std::uint32_t i = 0; i < plans_.size(); ++i) {
        parts[i].weight = plans_[i].weight;
        parts[i].make = [this, i](TranslatedPart& p) { build_part(i, p); };
    }
    parts.back().make = [this](TranslatedPart& p) { build_tables(p); };
    parts.back().after_others = true;
    return parts;
}

std::vector<TranslatedPart> translate_program(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                              std::uint32_t part_count, const std::string& data_layout,
                                              const std::string& triple, TranslationStats* stats,
                                              std::uint32_t piece_words) {
    ProgramTranslation translation(regions, layout, part_count, data_layout, triple, piece_words);
    std::vector<TranslatedPart> parts = translation.parts();
    for (TranslatedPart& p : parts) {
        p.make(p);
        p.make = nullptr;
        p.after_others = false;
    }
    if (stats) *stats = translation.stats();
    return parts;
}

}  // namespace jit
