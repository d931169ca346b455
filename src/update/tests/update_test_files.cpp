#include "update_test_files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace updatetest {

void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string test_tool(const std::string& name) { return testsupport::source_dir() + "/src/update/tests/" + name; }

testsupport::RunResult python(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kPython, test_tool(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv);
}

}  // namespace updatetest
