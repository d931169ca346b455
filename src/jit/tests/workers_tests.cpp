// The compile workers: progress, dumps, verification failures and the stop flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include <llvm/IR/IRBuilder.h>

#include "jit/target.hpp"
#include "jit/workers.hpp"
#include "platform/thread.hpp"
#include "platform/tests/support/run_program.hpp"

namespace fs = std::filesystem;

namespace {

// Puts a number between two texts: "part", 1 and "-opt.ll" give "part1-opt.ll".
std::string file_name(const char* stem, std::size_t i, const char* suffix) {
    std::string name = stem;
    name += std::to_string(i);
    name += suffix;
    return name;
}

// Makes n modules, each with one function f0, f1 and so on that only returns. Every part has an
// LLVMContext of its own, since one context can't be used from several threads at once. The
// default for broken is the largest size_t, which no index reaches, so all parts verify.
std::vector<jit::TranslatedPart> make_parts(std::size_t n, std::size_t broken = ~std::size_t{0}) {
    std::vector<jit::TranslatedPart> parts;
    for (std::size_t i = 0; i < n; ++i) {
        jit::TranslatedPart p;
        p.context = std::make_unique<llvm::LLVMContext>();
        p.module = std::make_unique<llvm::Module>(file_name("quarrend_part", i, ""), *p.context);
        auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(*p.context), {llvm::PointerType::get(*p.context, 0)}, false);
        auto* f = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, file_name("f", i, ""), *p.module);
        llvm::IRBuilder<> b(llvm::BasicBlock::Create(*p.context, "entry", f));
        if (i != broken) b.CreateRetVoid();  // a block without a terminator doesn't verify
        parts.push_back(std::move(p));
    }
    return parts;
}

// A file that can't be opened reads as an empty string, so a missing dump fails the comparison in
// the test and doesn't throw.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Workers, OneWorkerGoesInOrderAndDumpsBeforeAndAfter) {
    fs::path dumps = testsupport::fresh_folder("dumps");
    auto builder = jit::host_builder(0);
    auto parts = make_parts(3);
    std::vector<std::uint32_t> seen;
    jit::Options options;
    options.opt_level = 0;
    // The list needs no lock because a single worker makes all the reports. The part number counts
    // from 1 and comes in order.
    options.progress = [&](const jit::Progress& p) {
        EXPECT_EQ(p.stage, 3);
        EXPECT_EQ(p.parts, 3u);
        seen.push_back(p.part);
    };
    auto objects = jit::compile_parts(builder, parts, options, {1, true, dumps.string()});
    ASSERT_EQ(objects.size(), 3u);
    // The literal is split because E is a hex digit: written in one piece, the escape would take
    // it in as well.
    for (const auto& o : objects) EXPECT_EQ(std::string(o.data(), 4), "\x7f" "ELF");
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
    for (std::size_t i = 0; i < 3; ++i) {
        std::string before = read(dumps / file_name("part", i, ".ll"));
        EXPECT_NE(before.find(file_name("define void @f", i, "(")), std::string::npos);
        // At level 0 a function that only returns has nothing to change, so the two dumps must
        // match word for word.
        EXPECT_EQ(before, read(dumps / file_name("part", i, "-opt.ll")));
    }
    EXPECT_EQ(parts[0].module, nullptr) << "released once emitted";

    // A dump folder that doesn't exist costs the dumps, not the translation.
    auto more = make_parts(2);
    options.progress = nullptr;
    EXPECT_EQ(jit::compile_parts(builder, more, options, {2, false, (dumps / "missing").string()}).size(), 2u);
}

// Progress is reported from the workers themselves: each has its name and a signal stack.
TEST(Workers, EachWorkerIsNamedAndHasASignalStack) {
    auto builder = jit::host_builder(0);
    auto parts = make_parts(4);
    jit::Options options;
    options.opt_level = 0;
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<bool> stacks;
    options.progress = [&](const jit::Progress&) {
        // With a null first argument sigaltstack changes nothing and only reports the calling
        // thread's stack. SS_DISABLE in the flags means that the thread has none.
        stack_t stack{};
        sigaltstack(nullptr, &stack);
        const char* name = platform::registered_thread_name();
        std::lock_guard hold(lock);
        names.push_back(name ? name : "");
        stacks.push_back(!(stack.ss_flags & SS_DISABLE));
    };
    EXPECT_EQ(jit::compile_parts(builder, parts, options, {2, false, ""}).size(), 4u);
    // Four entries for two workers: there is one report for each part, not for each thread.
    EXPECT_EQ(names, std::vector<std::string>(4, "a translation's compile worker"));
    EXPECT_EQ(stacks, std::vector<bool>(4, true));
}

