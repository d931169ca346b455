// PowerPC to LLVM IR: one LLVM function per analysed guest function, spread over part modules by
// weight, plus the tables module through which the run-time finds them. The guest state lives in
// the context (ContextLayout says where) and the bus; a small function holds the fields it uses in
// host registers between calls, and the context has them again at every call and return.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "jit/context_layout.hpp"
#include "jit/options.hpp"
#include "jit/piece_cells.hpp"
#include "jit/workers.hpp"
#include "ppc/analysis.hpp"
#include "ppc/decoder.hpp"

namespace jit {

// How the IR is written. tagged: with the alias tags and branch weights that the IR passes and the
// code generator's better levels use. plain: without them, for the fast tier, which has no IR
// passes and whose code generator would only look them up and free them (a tenth of its time on
// code of many calls); and in forms its fast instruction selector takes whole (rotates as shifts,
// switches over word numbers), where it would hand the funnel shifts and sparse switches to the
// slow selector one at a time.
enum class IrForm { tagged, plain };

// The form for a code level: plain for no IR passes at None.
IrForm ir_form(const CodeLevel& level);

struct TranslationRegion {
    std::string name;  // "boot_rom", "game_ram"
    const recomp::CodeImage* image = nullptr;
    const recomp::CodeAnalysis* analysis = nullptr;
    std::set<std::uint32_t> functions;  // entries to translate
    std::set<std::uint32_t> hooks;      // block addresses that call qrd_hook
};

struct TranslationStats {
    std::uint32_t functions = 0;
    std::uint32_t blocks = 0;
    std::uint32_t instructions = 0;
    std::uint64_t total_cost = 0;
    std::uint32_t return_sites = 0;
    std::map<std::string, std::uint32_t> untranslated;  // mnemonic -> count
};

// What one region's functions record for the tables: address -> entry of the function holding it.
struct RegionRows {
    std::map<std::uint32_t, std::uint32_t> return_sites;
    std::map<std::uint32_t, std::uint32_t> resumable_blocks;
};

// "%s_f_%08x".
std::string guest_function_name(std::string_view region, std::uint32_t entry);

// A function too big to compile in good time as one LLVM function (code generation grows faster
// than its size, and one part's compile bounds the whole translation) is cut into pieces, each an
// LLVM function of its own, placed by its weight in the first parts, which hold only pieces
// (translate_program.cpp says why). A piece hands on to another by storing the guest address to
// go on at into the resume address and tail-calling it (in another part through a pointer cell,
// piece_cells.hpp); its resume switch goes there, which is a block's start or an address inside a
// block where the previous piece stopped (no prologue again). The piece that holds the entry's
// block has the function's own name and every case of its resume switch, so the tables are those
// of the uncut function.
struct FunctionPieces {
    struct Span {
        std::uint32_t block;     // the guest block's start
        std::uint32_t from, to;  // its words [from, to) in this piece
    };
    std::vector<std::vector<Span>> spans;  // per piece, in the function's block order
    std::uint32_t own = 0;                 // the piece with the entry's block
    std::map<std::uint32_t, std::uint32_t> piece_of;      // block starts and the addresses pieces go on at
    std::map<std::uint32_t, std::uint32_t> return_sites;  // the function's return sites -> their piece
    std::vector<std::uint32_t> part;                      // per piece, its part; empty: all in one
};
// The function's pieces when it has more instructions than one piece takes, else nothing.
std::optional<FunctionPieces> cut_into_pieces(const TranslationRegion& region, const recomp::CodeFunction& function,
                                              std::uint32_t most_words);
// "%s_f_%08x_p%u" for every piece but the function's own.
std::string piece_name(std::string_view region, std::uint32_t entry, std::uint32_t piece,
                       const FunctionPieces& pieces);

// A program's translation, built a part at a time so that each part's IR is made on the thread
// that compiles it and freed with it: the functions are placed when it is made; build_part may run
// for several parts at once (each has its own LLVM context, rows and counts) and build_tables once
// every code part is built.
class ProgramTranslation {
public:
    ProgramTranslation(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                       std::uint32_t part_count, std::string data_layout, std::string triple,
                       std::uint32_t piece_words = default_piece_words);
    void build_part(std::uint32_t i, TranslatedPart& out, IrForm form = IrForm::tagged);
    void build_tables(TranslatedPart& out);
    // The part_count code parts and then the tables, each to be made where it is compiled; the
    // translation must outlive them. May be called again for another compile of the same code.
    std::vector<TranslatedPart> parts(IrForm form = IrForm::tagged);
    // Complete once the tables are built.
    const TranslationStats& stats() const { return stats_; }

private:
    struct Placed {
        std::size_t region;
        const recomp::CodeFunction* function;
        const FunctionPieces* pieces;  // null: the whole function
        std::uint32_t piece;
    };
    struct Plan {
        std::vector<Placed> functions;
        std::uint64_t weight = 0;
        std::vector<RegionRows> rows;  // per region
        TranslationStats stats;
    };
    std::unique_ptr<llvm::Module> new_module(llvm::LLVMContext& context, const std::string& name) const;

