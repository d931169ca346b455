// qdev forge-set: writes the synthetic ROM set whose program is the test card, for running the
// program without the real game. It runs the source tree's set maker (the one the tests use), so
// that the set has one maker: python3 and the PowerPC and 68000 cross assemblers are needed, as they
// are to build and test.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "m3/rom/rom_check.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

int fail(const std::string& why) {
    std::printf("forge-set: %s\n", why.c_str());
    return 1;
}

// Only a copy of the last four characters is lowered, so "CARD.ZIP" passes and the path keeps its
// case. The length test comes first because size() - 4 would wrap for a shorter name and make
// substr throw.
bool ends_in_zip(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".zip";
}

// The defaults stand when an option isn't given, so each must be one of the words its row in
// table() accepts. OUT.zip has no default.
struct Options {
    std::string out, layout = "as-is", program = "card";
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("OUT.zip", "the set to write", [&o](const std::string& out) {
         if (!ends_in_zip(out)) throw qdev::Refusal("the set is a zip, and its name must end in .zip: " + out);
         o.out = out;
     }).required("no file to write");
    t.value("--layout", "LAYOUT",
            "how the program ROM's words are laid out: as-is (the default), swap16, swap32 or reverse32",
            qdev::one_of(o.layout, {"as-is", "swap16", "swap32", "reverse32"}, "no such layout: {}"));
    t.value("--program", "PROGRAM",
            "card (the default) or link: the card that also speaks over the net board, one link area a frame",
            qdev::one_of(o.program, {"card", "link"}, "no such program: {}"));
}

int forge_set(Options& o) {
    const std::string& out = o.out;
    const std::string& layout = o.layout;

    // A bare name such as card.zip has an empty parent path, which means the current folder, so
    // there is nothing to look up. With ec passed, a lookup that fails counts as no folder instead
    // of throwing.
    const std::filesystem::path folder = std::filesystem::path(out).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        return fail("there is no folder " + folder.string() + " to write the set into");
    // The source folder is fixed when qdev is built, so a tree moved or deleted since then is
    // caught by the check below.
    const std::string maker = std::string(QUARREND_SOURCE_DIR) + "/src/m3/rom/tests/tools/make_synthetic_set.py";
    if (!std::filesystem::is_regular_file(maker, ec))
        return fail("the set maker isn't there (" + maker + "): it is run from the source tree qdev was built from");
    const std::string python = platform::find_program("python3");
    if (python.empty()) return fail("python3 is missing: install Debian's python3 (scripts/setup.sh does)");
    // The assemblers' paths aren't passed on. They are looked up only so that a missing one is
    // named here with its package, before the maker starts.
    if (platform::find_program("powerpc-linux-gnu-as").empty())
        return fail("the PowerPC cross assembler powerpc-linux-gnu-as is missing: install Debian's "
                    "binutils-powerpc-linux-gnu (scripts/setup.sh does)");
    if (platform::find_program("m68k-linux-gnu-as").empty())
        return fail("the 68000 cross assembler m68k-linux-gnu-as is missing: install Debian's "
                    "binutils-m68k-linux-gnu (scripts/setup.sh does)");

    // The options first and "--" before the name, so that no file name is taken for an option.
    const platform::ProgramEnd end =
        platform::run_and_wait(python, {python, maker, "--program", o.program, "--layout", layout, "--", out});
    // The exit code is read last, since it tells something only when the maker ran and ended by
    // itself.
    if (!end.error.empty()) return fail(end.error);
    if (end.signal != 0) return fail("the set maker was ended by signal " + std::to_string(end.signal));
    if (end.exit_code != 0) return fail("the set maker failed (exit " + std::to_string(end.exit_code) + ")");
    // An exit code of 0 isn't enough: the finished file must also pass m3::check_rom_set, whose
    // empty verdict means accepted.
    if (const std::string verdict = m3::check_rom_set(out); !verdict.empty())
        return fail("the set written is refused: " + verdict);
    std::printf("forge-set: wrote %s, the synthetic set with the test card%s (CROM layout %s)\n", out.c_str(),
                o.program == "link" ? " speaking over the arcade link" : "", layout.c_str());
    // The folder and the program's name are joined with nothing between them, so program_folder()
    // has to bring its own separator.
    std::printf("forge-set: start it with %squarrend %s\n", platform::program_folder().c_str(), out.c_str());
    return 0;
}

}  // namespace

QDEV_COMMAND("forge-set", "writes the synthetic ROM set whose program draws the test card, shows the inputs and "
             "sends sound commands that its sound program plays (needs python3 and the PowerPC and 68000 cross "
             "assemblers)",
             Options, table, forge_set);
