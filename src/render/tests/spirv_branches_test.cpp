// No built-in GPU program branches on uniform-block values alone. A driver that folds uniform values
// into a program (the software Vulkan driver the tests run on does) compiles a fresh copy of it for
// every draw whose values changed and keeps every copy: memory grew by tens of megabytes a second.
// Settings are compiled-in variants instead, or selects. The check reads every module the build
// made: a value depends on the uniform blocks when it is computed from their loads and constants
// only, and a conditional branch or switch on such a value is a fault.
#include "render/tests/gpu_test_support.hpp"

#include "test_shaders/uniform_branches_frag.spv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;

// A value's sources.
constexpr uint8_t kUniform = 1;     // a uniform block's (or push constant's) value
constexpr uint8_t kOther = 2;       // anything else that isn't a constant
constexpr uint8_t kBlockPointer = 4;  // a pointer into a uniform block

enum Op : uint32_t {
    op_undef = 1,
    op_ext_inst = 12,
    op_type_first = 19,
    op_type_last = 39,
    op_type_struct = 30,
    op_type_pointer = 32,
    op_constant_first = 41,
    op_constant_last = 52,
    op_function = 54,
    op_function_parameter = 55,
    op_function_end = 56,
    op_function_call = 57,
    op_variable = 59,
    op_load = 61,
    op_access_chain = 65,
    op_in_bounds_access_chain = 66,
    op_ptr_access_chain = 67,
    op_decorate = 71,
    op_vector_shuffle = 79,
    op_composite_extract = 81,
    op_composite_insert = 82,
    op_phi = 245,
    op_loop_merge = 246,
    op_label = 248,
    op_branch_conditional = 250,
    op_switch = 251,
};
constexpr uint32_t kDecorationBlock = 2;
constexpr uint32_t kStorageUniform = 2, kStoragePushConstant = 9;

struct Instruction {
    uint32_t op;
    const uint32_t* w;  // w[0] is the opcode word
    uint32_t count;
};

// The word offsets of the branches decided by uniform values alone (empty: none), or an error.
std::vector<size_t> uniform_only_branches(const std::vector<uint32_t>& words, std::string& error) {
    std::vector<size_t> found;
    if (words.size() < 5 || words[0] != 0x07230203u) {
        error = "not a SPIR-V module";
        return found;
    }
    std::vector<Instruction> code;
    std::vector<size_t> offsets;
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        if (count == 0 || i + count > words.size()) {
            error = "a cut instruction at word " + std::to_string(i);
            return found;
        }
        code.push_back({words[i] & 0xFFFFu, &words[i], count});
        offsets.push_back(i);
        i += count;
    }

    std::set<uint32_t> types, blocks, loop_headers;
    std::map<uint32_t, uint32_t> pointer_class, pointer_struct;
    uint32_t label = 0;
    for (const Instruction& in : code) {
        if (in.op >= op_type_first && in.op <= op_type_last && in.count > 1) types.insert(in.w[1]);
        if (in.op == op_decorate && in.count > 2 && in.w[2] == kDecorationBlock) blocks.insert(in.w[1]);
        if (in.op == op_type_pointer && in.count > 3) pointer_class[in.w[1]] = in.w[2], pointer_struct[in.w[1]] = in.w[3];
        if (in.op == op_label) label = in.w[1];
        if (in.op == op_loop_merge) loop_headers.insert(label);
    }

    std::map<uint32_t, uint8_t> flags;  // constants and unknown ids: none
    const auto of = [&](uint32_t id) -> uint8_t {
        auto it = flags.find(id);
        return it == flags.end() ? 0 : it->second;
    };
    const auto value_of = [&](uint32_t id) { return uint8_t(of(id) & (kUniform | kOther)); };
    // Flags only grow, so the passes end; a loop's values need a second look at its back edge.
    for (bool changed = true; changed;) {
        changed = false;
        bool in_function = false;
        label = 0;
        for (const Instruction& in : code) {
            const uint32_t* w = in.w;
            if (in.op == op_function) in_function = true;
            if (in.op == op_function_end) in_function = false;
            if (in.op == op_label) label = w[1];
            uint8_t f = 0;
            uint32_t result = 0;
            if (in.op == op_variable && in.count > 3) {
                result = w[2];
                const uint32_t storage = w[3];
                if (storage == kStoragePushConstant ||
                    (storage == kStorageUniform && blocks.count(pointer_struct[w[1]])))
                    f = kBlockPointer;
            } else if (!in_function || in.op == op_function || in.count < 3 || !types.count(w[1]) ||
                       (in.op >= op_constant_first && in.op <= op_constant_last) || in.op == op_undef) {
                continue;
            } else {
                result = w[2];
                switch (in.op) {
                case op_load: f = (of(w[3]) & kBlockPointer) ? uint8_t(kUniform | value_of(w[3])) : kOther; break;
                case op_access_chain:
                case op_in_bounds_access_chain:
                case op_ptr_access_chain:
                    f = of(w[3]) & kBlockPointer;
                    for (uint32_t i = 4; i < in.count; i++) f |= value_of(w[i]);
                    break;
                case op_function_parameter:
                case op_function_call: f = kOther; break;
                case op_phi:
                    // A loop's own values (its counter) by their data; any other merge also
                    // depends on the branch before it, which the check has already judged.
                    if (!loop_headers.count(label)) {
                        f = kOther;
                        break;
                    }
                    for (uint32_t i = 3; i + 1 < in.count; i += 2) f |= value_of(w[i]);
                    break;
                case op_ext_inst:
                    for (uint32_t i = 5; i < in.count; i++) f |= value_of(w[i]);
                    break;
                case op_vector_shuffle: f = value_of(w[3]) | value_of(w[4]); break;
                case op_composite_extract: f = value_of(w[3]); break;
                case op_composite_insert: f = value_of(w[3]) | value_of(w[4]); break;
                default:
                    for (uint32_t i = 3; i < in.count; i++) f |= value_of(w[i]);
                }
            }
            if ((f | of(result)) != of(result)) {
                flags[result] |= f;
                changed = true;
            }
        }
    }
    for (size_t i = 0; i < code.size(); i++) {
        const Instruction& in = code[i];
        if ((in.op == op_branch_conditional || in.op == op_switch) && in.count > 1 && value_of(in.w[1]) == kUniform)
            found.push_back(offsets[i]);
    }
    return found;
}

