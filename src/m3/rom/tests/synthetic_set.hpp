// The synthetic ROM set for tests: made once per build folder by tools/make_synthetic_set.py, under
// a file lock so that test processes running side by side share one copy. A variant is remade when
// the maker, one of its programs or the test card's table is newer than it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include "support/build_paths.hpp"

namespace m3::testing {

// name: the variant's file or folder name under build/fixtures/synthetic/<variant>/; args: the
// maker's options (damage, --folder, --layout, --program).
inline std::filesystem::path synthetic_set(const std::string& variant, const std::string& args = "",
                                           const std::string& name = "tolvenix.zip") {
    namespace fs = std::filesystem;
    const fs::path maker = fs::path(testsupport::source_dir()) / "src/m3/rom/tests/tools/make_synthetic_set.py";
    const fs::path dir = fs::path(testsupport::binary_dir()) / "fixtures" / "synthetic" / variant;
    const fs::path out = dir / name;
    fs::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("can't lock " + dir.string());
    std::error_code ec;
    bool fresh = fs::exists(out, ec) && fs::exists(dir / ".done", ec);
    const auto made = fs::last_write_time(dir / ".done", ec);
    for (const char* source :
         {"make_synthetic_set.py", "synthetic_boot.s", "synthetic_card.s", "synthetic_card_sound.s", "test_card.py",
          "link_program.c", "link_program.ld", "test_link.py"})
        fresh = fresh && made >= fs::last_write_time(maker.parent_path() / source, ec);
    if (!fresh) {
        const std::string cmd = "/usr/bin/python3 '" + maker.string() + "' '" + out.string() + "' " + args;
        const int rc = std::system(cmd.c_str());
        if (rc == 0) ::close(::open((dir / ".done").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (rc != 0) throw std::runtime_error("the synthetic set's maker failed: " + cmd);
        return out;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return out;
}

}  // namespace m3::testing
