// Installing a release and undoing a cut-short install: see install.hpp.
#include "update/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "update/file_steps.hpp"
#include "update/journal.hpp"
#include "update/unpack.hpp"
#include "update/update_state.hpp"

namespace net::install {

namespace {

std::filesystem::path journal_path(const ProgramFolders& f) { return f.update_folder / "install.txt"; }
std::filesystem::path previous_folder(const ProgramFolders& f) { return f.update_folder / "previous"; }

void sync_all(const ProgramFolders& f, const std::filesystem::path& staged) {
    sync_folder(f.program_folder);
    sync_folder(staged);
    sync_folder(previous_folder(f));
}

// Puts one entry back from wherever the moves left it: the kept entry at its name in the program
// folder, the new one back in the staged folder. Each step is one rename and the next look goes by
// inode, so a kill in here leaves a state the next try finishes. True when it moved something.
bool undo_entry(const ProgramFolders& f, const std::filesystem::path& staged, const JournalEntry& e) {
    const auto in_place = f.program_folder / e.installed, in_staged = staged / e.staged,
               in_previous = previous_folder(f) / e.installed;
    const EntryId at_place = entry_id(in_place);
    // Nothing was replaced under this name, so undoing means only taking the new entry out again,
    // and only if it had got there.
    if (!e.kept.present()) {
        if (at_place == e.incoming) return move_no_replace(in_place, in_staged).empty();
        return false;
    }
    if (at_place == e.incoming) {
        // Here the install was cut after its exchange: the new entry is installed and the old one
        // lies in the staged folder. One more exchange restores both.
        if (entry_id(in_staged) == e.kept) return exchange_entries(in_staged, in_place).empty();
        // Here the install had also moved the old entry on to "previous". Exchanging puts the old
        // one back at its name, which leaves the new one in "previous", and the next move returns
        // it to the staged folder.
        if (entry_id(in_previous) == e.kept && exchange_entries(in_previous, in_place).empty()) {
            move_no_replace(in_previous, in_staged);
            return true;
        }
        return false;
    }
    // An earlier undo was cut between those two renames: the old entry is back, but the new one
    // still sits in "previous". The installed name doesn't change in this run, hence false.
    if (at_place == e.kept && entry_id(in_previous) == e.incoming) move_no_replace(in_previous, in_staged);
    return false;
}

Recovered undo_journal(const ProgramFolders& f, const Journal& journal) {
    Recovered r{true, false, journal.from, journal.to};
    std::error_code ignored;
    std::filesystem::create_directories(journal.staged, ignored);
    // Undoing goes in the reverse order of installing, so the program, which install_update lists
    // first, comes back last.
    for (auto e = journal.entries.rbegin(); e != journal.entries.rend(); ++e) {
        // undo_entry has to stay the left operand: the other way round, && would skip the undo for
        // entries other than the program.
        if (undo_entry(f, journal.staged, *e) && e->installed == f.running.filename().string()) r.program_moved = true;
    }
    sync_all(f, journal.staged);
    remove_durably(journal_path(f));
    return r;
}

}  // namespace

std::string install_update(const ProgramFolders& folders, const std::filesystem::path& staged, const std::string& from,
                           const std::string& to) {
    std::error_code error;
    const std::string running_name = folders.running.filename().string();
    // The journal may be read by a later start with another working directory, so the staged path
    // is made absolute.
    Journal journal{from, to, std::filesystem::absolute(staged, error), {}};
    if (journal.staged.string().find('\n') != std::string::npos) return "the staged folder's name holds a line feed";
    bool program = false;
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(staged, error)) {
        const std::string name = entry.path().filename().string();
        // The program is kept apart because it is installed under the running file's name, which
        // may differ from its name in the release.
        if (name == kReleaseProgram) program = true;
        else others.push_back(name);
    }
    if (error) return "couldn't read " + staged.string() + ": " + error.message();
    if (!program) return "the download holds no program";
    // Directory iteration has no fixed order; sorting makes the journal and the moves the same for
    // the same release.
    std::sort(others.begin(), others.end());
    for (const auto& name : others) {
        if (!is_plain_name(name)) return "the download holds a name that can't be installed";
        // A second entry with the running file's name would compete with the program's own entry
        // for one place in the program folder.
        if (is_users_own_name(name) || name == running_name) return "the release holds " + name + ", one of your own files";
    }

