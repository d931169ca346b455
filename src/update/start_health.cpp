// Start health and hand-over: see start_health.hpp.
#include "update/start_health.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "update/go_back.hpp"
#include "update/install.hpp"
#include "update/start_program.hpp"
#include "update/update_state.hpp"

namespace net::install {

namespace {

// Takes args by value, so the caller's list keeps its length and the hand-over options come after
// what was there: {"-x"} with {"--updated-from", "0.3.0"} gives three words in that order.
std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

}  // namespace

// The two processes meet only in the update state: the new program's record_start_progress sets
// alive, and this loop looks for it. The state must have alive false before the start, since one
// left true would pass at the first look.
std::string test_start(const ProgramFolders& folders, const std::filesystem::path& program,
                       const std::vector<std::string>& args, double limit_seconds) {
    const auto pid = start_program(program, args);
    if (!pid) return "it couldn't be started";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(limit_seconds));
    for (;;) {
        // Looked at before the state, so a limit of 0 ends the program without the state being
        // read once.
        if (std::chrono::steady_clock::now() >= deadline) {
            // The program is ended and reaped before the failure is returned, so
            // install_and_restart doesn't go back while it still runs.
            end_program(*pid);
            return "it didn't open its window";
        }
        const auto state = read_update_state(folders);
        if (state && state->alive) {
            // It runs on; a thread of ours reaps it should it end while we still run.
            start_detached_reaper(*pid);
            return {};
        }
        // The wait of up to 100 ms is also the loop's pause, so the state is read about ten times
        // a second.
        if (wait_for_program(*pid, 100).ended) {
            // A quick run may open its window and end between two looks: the state tells.
            const auto last = read_update_state(folders);
            return last && last->alive ? std::string() : "it stopped as it started";
        }
    }
}

void clean_update_folder(const ProgramFolders& folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folders.update_folder, error)) return;
    const auto state = read_update_state(folders);
    // While a version is on trial (ok false) both folders stay. No state at all counts as no
    // trial, and they go.
    if (state && !state->ok) return;
    std::filesystem::remove_all(folders.update_folder / "failed", error);
    std::filesystem::remove_all(folders.update_folder / "download", error);
}

// WindowOpen sets alive, which ends the wait in test_start; FirstPicture sets ok, which ends the
// trial, and from then on calls here change nothing.
void record_start_progress(const ProgramFolders& folders, StartProgress progress) {
    auto state = read_update_state(folders);
    if (!state || state->ok) return;
    if (progress == StartProgress::WindowOpen) {
        if (state->alive) return;
        state->alive = true;
        write_update_state(folders, *state);
        return;
    }
    // FirstPicture sets alive as well, so it needs no WindowOpen before it.
    state->starts = 0;
    state->alive = state->ok = true;
    write_update_state(folders, *state);
    // Must come after the write: clean_update_folder reads the state again and would return early
    // if it still found ok false.
    clean_update_folder(folders);
}

// With starts at 0, the first start makes it 1 and the second 2; a third finds 2 and goes back.
// The count is written before the start goes on, so a crash later in that start is already
// counted.
bool check_start_health(const ProgramFolders& folders, const std::vector<std::string>& args) {
    auto state = read_update_state(folders);
    if (!state || state->ok) return false;
    if (state->starts <= 1) {
        ++state->starts;
        write_update_state(folders, *state);
        return false;
    }
    std::printf("quarrend: version %s stopped twice before its first picture: going back to %s\n", state->to.c_str(),
                state->from.c_str());
    std::fflush(stdout);
    if (auto failure = go_back(folders); !failure.empty()) {
        std::printf("quarrend: couldn't go back: %s\n", failure.c_str());
        std::fflush(stdout);
        // The trial is closed although going back failed: later starts then neither count nor try
        // again, and this run goes on.
        state->ok = true;
        write_update_state(folders, *state);
        return false;
    }
    // state is the copy read before go_back, so its "to" still names the version given up. If the
    // start fails, the false lets this run go on.
    return start_detached(folders.program,
                          with(args, {"--update-failed", state->to, "--update-why", "it stopped twice before its first picture"}));
}

// Empty once the new version's window is open. A failed install, and a failed trial after going
// back, both end by starting the program at folders.program with the reason in its options.
std::string install_and_restart(const ProgramFolders& folders, const std::filesystem::path& staged,
                                const std::string& running_version, const std::string& new_version,
                                const std::vector<std::string>& args) {
    std::string failure = install_update(folders, staged, running_version, new_version);
    if (failure.empty()) {
        double limit = kTestStartSeconds;
        // Unset or empty keeps the 60 seconds. Text that isn't a number becomes 0, which makes
        // test_start fail at its first look.
        if (const char* test_limit = std::getenv("QUARREND_TEST_START_LIMIT"); test_limit && *test_limit)
            limit = std::atof(test_limit);
        failure = test_start(folders, folders.program, with(args, {"--updated-from", running_version}), limit);
        if (failure.empty()) return {};
        std::printf("quarrend: version %s %s: going back\n", new_version.c_str(), failure.c_str());
        std::fflush(stdout);
        // When this fails too, nothing is started and the caller gets both reasons.
        if (auto back = go_back(folders); !back.empty()) {
            std::printf("quarrend: couldn't go back: %s\n", back.c_str());
            std::fflush(stdout);
            return failure + "; and going back failed: " + back;
        }
    }
    std::printf("quarrend: the update to %s failed: %s\n", new_version.c_str(), failure.c_str());
    std::fflush(stdout);
    start_detached(folders.program, with(args, {"--update-failed", new_version, "--update-why", failure}));
    return failure;
}

// The install is repaired first, and if that moved the program's file, finish_go_back isn't
// reached. A program that can't be started gives false, so this run goes on.
bool recover_update(const ProgramFolders& folders, const std::vector<std::string>& args) {
    const Recovered install = recover_install(folders);
    if (install.found && install.program_moved)
        return start_detached(folders.program,
                              with(args, {"--update-failed", install.to, "--update-why", "the install was cut short"}));
    const Recovered back = finish_go_back(folders);
    if (back.found && back.program_moved)
        return start_detached(folders.program, with(args, {"--went-back-from", back.to}));
    return false;
}

}  // namespace net::install
