/*
 * Builds an LLVM module that holds only data: two address tables whose rows point at functions
 * defined in other modules. The entry point sets the target description and the shared row type,
 * then emits each table with its count. Row order is taken as given, neither sorted nor checked.
 */
#include "jit/tables.hpp"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

namespace jit {

namespace {

void emit_table(llvm::Module& module, llvm::StructType* row_type, const char* name, const std::vector<TableRow>& rows) {
    llvm::LLVMContext& c = module.getContext();
    auto* i32 = llvm::Type::getInt32Ty(c);
    auto* i64 = llvm::Type::getInt64Ty(c);
    auto* fn_type = llvm::FunctionType::get(llvm::Type::getVoidTy(c), {llvm::PointerType::get(c, 0)}, false);
    std::vector<llvm::Constant*> values;
    values.reserve(rows.size());
    for (const TableRow& r : rows) {
        llvm::Function* f = module.getFunction(r.function);
        // Several rows may name one function, so an existing declaration is reused. Creating it
        // again would make LLVM rename the second one, and that name would have no definition to
        // link to.
        if (!f) {
            f = llvm::Function::Create(fn_type, llvm::GlobalValue::ExternalLinkage, r.function, module);
            f->setDSOLocal(true);
        }
        values.push_back(llvm::ConstantStruct::get(row_type, {llvm::ConstantInt::get(i32, r.address), f,
                                                              llvm::ConstantInt::get(i32, r.resume)}));
    }
    auto* array_type = llvm::ArrayType::get(row_type, rows.size());
    // The constructor inserts the global into the module, which then owns it. With no rows this is
    // a zero-length array and the count is 0.
    auto* table = new llvm::GlobalVariable(module, array_type, true, llvm::GlobalValue::ExternalLinkage,
                                           llvm::ConstantArray::get(array_type, values), name);
    table->setDSOLocal(true);
    auto* count = new llvm::GlobalVariable(module, i64, true, llvm::GlobalValue::ExternalLinkage,
                                           llvm::ConstantInt::get(i64, rows.size()), std::string(name) + "_n");
    count->setDSOLocal(true);
}

}  // namespace

std::unique_ptr<llvm::Module> build_tables_module(llvm::LLVMContext& context, const std::vector<TableRow>& functions,
                                                  const std::vector<TableRow>& blocks, const std::string& data_layout,
                                                  const std::string& triple) {
    auto module = std::make_unique<llvm::Module>("quarrend_tables", context);
    module->setDataLayout(data_layout);
    module->setTargetTriple(triple);
    // The struct is not packed: on x86-64 the fields lie at offsets 0, 8 and 16, and a row takes
    // 24 bytes.
    auto* row_type = llvm::StructType::get(context, {llvm::Type::getInt32Ty(context), llvm::PointerType::get(context, 0),
                                                     llvm::Type::getInt32Ty(context)});
    emit_table(*module, row_type, "qrd_functions", functions);
    emit_table(*module, row_type, "qrd_blocks", blocks);
    return module;
}

}  // namespace jit