    // What was kept of the last update goes: from here on the old state can't be gone back to.
    if (!remove_durably(folders.update_folder / "state.txt"))
        return "couldn't remove " + (folders.update_folder / "state.txt").string();
    // With state.txt gone, "previous" can be emptied without leaving a state that names lost
    // entries. It matters for recovery too: recover_install takes an existing state.txt as proof
    // of a complete install and would drop the new journal without undoing anything.
    std::filesystem::create_directories(folders.update_folder, error);
    chmod(folders.update_folder.c_str(), 0700);
    std::filesystem::remove_all(previous_folder(folders), error);
    std::filesystem::create_directories(previous_folder(folders), error);
    if (error) return "couldn't make " + previous_folder(folders).string();

    journal.entries.push_back({running_name, kReleaseProgram, {}, {}});
    for (const auto& name : others) journal.entries.push_back({name, name, {}, {}});
    // A rename within a file system keeps device and inode, so these ids, taken before the first
    // move, tell the old entry from the new one wherever a kill leaves them. kept stays absent for
    // names the program folder doesn't have yet.
    for (auto& e : journal.entries) {
        e.incoming = entry_id(journal.staged / e.staged);
        e.kept = entry_id(folders.program_folder / e.installed);
    }
    // From here on a kill can be undone, so no entry may move before this write has succeeded.
    if (auto failure = write_durably(journal_path(folders), journal_text(journal)); !failure.empty()) return failure;

    UpdateState state{from, to, {}, {}, 0, false, false};
    for (const auto& e : journal.entries) {
        const auto in_place = folders.program_folder / e.installed, in_staged = journal.staged / e.staged;
        std::string failure;
        if (e.kept.present()) {
            // The exchange means the installed name is at no moment missing. With old 8:10 and new
            // 8:20, it leaves 8:20 installed and 8:10 in the staged folder; the second rename then
            // takes 8:10 to "previous".
            failure = exchange_entries(in_staged, in_place);
            if (failure.empty()) failure = move_no_replace(in_staged, previous_folder(folders) / e.installed);
        } else {
            failure = move_no_replace(in_staged, in_place);
        }
        if (!failure.empty()) {
            // The whole journal is undone, including the entry that failed halfway. Entries not
            // reached yet match none of the cases in undo_entry and stay put.
            undo_journal(folders, journal);
            return failure;
        }
        // files lists what going back must deal with, and had those with an older entry in
        // "previous". A name only in files is taken out when going back.
        state.files.push_back(e.installed);
        if (e.kept.present()) state.had.push_back(e.installed);
    }
    // The moves are flushed before state.txt is written, since that file declares them complete.
    // Until it exists a cut-short install is undone; once it does, the install stands, and the
    // journal can go.
    sync_all(folders, journal.staged);
    if (!write_update_state(folders, state)) {
        undo_journal(folders, journal);
        return "couldn't write " + (folders.update_folder / "state.txt").string();
    }
    remove_durably(journal_path(folders));
    return {};
}

Recovered recover_install(const ProgramFolders& folders) {
    std::error_code error;
    if (!std::filesystem::exists(journal_path(folders), error)) return {};
    const auto journal = parse_journal(read_whole_file(journal_path(folders)));
    if (std::filesystem::exists(folders.update_folder / "state.txt", error) || !journal) {
        // Complete (its state written), or not a journal of ours: nothing to undo.
        remove_durably(journal_path(folders));
        return {};
    }
    // Undoing goes by ids, so a start killed during this can simply run it again: the journal is
    // removed only after the folders were flushed.
    Recovered r = undo_journal(folders, *journal);
    std::printf("quarrend: the update to %s was cut short: version %s is back\n", r.to.c_str(), r.from.c_str());
    std::fflush(stdout);
    return r;
}

}  // namespace net::install