    const std::vector<TranslationRegion>& regions_;
    ContextLayout layout_;
    std::string data_layout_, triple_;
    std::vector<Plan> plans_;
    std::map<std::pair<std::size_t, std::uint32_t>, FunctionPieces> pieces_;  // by region and entry
    TranslationStats stats_;
};

// The part modules (part_count of them, at least one) and then the tables module, built at once.
std::vector<TranslatedPart> translate_program(const std::vector<TranslationRegion>& regions, const ContextLayout& layout,
                                              std::uint32_t part_count, const std::string& data_layout,
                                              const std::string& triple, TranslationStats* stats,
                                              std::uint32_t piece_words = default_piece_words,
                                              IrForm form = IrForm::tagged);

// Emits guest functions into one module.
class FunctionTranslator {
public:
    FunctionTranslator(llvm::Module& module, const ContextLayout& layout, TranslationStats& stats,
                       IrForm form = IrForm::tagged);

    // One piece of a cut function when pieces is given.
    void translate_function(const TranslationRegion& region, RegionRows& rows, const recomp::CodeFunction& function,
                            const FunctionPieces* pieces = nullptr, std::uint32_t piece = 0);

private:
    // Context and bus fields.
    llvm::Value* field(std::uint32_t offset);
    llvm::Value* load32(std::uint32_t offset);
    void store32(std::uint32_t offset, llvm::Value* value);
    llvm::Value* load64(std::uint32_t offset);
    void store64(std::uint32_t offset, llvm::Value* value);
    llvm::Value* gpr(std::uint32_t r);
    void set_gpr(std::uint32_t r, llvm::Value* value);
    llvm::Value* ra_or_zero(std::uint32_t r);
    struct Slot {
        std::uint32_t offset;  // in the context
        llvm::Type* type;
        llvm::AllocaInst* cell;  // null once the field is read from the context instead
        // 0..7: the slot holds a part of this CR field: the field is the bits of an unsigned compare
        // of parts 1 and 2 (LT, GT, EQ) exclusive-or part 0, so that a compare stores its operands
        // and its SO bit and the bits are worked out only where they are read.
        int cr_field = -1;
        int cr_part = 0;
        bool ring_offset = false;  // the ring position less the low half of the block count: no home of its own
        bool bus = false;          // a field of the bus (offset in the bus): read only, never stored back
    };
    bool kept_in_slot(std::uint32_t offset) const;
    bool is_fpr(std::uint32_t offset) const;
    Slot& slot(std::uint32_t offset, llvm::Type* type, int cr_field = -1, bool ring_offset = false, bool bus = false,
               int cr_part = 0);
    Slot& cr_field_slot(std::uint32_t crf, int part);
    llvm::Value* compare_bits(llvm::IRBuilder<>& at, llvm::Value* x, llvm::Value* y, llvm::Value* rest);
    llvm::Value* read_cr_field(std::uint32_t crf);
    void write_cr_parts(std::uint32_t crf, llvm::Value* x, llvm::Value* y, llvm::Value* rest);
    Slot& ring_offset_slot();
    llvm::Value* load_into(llvm::IRBuilder<>& at, const Slot& s);
    llvm::Value* load_field(std::uint32_t offset, llvm::Type* type);
    void store_field(std::uint32_t offset, llvm::Value* value);
    void read_unchanged_slots_from_context();
    void find_loops(llvm::BasicBlock* resume);
    struct LoopRegion;
    using Edge = std::pair<llvm::BasicBlock*, llvm::BasicBlock*>;
    struct LoopEdges {
        std::vector<Edge> in, out;
    };
    LoopEdges loop_edges(const LoopRegion& loop) const;
    std::vector<llvm::BasicBlock*> in_block_order(const std::set<const llvm::BasicBlock*>& blocks) const;
    llvm::BasicBlock* split_edge(llvm::BasicBlock* from, llvm::BasicBlock* to);
    void fast_iterations();
    void defer_ring_in_loops(const recomp::CodeFunction& function);
    llvm::Function* ring_flush_function();
    static bool writes_out_ring(const llvm::CallInst& call);
    static bool is_slow_tick(const llvm::CallInst& call);
    static constexpr const char* ring_flush_name = "recent_ring_write_out";
    llvm::Function* ring_cycle_function();
    static constexpr const char* ring_cycle_name = "recent_ring_write_cycle";
    std::vector<std::uint32_t> loop_cycle(const LoopRegion& loop) const;
    void sync_slots_around_calls();
    llvm::Value* bus_field(std::uint32_t offset, llvm::Type* type);
    llvm::ConstantInt* c32(std::uint32_t v) { return b_.getInt32(v); }
    llvm::Value* rotate_left(llvm::Value* x, llvm::Value* n);
    void index_cases(llvm::SwitchInst* sw);

