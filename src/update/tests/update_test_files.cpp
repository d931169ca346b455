/*
 * Writes and reads whole files for the update tests, patches a version and a behaviour into copies
 * of a prebuilt program, and runs Python tools found in the source tree. make_stand_in goes
 * through read_file and write_file, so the program is handled as raw bytes throughout.
 */
#include "update_test_files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace updatetest {

void write_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The temporary stream closes at the end of its statement, so the bytes are out before the
    // mode is set. chmod isn't cut by the umask and also corrects the mode of a file that already
    // existed.
    chmod(path.c_str(), mode);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void make_stand_in(const std::filesystem::path& path, const std::string& version, const std::string& mode) {
    std::string program = read_file(testsupport::binary_dir() + "/tests/update_stand_in");
    const std::string marker = "QRDSTANDIN:";
    const std::size_t at = program.find(marker + "0.0.0 good");
    if (at == std::string::npos) throw std::runtime_error("the stand-in's marker isn't there");
    std::string text = version + " " + mode;
    if (text.size() >= 64 - marker.size()) throw std::runtime_error("too long for the stand-in's marker");
    // The marker takes 11 of the field's 64 bytes, so text is padded with zeros to 52. Exactly as
    // many bytes are replaced, so nothing behind them shifts, and the field's last byte stays as
    // it was.
    text.resize(64 - marker.size() - 1, '\0');
    program.replace(at + marker.size(), text.size(), text);
    write_file(path, program, 0755);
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
