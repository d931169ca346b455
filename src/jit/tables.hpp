// The tables module: qrd_functions and qrd_blocks, constant arrays of {i32 address, ptr function,
// i32 resume} in ascending address order, each with its i64 row count under the name + "_n".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace llvm {
class LLVMContext;
class Module;
}

namespace jit {

struct TableRow {
    std::uint32_t address;
    std::string function;  // a guest function, declared here as external void(ptr)
    std::uint32_t resume;
};

// Rows must be in ascending address order.
std::unique_ptr<llvm::Module> build_tables_module(llvm::LLVMContext& context, const std::vector<TableRow>& functions,
                                                  const std::vector<TableRow>& blocks, const std::string& data_layout,
                                                  const std::string& triple);

}  // namespace jit
