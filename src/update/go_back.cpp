// Going back to the version before: see go_back.hpp.
#include "update/go_back.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "update/file_steps.hpp"
#include "update/journal.hpp"
#include "update/start_program.hpp"
#include "update/update_state.hpp"

namespace net::install {

namespace {

std::filesystem::path back_journal(const ProgramFolders& f) { return f.update_folder / "back.txt"; }
std::filesystem::path previous_folder(const ProgramFolders& f) { return f.update_folder / "previous"; }
std::filesystem::path failed_folder(const ProgramFolders& f) { return f.update_folder / "failed"; }

// Brings one entry to where going back leaves it: the kept one in place, the installed one in
// "failed". Goes by inode, one rename a step, so that a second run after a kill finishes it.
std::string settle_entry(const ProgramFolders& f, const JournalEntry& e, bool& moved_program) {
    const auto in_place = f.program_folder / e.installed, in_previous = previous_folder(f) / e.installed,
               in_failed = failed_folder(f) / e.installed;
    const bool program = e.installed == f.running.filename().string();
    const EntryId at_place = entry_id(in_place);
    std::string failure;
    if (e.kept.present()) {
        // Both places are looked at before anything moves, so the exchange happens only while the
        // new entry is installed and the old one is still in "previous". If an earlier run already
        // did it, neither branch applies and control falls to the last move below.
        if (at_place == e.incoming && entry_id(in_previous) == e.kept) {
            failure = exchange_entries(in_previous, in_place);
            if (!failure.empty()) return failure;
            moved_program = moved_program || program;
        } else if (!at_place.present() && entry_id(in_previous) == e.kept) {
            // Nothing stands at the installed name, so there is nothing to exchange with; the kept
            // entry just moves in.
            failure = move_no_replace(in_previous, in_place);
            if (!failure.empty()) return failure;
            moved_program = moved_program || program;
        }
        // With incoming 8:20 and kept 8:10, the exchange leaves 8:10 installed and 8:20 in
        // "previous", and this line takes 8:20 on to "failed". After a kill between the two
        // renames, the second run skips the exchange and does only this.
        if (e.incoming.present() && entry_id(in_previous) == e.incoming) return move_no_replace(in_previous, in_failed);
        return {};
    }
    // The update added this entry and nothing was there before it, so going back takes it out. If
    // it has already been moved, the ids differ and nothing happens.
    if (e.incoming.present() && at_place == e.incoming) {
        moved_program = moved_program || program;
        return move_no_replace(in_place, in_failed);
    }
    return {};
}

std::string settle(const ProgramFolders& f, const Journal& journal, bool& moved_program) {
    std::error_code ignored;
    // The moves need this folder to exist. When a cut-short run is being finished, it may already
    // hold entries moved earlier, and they stay.
    std::filesystem::create_directories(failed_folder(f), ignored);
    // The first failure returns with the journal still on disk, so finish_go_back can pick up the
    // remaining entries at a later start.
    for (const auto& e : journal.entries)
        if (auto failure = settle_entry(f, e, moved_program); !failure.empty()) return failure;
    // The renames are flushed before the journal goes, because the journal is what would finish
    // them. state.txt is removed ahead of it too: a kill in between leaves a journal whose second
    // run finds nothing to move and only cleans up.
    sync_folder(f.program_folder);
    sync_folder(previous_folder(f));
    sync_folder(failed_folder(f));
    remove_durably(f.update_folder / "state.txt");
    remove_durably(back_journal(f));
    std::filesystem::remove_all(failed_folder(f), ignored);
    return {};
}

bool kept(const ProgramFolders& f, const std::string& name) {
    return entry_id(previous_folder(f) / name).present();
}

}  // namespace

bool can_go_back(const ProgramFolders& folders) {
    const auto state = read_update_state(folders);
    if (!state || state->had.empty()) return false;
    for (const auto& name : state->had)
        if (!kept(folders, name)) return false;
    // A state can list kept entries without the running program among them; going back would then
    // leave the program itself as it is, so it isn't offered.
    const std::string running = folders.running.filename().string();
    return std::find(state->had.begin(), state->had.end(), running) != state->had.end();
}

std::string go_back(const ProgramFolders& folders) {
    const auto state = read_update_state(folders);
    if (!state) return "there's no update to go back on";
    // This is checked for the whole list before the journal is written, so a missing entry stops
    // the going back while nothing has moved.
    for (const auto& name : state->had)
        if (!kept(folders, name)) return "the version before isn't all kept: " + name;
    Journal journal{state->from, state->to, {}, {}};
    for (const auto& name : state->files) {
        // If files holds "app" and "extra" but had holds only "app", then "app" gets the id of its
        // entry in "previous", and "extra" gets an absent kept id, which makes settle_entry take
        // it out of the program folder.
        const bool had = std::find(state->had.begin(), state->had.end(), name) != state->had.end();
        journal.entries.push_back(
            {name, name, entry_id(folders.program_folder / name), had ? entry_id(previous_folder(folders) / name) : EntryId{}});
    }
    std::error_code ignored;
    // Leftovers in "failed" would make move_no_replace refuse the same names later on.
    std::filesystem::remove_all(failed_folder(folders), ignored);
    // The journal has to be on disk before the first rename, or a kill in the middle would leave
    // mixed versions with no record of them.
    if (auto failure = write_durably(back_journal(folders), journal_text(journal)); !failure.empty()) return failure;
    bool moved_program = false;
    return settle(folders, journal, moved_program);
}

std::string go_back_and_restart(const ProgramFolders& folders, const std::vector<std::string>& args) {
    // The state is read before going back because settle removes state.txt, and the version taken
    // out is still needed for the argument below.
    const auto state = read_update_state(folders);
    if (!state) return "there's no update to go back on";
    if (auto failure = go_back(folders); !failure.empty()) return failure;
    std::vector<std::string> with = args;
    with.push_back("--went-back-from");
    with.push_back(state->to);
    // By now the previous version is already in place; this failure concerns only the start.
    if (!start_detached(folders.program, with)) return "the previous version couldn't be started";
    return {};
}

Recovered finish_go_back(const ProgramFolders& folders) {
    std::error_code error;
    if (!std::filesystem::exists(back_journal(folders), error)) return {};
    const auto journal = parse_journal(read_whole_file(back_journal(folders)));
    // A journal that can't be parsed names no moves to finish, so it is dropped and later starts
    // don't meet it again.
    if (!journal) {
        remove_durably(back_journal(folders));
        return {};
    }
    // r goes to the caller even when settle fails, and its program_moved then still tells whether
    // this run moved the program's file before the failure.
    Recovered r{true, false, journal->from, journal->to};
    if (auto failure = settle(folders, *journal, r.program_moved); !failure.empty())
        std::printf("quarrend: couldn't go back: %s\n", failure.c_str());
    else
        std::printf("quarrend: went back from version %s to %s\n", r.to.c_str(), r.from.c_str());
    std::fflush(stdout);
    return r;
}

}  // namespace net::install