    // Layout, branches and calls.
    void translate_block(std::uint32_t start, std::uint32_t from, std::uint32_t to);
    void go_on_in_piece(std::uint32_t address);
    llvm::Function* piece_function(std::uint32_t piece);
    void hand_on_to(std::uint32_t piece);
    void block_prologue(std::uint32_t start, std::uint32_t cost);
    void translate_branch(const recomp::DecodedInsn& insn, std::uint32_t address);
    void block_exit(const recomp::CodeBlock& block, llvm::Value* target, bool conditional);
    void record_return_site(std::uint32_t return_address);
    void new_block_if_terminated();
    void emit_branch_to(std::uint32_t target);
    void emit_jump(llvm::Value* target);
    void emit_call(std::uint32_t target, std::uint32_t return_address);
    void emit_return_check(std::uint32_t return_address);
    void push_return(std::uint32_t return_address);
    void pop_return();
    llvm::Function* guest_function(std::uint32_t entry);
    llvm::Value* call_helper(const char* name, llvm::Type* result, std::initializer_list<llvm::Value*> args);
    void call_noreturn_helper(const char* name, std::initializer_list<llvm::Value*> args);
    void rare_branch(llvm::Value* condition, llvm::BasicBlock* rare, llvm::BasicBlock* common);

    // Integer, condition and system instructions.
    void translate_instruction(const recomp::DecodedInsn& insn, std::uint32_t address);
    llvm::Value* branch_condition(std::uint32_t word);
    void write_rd(std::uint32_t r, llvm::Value* value, bool rc);
    void set_cr0_from(std::uint32_t r);
    llvm::Value* add_with_carry(llvm::Value* a, llvm::Value* b, llvm::Value* carry, bool set_ca, bool set_ov);
    void set_xer_bit(std::uint32_t mask, llvm::Value* on);
    void set_ov(llvm::Value* overflow);
    void compare_into(std::uint32_t crf, llvm::Value* a, llvm::Value* b, bool is_signed);
    void set_cr_field(std::uint32_t crf, llvm::Value* v);
    llvm::Value* cr_bit(std::uint32_t n);
    void set_cr_bit(std::uint32_t n, llvm::Value* bit);
    llvm::Value* xer_ca();
    llvm::Value* xer_so_bit();
    void shift_right_algebraic(std::uint32_t word, llvm::Value* n, bool rc);
    void trap_if(std::uint32_t to, llvm::Value* a, llvm::Value* b, std::uint32_t address);
    bool spr_offset(std::uint32_t spr, std::uint32_t& offset) const;

    // Floating point.
    void translate_fp_instruction(const recomp::DecodedInsn& insn, std::uint32_t address);
    llvm::Value* read_fpr(std::uint32_t n);
    llvm::Value* fpr_bits(std::uint32_t n);
    void write_double(std::uint32_t n, llvm::Value* value, bool rc);
    void write_single(std::uint32_t n, llvm::Value* value, bool rc);
    void write_bits(std::uint32_t n, llvm::Value* bits, bool rc);
    void set_cr1_from_fpscr(llvm::Value* fpscr);
    llvm::Value* flush_fprf();
    void finish_fpscr(llvm::Value* fpscr, bool rc);
    llvm::Value* single_to_double_bits(llvm::Value* w);
    llvm::Value* double_to_single_bits(llvm::Value* x);
    void untranslated(const recomp::DecodedInsn& insn, std::uint32_t address);

