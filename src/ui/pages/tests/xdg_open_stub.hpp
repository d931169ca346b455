// The desktop's opener as the pages' tests see it: a stub xdg-open first on PATH while the object
// lives (SDL runs it, no shell between), which writes how many arguments it got and the first;
// and python3's own quoting of a path, the URL's oracle.
#pragma once

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ui::test {

struct XdgOpenStub {
    std::string folder = testsupport::fresh_folder("xdg-stub");
    std::string seen = folder + "seen.txt";
    std::string saved_path;
    XdgOpenStub() {
        {
            std::ofstream s(folder + "xdg-open");
            s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << seen << ".part' && mv '" << seen << ".part' '"
              << seen << "'\n";
        }
        std::filesystem::permissions(folder + "xdg-open", std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        saved_path = old ? old : "";
        setenv("PATH", (folder + ":" + saved_path).c_str(), 1);
    }
    ~XdgOpenStub() { setenv("PATH", saved_path.c_str(), 1); }
    // "count\nfirst argument\n" once the stub has run (a hang bound of 10 s).
    std::string call() const {
        for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(seen);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// urllib.parse.quote of the path's bytes, keeping "/" and ":".
inline std::string python_quote(const std::string& path) {
    auto r = testsupport::run_program({"/usr/bin/python3", "-c",
                                       "import sys, urllib.parse\n"
                                       "p = sys.argv[1].encode('utf-8', 'surrogateescape')\n"
                                       "sys.stdout.write(urllib.parse.quote(p, safe='/:'))",
                                       path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

}  // namespace ui::test
