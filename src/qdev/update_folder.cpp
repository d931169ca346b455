// qdev update-folder: the updater's own steps on a program folder, one at a time, as the program
// takes them at its start and end (the kill tests run them under strace's fault injection).
#include <cstdio>

#include "qdev/qdev.hpp"
#include "update/go_back.hpp"
#include "update/install.hpp"
#include "update/start_health.hpp"
#include "update/update_state.hpp"

namespace {

struct Options {
    std::string folder, action, staged, from, to;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("DIR", "the program folder (its program is DIR/quarrend, its update folder DIR/quarrend-update)", o.folder)
        .required();
    t.word("ACTION", "state, clean, recover, go-back or install", o.action).required();
    t.word("STAGED", "install: the unpacked release", o.staged);
    t.value("--from", "VERSION", "install: the version installed now", o.from);
    t.value("--to", "VERSION", "install: the version coming in", o.to);
}

int update_folder(Options& o) {
    using namespace net::install;
    const ProgramFolders folders = make_program_folders(std::filesystem::path(o.folder) / kReleaseProgram);
    if (o.action == "state") {
        const auto state = read_update_state(folders);
        std::printf("%s", state ? update_state_text(*state).c_str() : "no update state\n");
        return 0;
    }
    if (o.action == "clean") {
        clean_update_folder(folders);
        return 0;
    }
    if (o.action == "recover") {
        // The program's own start would then start the program; here only the files are put right.
        const Recovered install = recover_install(folders), back = finish_go_back(folders);
        if (!install.found && !back.found) std::printf("nothing to recover\n");
        return 0;
    }
    if (o.action == "go-back") {
        const std::string failure = go_back(folders);
        std::printf("%s\n", failure.empty() ? "went back" : failure.c_str());
        return failure.empty() ? 0 : 1;
    }
    if (o.action == "install") {
        if (o.staged.empty() || o.from.empty() || o.to.empty()) {
            std::fprintf(stderr, "qdev update-folder: install needs STAGED, --from and --to\n");
            return 2;
        }
        const std::string failure = install_update(folders, o.staged, o.from, o.to);
        std::printf("%s\n", failure.empty() ? "installed" : failure.c_str());
        return failure.empty() ? 0 : 1;
    }
    std::fprintf(stderr, "qdev update-folder: unknown action %s\n", o.action.c_str());
    return 2;
}

QDEV_COMMAND("update-folder", "the updater's steps on a program folder: state, clean, recover, go-back, install",
             Options, table, update_folder);

}  // namespace