TEST(Workers, TheHeaviestPartGoesFirstAndTiesKeepTheirOrder) {
    auto builder = jit::host_builder(0);
    auto parts = make_parts(5);
    // Parts 1 and 3 tie at 5 and keep their order, then come 2 (weight 3), 0 (weight 1) and 4
    // (weight 0).
    const std::uint64_t weights[] = {1, 5, 3, 5, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].weight = weights[i];
    std::vector<std::size_t> taken;
    jit::Options options;
    options.opt_level = 0;
    // Finds out which part was just finished by its module, which is released once emitted: the
    // one index with a null module that isn't in the list yet. This relies on a single worker,
    // which also makes the unlocked list sound.
    options.progress = [&](const jit::Progress&) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!parts[i].module && std::find(taken.begin(), taken.end(), i) == taken.end()) taken.push_back(i);
    };
    EXPECT_EQ(jit::compile_parts(builder, parts, options, {1, false, ""}).size(), 5u);
    EXPECT_EQ(taken, (std::vector<std::size_t>{1, 3, 2, 0, 4}));
}

TEST(Workers, AModuleThatDoesntVerifyStopsTheRun) {
    auto builder = jit::host_builder(1);
    jit::Options options;
    options.opt_level = 1;
    // Only part 1 lacks its terminator, and the message must name it whichever of the three
    // workers takes it. Handlers are tried in order, so a Cancelled is told apart before the
    // runtime_error handler could take it.
    auto parts = make_parts(4, 1);
    try {
        jit::compile_parts(builder, parts, options, {3, true, ""});
        FAIL();
    } catch (const jit::Cancelled&) {
        FAIL() << "not a stop";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "jit: part 1 doesn't verify");
    }
}

// Parts whose modules the workers make themselves: the one made after the others waits for all of
// them, on any number of workers, and a part that can't be made fails the run without leaving that
// one waiting.
TEST(Workers, APartMadeAfterTheOthersWaitsForThemAndFailuresEndTheWait) {
    auto builder = jit::host_builder(0);
    jit::Options options;
    options.opt_level = 0;
    // A lone worker must not take the waiting part first, or nobody would be left to make the
    // others. Eight workers are more than the six parts.
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        auto made = make_parts(6);
        std::vector<jit::TranslatedPart> parts(6);
        // Atomic because several workers make parts at once. count_at_last can be a plain int: one
        // part alone writes it, and it is read after compile_parts has returned.
        std::atomic<int> count{0};
        int count_at_last = -1;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            parts[i].weight = i;
            parts[i].make = [&, i](jit::TranslatedPart& p) {
                // Read before this part adds itself, so 5 means that all the others were made.
                if (i == 5) count_at_last = count.load();
                p = std::move(made[i]);
                ++count;
            };
        }
        parts[5].after_others = true;
        parts[5].weight = 100;  // made last all the same
        auto objects = jit::compile_parts(builder, parts, options, {workers, false, ""});
        EXPECT_EQ(objects.size(), 6u);
        EXPECT_EQ(count_at_last, 5);

        // Every part throws here, so the last one's condition can never be met. If a failure
        // didn't end the wait, this call would hang and not throw.
        std::vector<jit::TranslatedPart> failing(6);
        for (std::size_t i = 0; i < failing.size(); ++i)
            failing[i].make = [i](jit::TranslatedPart&) { throw std::runtime_error("jit: part " + std::to_string(i)); };
        failing[5].after_others = true;
        EXPECT_THROW(jit::compile_parts(builder, failing, options, {workers, false, ""}), std::runtime_error);
    }
}

TEST(Workers, TheStopFlagEndsEveryWorkerAfterItsModule) {
    auto builder = jit::host_builder(0);
    std::atomic<bool> stop{false};
    jit::Options options;
    options.opt_level = 0;
    // The options hold only a pointer, so the flag has to outlive the compile_parts call.
    options.stop = &stop;
    std::mutex lock;
    std::uint32_t last = 0;
    options.progress = [&](const jit::Progress& p) {
        std::lock_guard guard(lock);
        last = std::max(last, p.part);
        stop = true;
    };
    auto parts = make_parts(20);
    EXPECT_THROW(jit::compile_parts(builder, parts, options, {2, false, ""}), jit::Cancelled);
    // The first report sets the flag while the other worker may be in the middle of a module. That
    // one may still finish and report, so the count can reach 2 but not 3 of the 20.
    EXPECT_LE(last, 2u) << "a worker took a module after the stop";
}

}  // namespace
