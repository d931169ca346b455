// qdev json: a file read by the program's JSON reader, written back compactly, with its values counted.
#include <cstdio>

#include "net/formats/json.hpp"
#include "platform/files.hpp"
#include "qdev/qdev.hpp"

namespace {

// Walks the tree depth first, a container counting itself before its contents. The kind is the
// index, so it must lie within 0 to 5. [1,{"a":null}] gives one array, one number, one object and
// one null; the member name "a" isn't counted as a string.
void count(const net::Json& j, std::size_t counts[6]) {
    ++counts[int(j.kind)];
    for (const auto& i : j.items) count(i, counts);
    for (const auto& m : j.members) count(m.second, counts);
}

struct Options {
    std::string file;
};

void table(qdev::OptionTable& t, Options& o) { t.word("FILE", "the JSON file", o.file).required(); }

int json_show(Options& o) {
    std::string text;
    // The reader is given a limit of 1 GiB.
    if (const auto read = platform::read_regular_file(o.file, std::uint64_t(1) << 30, text); !read) {
        std::fprintf(stderr, "qdev json: %s\n", read.error.c_str());
        return 1;
    }
    const auto value = net::parse_json(text);
    if (!value) {
        std::fprintf(stderr, "qdev json: %s isn't JSON that the reader takes\n", o.file.c_str());
        return 1;
    }
    const std::string out = value->write();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::size_t counts[6] = {};
    count(*value, counts);
    // These labels depend on the order of Json::Kind's values. The leading line break ends the
    // JSON text, which is written without one.
    std::printf("\nnull %zu, boolean %zu, number %zu, string %zu, array %zu, object %zu\n", counts[0], counts[1],
                counts[2], counts[3], counts[4], counts[5]);
    return 0;
}

QDEV_COMMAND("json", "reads it as the program does, prints it compactly and counts each kind", Options, table, json_show);

}  // namespace