std::vector<uint32_t> words_of(const uint8_t* bytes, size_t size) {
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), bytes, words.size() * 4);
    return words;
}

TEST(ShaderBranches, TheCheckFindsBranchesOnTheUniformBlockAlone) {
    // The fixture's branches, in order: on the block (found), a loop the block bounds (found), on
    // the block and the fragment's position, on a storage buffer, a merge after the fragment's own
    // branch; and a select on the block, which is no branch.
    std::string error;
    const auto found = uniform_only_branches(
        words_of(spirv_uniform_branches_frag, sizeof spirv_uniform_branches_frag), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(found.size(), 2u);

    EXPECT_TRUE(uniform_only_branches({1, 2, 3}, error).empty());
    EXPECT_EQ(error, "not a SPIR-V module");
    std::vector<uint32_t> cut = words_of(spirv_uniform_branches_frag, sizeof spirv_uniform_branches_frag);
    cut[5] |= 0xFFFFu << 16;  // the first instruction runs past the end
    error.clear();
    uniform_only_branches(cut, error);
    EXPECT_NE(error.find("a cut instruction"), std::string::npos) << error;
}

TEST(ShaderBranches, NoBuiltInProgramBranchesOnUniformValuesAlone) {
    // Each shader folder the build compiles lists its modules; render's and the menu's must be there.
    const fs::path src = fs::path(testsupport::binary_dir()) / "src";
    std::vector<fs::path> lists;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.path().filename() == "modules.txt" && entry.path().parent_path().filename() == "shaders" &&
            entry.path().parent_path().parent_path().filename() == "generated")
            lists.push_back(entry.path());
    std::set<std::string> owners;
    for (const fs::path& list : lists) owners.insert(list.parent_path().parent_path().parent_path().filename());
    EXPECT_TRUE(owners.count("render") && owners.count("ui")) << lists.size() << " module lists under " << src;
    size_t modules = 0;
    for (const fs::path& list : lists) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            std::ifstream file(line, std::ios::binary);
            ASSERT_TRUE(file) << line << " (listed in " << list << ") is missing";
            std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::string error;
            const auto found = uniform_only_branches(
                words_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
            EXPECT_EQ(error, "") << line;
            EXPECT_TRUE(found.empty()) << line << ": " << found.size() << " branch(es) on uniform values alone, "
                                       << "the first at word " << found[0] << " (spirv-dis shows it)";
            modules++;
        }
    }
    EXPECT_GT(modules, 60u);  // the look programs' variants alone are 54
}

}  // namespace
