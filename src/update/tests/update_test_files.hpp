// What the update tests share: a fresh folder, files written and read whole, and python3's tools
// run by their full path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/run_program.hpp"

namespace updatetest {

inline const std::string kPython = "/usr/bin/python3";

inline std::filesystem::path fresh(const std::string& name) { return testsupport::fresh_folder(name); }

void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);
std::string read_file(const std::filesystem::path& path);
// A copy of the stand-in program (stand_in/stand_in.cpp) that says it is version and behaves as mode.
void make_stand_in(const std::filesystem::path& path, const std::string& version, const std::string& mode);

// text as a JSON string, quotes included.
std::string json_text(const std::string& text);
// src/update/tests/NAME.
std::string test_tool(const std::string& name);
// python3 TOOL ARGS..., its output (stdout and stderr) and how it ended.
testsupport::RunResult python(const std::string& tool, const std::vector<std::string>& args);

}  // namespace updatetest
