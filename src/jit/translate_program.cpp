// The top of the translator: part modules, functions placed by weight, and the tables module.
#include <stdexcept>

#include "jit/tables.hpp"
#include "jit/translator.hpp"

namespace jit {

std::vector<TranslatedPart> translate_program(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                              std::uint32_t part_count, const std::string& data_layout,
                                              const std::string& triple, TranslationStats* stats_out) {
    TranslationStats stats;
    if (part_count == 0) part_count = 1;
    std::uint64_t total = 0;
    for (const TranslationRegion& region : regions)
        for (std::uint32_t entry : region.functions) {
            auto found = region.analysis->functions.find(entry);
            if (found == region.analysis->functions.end())
                throw std::logic_error("translator: " + guest_function_name(region.name, entry) + " is not in the analysis");
            total += found->second.weight;
        }

    std::vector<TranslatedPart> parts;
    for (std::uint32_t i = 0; i < part_count; ++i) {
        TranslatedPart p;
        p.context = std::make_unique<llvm::LLVMContext>();
        p.module = std::make_unique<llvm::Module>("quarrend_part" + std::to_string(i), *p.context);
        p.module->setDataLayout(data_layout);
        p.module->setTargetTriple(triple);
        parts.push_back(std::move(p));
    }
    std::vector<RegionRows> rows(regions.size());
    {
        std::vector<std::unique_ptr<FunctionTranslator>> translators;
        for (TranslatedPart& p : parts) translators.push_back(std::make_unique<FunctionTranslator>(*p.module, layout, stats));
        std::uint64_t placed = 0;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            const TranslationRegion& region = regions[r];
            for (std::uint32_t entry : region.functions) {
                const recomp::CodeFunction& function = region.analysis->functions.at(entry);
                if (function.blocks.empty()) continue;
                std::uint64_t part = total ? std::min<std::uint64_t>(part_count * placed / total, part_count - 1) : 0;
                translators[part]->translate_function(region, rows[r], function);
                parts[part].weight += function.weight;
                placed += function.weight;
            }
        }
    }

    TranslatedPart tables;
    tables.context = std::make_unique<llvm::LLVMContext>();
    std::map<std::uint32_t, TableRow> function_rows, block_rows;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const TranslationRegion& region = regions[r];
        std::map<std::uint32_t, TableRow> own;
        for (std::uint32_t entry : region.functions) {
            if (region.analysis->functions.at(entry).blocks.empty()) continue;
            own.emplace(entry, TableRow{entry, guest_function_name(region.name, entry), 0});
        }
        for (auto& [site, entry] : rows[r].return_sites)
            own.emplace(site, TableRow{site, guest_function_name(region.name, entry), site});
        stats.return_sites += static_cast<std::uint32_t>(rows[r].return_sites.size());
        for (auto& [block, entry] : rows[r].resumable_blocks)
            if (!own.count(block)) block_rows.emplace(block, TableRow{block, guest_function_name(region.name, entry), block});
        function_rows.merge(own);
    }
    std::vector<TableRow> functions, blocks;
    for (auto& [a, row] : function_rows) functions.push_back(row);
    for (auto& [a, row] : block_rows) blocks.push_back(row);
    tables.module = build_tables_module(*tables.context, functions, blocks, data_layout, triple);
    parts.push_back(std::move(tables));
    if (stats_out) *stats_out = std::move(stats);
    return parts;
}

}  // namespace jit
