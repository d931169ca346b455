#include "jit/workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>

#include <llvm/IR/Verifier.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/compile.hpp"
#include "jit/target.hpp"
#include "platform/thread.hpp"

namespace jit {

namespace {

struct Shared {
    const llvm::orc::JITTargetMachineBuilder& builder;
    std::vector<TranslatedPart>& parts;
    const Options& options;
    const CompileSettings& settings;
    std::vector<std::vector<char>> objects;
    std::vector<std::size_t> order;  // heaviest first, so that no large part starts last
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint32_t> finished{0};
    std::atomic<bool> dump_failed{false};
    std::mutex lock;
    std::string error;
};

// A dump that can't be written is reported once and otherwise ignored: it must not touch the
// translation.
void dump(Shared& s, std::size_t index, const char* suffix, const llvm::Module& module) {
    std::string path = s.settings.dump_folder + "/part" + std::to_string(index) + suffix + ".ll";
    std::error_code error;
    llvm::raw_fd_ostream out(path, error, llvm::sys::fs::OF_Text);
    if (!error) {
        module.print(out, nullptr);
        out.close();
        if (!out.has_error()) return;
        out.clear_error();
    }
    if (!s.dump_failed.exchange(true))
        std::fprintf(stderr, "jit: can't write the IR dump %s; dumping goes on where it can\n", path.c_str());
}

void work(Shared& s) {
    // Named, with a signal stack of its own, like every thread the program starts, so that a crash
    // while compiling still leaves its text.
    platform::name_this_thread("jit compile", "a translation's compile worker");
    try {
        auto machine = make_target_machine(s.builder);
        std::size_t count = s.parts.size();
        for (;;) {
            std::uint64_t taken = s.next.fetch_add(1);
            if (taken >= count || s.options.stopped()) break;
            std::size_t i = s.order[taken];
            TranslatedPart& part = s.parts[i];
            if (s.settings.verify && llvm::verifyModule(*part.module, &llvm::errs()))
                throw std::runtime_error("jit: part " + std::to_string(i) + " doesn't verify");
            if (!s.settings.dump_folder.empty()) dump(s, i, "", *part.module);
            optimise_module(*machine, *part.module, s.options.opt_level);
            if (!s.settings.dump_folder.empty()) dump(s, i, "-opt", *part.module);
            s.objects[i] = emit_object(*machine, *part.module);
            part.module.reset();
            part.context.reset();
            std::uint32_t done = s.finished.fetch_add(1) + 1;
            if (s.options.progress) s.options.progress({3, done, static_cast<std::uint32_t>(count)});
        }
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(s.lock);
            s.error = e.what();
        }
        s.next = s.parts.size();
    }
}

}  // namespace

std::vector<std::vector<char>> compile_parts(const llvm::orc::JITTargetMachineBuilder& builder,
                                             std::vector<TranslatedPart>& parts, const Options& options,
                                             const CompileSettings& settings) {
    Shared s{builder, parts, options, settings, {}, {}, {}, {}, {}, {}, {}};
    s.objects.resize(parts.size());
    s.order.resize(parts.size());
    std::iota(s.order.begin(), s.order.end(), std::size_t{0});
    std::stable_sort(s.order.begin(), s.order.end(),
                     [&](std::size_t a, std::size_t b) { return parts[a].weight > parts[b].weight; });
    std::size_t workers = std::min<std::size_t>(std::max(1u, settings.workers), parts.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work, std::ref(s));
    for (std::thread& t : threads) t.join();
    if (!s.error.empty()) throw std::runtime_error(s.error);
    if (options.stopped()) throw Cancelled();
    return std::move(s.objects);
}

}  // namespace jit
