// qdev sha256: digests printed as sha256sum prints them, so that the two outputs compare line by line.
#include <cstdio>
#include <vector>

#include "net/formats/sha256.hpp"
#include "platform/files.hpp"
#include "qdev/qdev.hpp"

namespace {

// sha256sum's line: a name holding a backslash or a line feed has them escaped, and the line
// begins with a backslash.
std::string line_for(const std::string& hex, const std::string& name) {
    std::string escaped;
    bool escape = false;
    for (char c : name) {
        if (c == '\\') escaped += "\\\\", escape = true;
        else if (c == '\n') escaped += "\\n", escape = true;
        else escaped += c;
    }
    return (escape ? "\\" : "") + hex + "  " + escaped + "\n";
}

struct Options {
    std::vector<std::string> files;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the files, each digested in turn", [&o](const std::string& f) { o.files.push_back(f); })
        .list()
        .required();
}

int sha256(Options& o) {
    const std::vector<std::string>& args = o.files;
    int result = 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (const auto& path : args) {
        std::string error;
        std::FILE* f = platform::open_regular_file(path, error);
        if (!f) {
            std::fprintf(stderr, "qdev sha256: %s\n", error.c_str());
            result = 1;
            continue;
        }
        net::Sha256 s;
        s.init();
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) s.update(buffer.data(), n);
        const bool failed = std::ferror(f);
        std::fclose(f);
        if (failed) {
            std::fprintf(stderr, "qdev sha256: %s: read error\n", path.c_str());
            result = 1;
            continue;
        }
        std::uint8_t digest[32];
        s.finish(digest);
        std::fputs(line_for(net::sha256_hex(digest), path).c_str(), stdout);
    }
    return result;
}

QDEV_COMMAND("sha256", "SHA-256 digests, printed as sha256sum prints them", Options, table, sha256);

}  // namespace
