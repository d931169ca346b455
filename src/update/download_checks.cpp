// The checks of a downloaded release: see download_checks.hpp.
#include "update/download_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <system_error>
#include <vector>

#include "net/formats/sha256.hpp"
#include "update/start_program.hpp"

#ifndef QUARREND_UPDATE_KEY
#define QUARREND_UPDATE_KEY ""
#endif

namespace net::install {

std::string check_download_size(const std::filesystem::path& file, std::uint64_t expected) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // The error-code form of file_size doesn't throw, so a missing or unreadable file comes back
    // as a sentence like the other failures.
    if (error) return "the download can't be read";
    if (size == expected) return {};
    return "the download has " + std::to_string(size) + " bytes, not " + std::to_string(expected);
}

std::string check_download_digest(const std::filesystem::path& file, const std::string& digest) {
    // 71 is the 7 characters of "sha256:" plus 64 digits. An empty digest or one with another
    // prefix is refused before the file is opened.
    if (digest.size() != 71 || digest.compare(0, 7, "sha256:") != 0) return "GitHub gave no SHA-256 for it";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "the download can't be read";
    Sha256 hash;
    hash.init();
    std::vector<char> block(65536);
    // The last read usually comes up short and ends the stream, but gcount still tells how much
    // arrived: 100000 bytes come as 65536 and then 34464.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        if (in.gcount() > 0) hash.update(block.data(), std::uint64_t(in.gcount()));
    }
    std::uint8_t out[32];
    hash.finish(out);
    std::string given = digest.substr(7);
    // The comparison below is exact, so the given digits are brought to lower case first. The cast
    // keeps tolower from getting a negative value.
    for (char& c : given) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (given == sha256_hex(out)) return {};
    return "the download is damaged (its SHA-256 differs from GitHub's)";
}

std::string_view download_signing_key() { return QUARREND_UPDATE_KEY; }

std::string signing_key(const std::string& setting) {
    return setting.empty() ? std::string(download_signing_key()) : setting;
}

std::string check_version_by_running(const std::filesystem::path& program, const std::filesystem::path& folder,
                                     std::string& output, int limit_ms) {
    output.clear();
    const auto file = folder / "version-check.txt";
    // A file left by an earlier run has to go first, because O_EXCL makes open fail on a name that
    // exists.
    unlink(file.c_str());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "couldn't make a file to run it with";
    const auto pid = start_program(program, {"--version"}, fd);
    close(fd);
    if (!pid) {
        unlink(file.c_str());
        return "it couldn't be started on this computer";
    }
    const ProgramEnded end = wait_for_program(*pid, limit_ms);
    if (!end.ended) {
        end_program(*pid);
        unlink(file.c_str());
        return "it didn't answer when started";
    }
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(kVersionAnswerMax);
        // An answer shorter than the buffer leaves the stream failed, which is expected here:
        // gcount is what counts. Anything past kVersionAnswerMax bytes is left unread.
        in.read(buffer.data(), std::streamsize(buffer.size()));
        output.assign(buffer.data(), std::size_t(in.gcount()));
    }
    unlink(file.c_str());
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.pop_back();
    // The exit is judged only after the answer was read and trimmed, so output holds what the
    // program printed even when this returns a failure. Whether that text names the right version
    // is left to the caller.
    if (end.signal || end.exit_code != 0) return "it stopped with an error when started (" + end_text(end) + ")";
    if (output.empty()) return "it didn't start on this computer";
    return {};
}

}  // namespace net::install
