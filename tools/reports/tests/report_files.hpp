// What the report tests share: files written and read whole, python3 by its full path, and a key
// pair made for the test.
#pragma once

#include "support/build_paths.hpp"
#include "support/run_program.hpp"
#include "tools/reports/lock.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace reports_test {

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string script(const std::string& name) {
    return testsupport::source_dir() + "/tools/reports/tests/" + name;
}

inline testsupport::RunResult python(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/python3");
    return testsupport::run_program(args);
}

// A key pair of the test's own; the public half is set as the key reports are sealed to.
struct TestKey {
    std::array<uint8_t, 32> secret{};
    tools::report::PublicKey public_key{};
    TestKey() {
        tools::report::new_key_pair(secret, public_key);
        setenv("QUARREND_TEST_REPORT_KEY", tools::report::key_hex(public_key).c_str(), 1);
    }
    ~TestKey() { unsetenv("QUARREND_TEST_REPORT_KEY"); }
    // Opens a locked file with python3's oracle; empty optional-like flag in ok.
    std::string open_with_python(const std::string& locked_path, bool& ok) const {
        const std::string out = locked_path + ".opened";
        const testsupport::RunResult r =
            python({script("lock_open.py"), tools::report::key_hex(secret), locked_path, out});
        ok = r.exit_code == 0;
        return ok ? read_file(out) : r.output;
    }
};

}  // namespace reports_test