    // Memory.
    bool translate_memory(const recomp::DecodedInsn& insn, std::uint32_t address);
    llvm::Value* ea_displacement(std::uint32_t word);
    llvm::Value* ea_indexed(std::uint32_t word);
    llvm::Value* emit_load(unsigned size, llvm::Value* address);
    llvm::Value* emit_load64(llvm::Value* address);
    void emit_store(unsigned size, llvm::Value* address, llvm::Value* value);
    void emit_store64(llvm::Value* address, llvm::Value* value);
    void mark_dirty_pages(std::initializer_list<llvm::Value*> addresses);
    llvm::Value* ram_pointer(llvm::Value* address);

    llvm::Module& module_;
    llvm::LLVMContext& c_;
    llvm::IRBuilder<> b_;
    ContextLayout layout_;
    TranslationStats& stats_;
    llvm::Type* i1_;
    llvm::Type* i8_;
    llvm::Type* i16_;
    llvm::Type* i32_;
    llvm::Type* i64_;
    llvm::Type* f32_;
    llvm::Type* f64_;
    llvm::PointerType* ptr_;
    llvm::FunctionType* guest_type_;
    llvm::MDNode* rare_weights_;
    llvm::MDNode* common_weights_;  // the same the other way round
    // Type-based alias classes: the context, guest RAM, the bus's fields and the dirty-page map are
    // separate objects, so a guest store never forces the context's fields to be read again.
    llvm::MDNode* tbaa_context_;
    llvm::MDNode* tbaa_memory_;
    llvm::MDNode* tbaa_bus_;
    llvm::MDNode* tbaa_pages_;
    llvm::MDNode* tbaa_ring_;         // the recent-block ring: written at a variable slot
    llvm::MDNode* tbaa_return_stack_; // likewise
    llvm::Value* tag(llvm::Value* access, llvm::MDNode* kind);
    bool plain_;  // IrForm::plain

    // Per region and per function.
    const TranslationRegion* region_ = nullptr;
    RegionRows* rows_ = nullptr;
    const recomp::CodeBlock* block_ = nullptr;
    llvm::Function* function_ = nullptr;
    llvm::Value* ctx_ = nullptr;
    std::set<std::uint32_t> block_set_;
    std::map<std::uint32_t, llvm::BasicBlock*> labels_;
    std::map<std::uint32_t, llvm::BasicBlock*> return_sites_;
    // A cut function's piece: the addresses inside blocks where this piece begins, and where the
    // span being translated stops.
    const FunctionPieces* pieces_ = nullptr;
    std::uint32_t piece_ = 0;
    std::uint32_t entry_ = 0;
    std::map<std::uint32_t, llvm::BasicBlock*> go_ons_;
    std::uint32_t span_end_ = 0;
    std::map<const llvm::BasicBlock*, std::uint32_t> guest_block_of_;  // start of the guest block it is part of
    // The four bits of each CR field that a compare set earlier on the straight path through this
    // guest block (LT, GT, EQ, SO as i1 values), for the branches that read them; forgotten at
    // every other CR write, every call and every block start.
    struct KnownField {
        llvm::Value* bit[4] = {};
    };
    KnownField cr_known_[8];
    void forget_cr_bits();
    // The registers and the block counters that a function changes live in stack slots inside it
    // (which LLVM turns into host registers) and in the context only around calls and returns, so
    // the rare paths carry the stores.
    std::vector<Slot> slots_;
    std::set<const llvm::Instruction*> first_values_;  // the entry's stores into the slots
    std::map<std::uint32_t, llvm::StoreInst*> block_pc_stores_;  // each block prologue's store of its address
    std::map<const llvm::Instruction*, std::uint32_t> ring_stores_;  // each block prologue's ring store -> block
    std::map<llvm::BranchInst*, llvm::BasicBlock*> time_checks_;  // each block prologue's time check -> its tick
    std::map<std::uint32_t, std::uint32_t> block_costs_;
    std::map<std::uint64_t, std::size_t> slot_of_;     // by context offset; the CR fields past them
    bool in_slots_ = false;
    struct LoopRegion {
        llvm::BasicBlock* header;
        std::set<const llvm::BasicBlock*> blocks;
    };
    std::vector<LoopRegion> loops_;  // outer loops before the ones inside them
    llvm::BasicBlock* resume_ = nullptr;
    llvm::Instruction* entry_start_ = nullptr;
};

}  // namespace jit
