// The JSON reader and writer against python3's json module, both ways, on random documents nested up
// to the depth limit; and both keep C's decimal point while the process runs in a comma locale.
#include "net/formats/json.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include "support/build_paths.hpp"

namespace {

using net::Json;

// Checks the JSON code against a Python script run as a separate program, with files of one text
// per line passed between them. Each side turns its values into a description that shows kinds and
// exact bytes, and the descriptions are compared line by line. One test reads texts that the
// script made, the other has the script read random values written here, from generators with a
// fixed seed so that a failure repeats. The last test switches the process to a comma locale and
// back.
const std::string oracle = testsupport::source_dir() + "/src/net/formats/tests/tools/json_oracle.py";

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// As json_oracle.py describes a value: its kind and exact bytes.
void describe(const Json& j, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    // Strings go out in hexadecimal, so none of their bytes can be mistaken for the marks around
    // them: "a,b" becomes s612c62 and a semicolon.
    auto bytes = [&](const std::string& s) {
        out += 's';
        for (unsigned char c : s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        out += ';';
    };
    switch (j.kind) {
    case Json::Kind::null: out += 'n'; break;
    case Json::Kind::boolean: out += j.number != 0 ? 't' : 'f'; break;
    case Json::Kind::number: {
        // Comparing the bits is stricter than comparing values: 0 and -0 differ, and so do
        // neighbouring doubles. 1.0 becomes d3ff0000000000000, 17 characters that fit buf with
        // their end mark.
        std::uint64_t bits;
        std::memcpy(&bits, &j.number, sizeof bits);
        char buf[20];
        std::snprintf(buf, sizeof buf, "d%016llx", (unsigned long long)bits);
        out += buf;
        break;
    }
    case Json::Kind::string: bytes(j.text); break;
    case Json::Kind::array:
        out += '[';
        for (std::size_t i = 0; i < j.items.size(); ++i) {
            if (i) out += ',';
            describe(j.items[i], out);
        }
        out += ']';
        break;
    case Json::Kind::object:
        out += '{';
        // Members are described in stored order, so a change in the order of keys counts as a
        // difference.
        for (std::size_t i = 0; i < j.members.size(); ++i) {
            if (i) out += ',';
            bytes(j.members[i].first);
            out += ':';
            describe(j.members[i].second, out);
        }
        out += '}';
        break;
    }
}

std::string describe(const Json& j) {
    std::string s;
    describe(j, s);
    return s;
}

void append_utf8(std::string& s, std::uint32_t c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

// Texts within U+0000-U+FFFF without surrogates, as UTF-8.
std::string random_text(std::mt19937_64& rng) {
    std::string s;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        const int r = int(rng() % 10);
        // Six in ten characters are ASCII, control characters included, two take two bytes (up to
        // U+07FF) and two take three. The last range is 0x800 short, which the next line makes up
        // for: 0xD800 becomes 0xE000, and the largest, 0xF7FF, becomes 0xFFFF.
        std::uint32_t c = r < 6 ? rng() % 0x80 : r < 8 ? 0x80 + rng() % 0x780 : 0x800 + rng() % (0x10000 - 0x1000);
        if (r >= 8 && c >= 0xD800) c += 0x800;  // past the surrogates
        append_utf8(s, c);
    }
    return s;
}

double random_number(std::mt19937_64& rng) {
    for (;;) {
        // An odd draw becomes an integer, shifted right by 1 to 63 bits so that all magnitudes
        // turn up; an even one is taken as the bits of a double, and drawn again if the check
        // below refuses it.
        const std::uint64_t bits = rng();
        double v;
        if (bits & 1) v = double(std::int64_t(bits) >> (bits % 64));  // integers, written with %lld
        else std::memcpy(&v, &bits, sizeof v);
        // -0 is written as 0 on purpose, and JSON has no NaN or infinity.
        if (std::isfinite(v) && !(v == 0 && std::signbit(v))) return v;
    }
}

Json random_value(std::mt19937_64& rng, int depth) {
    const int r = int(rng() % 100);
    if (depth < 16 && r < 35) {
        // Containers get smaller with depth, which keeps the documents finite and short: up to 5
        // entries at depth 0, at most 1 at depth 12 and none at depth 15.
        const int n = int(rng() % std::uint64_t(std::max(1, 6 - depth / 3)));
        Json c = r % 2 ? Json::empty_array() : Json::empty_object();
        for (int i = 0; i < n; ++i) {
            if (c.kind == Json::Kind::array) {
                c.items.push_back(random_value(rng, depth + 1));
            } else {
                std::string key = random_text(rng) + char('a' + i);  // unique: python keeps one of each
                c.members.emplace_back(std::move(key), random_value(rng, depth + 1));
            }
        }
        return c;
    }
    const int k = int(rng() % 100);
    if (k < 10) return Json();
    if (k < 20) return Json::of_bool(rng() % 2);
    if (k < 55) return Json::of_number(random_number(rng));
    return Json::of_text(random_text(rng));
}

TEST(JsonPython, PythonsTextsReadToEqualValues) {
    const std::string folder = testsupport::fresh_folder("json_python");
    const auto run = testsupport::run_program(
        {"/usr/bin/python3", oracle, "make", "34", "2000", folder + "texts", folder + "descs"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto texts = lines_of(folder + "texts");
    const auto descs = lines_of(folder + "descs");
    ASSERT_EQ(texts.size(), 2000u);
    ASSERT_EQ(descs.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto v = net::parse_json(texts[i]);
        // A refused text has to stop the test here, since the next line reads through v.
        ASSERT_TRUE(v) << "line " << i + 1 << " refused: " << texts[i];
        ASSERT_EQ(describe(*v), descs[i]) << "line " << i + 1 << ": " << texts[i];
        // And what we write of it reads back as the same value.
        const auto again = net::parse_json(v->write());
        ASSERT_TRUE(again);
        ASSERT_EQ(describe(*again), descs[i]);
    }
}

TEST(JsonPython, OurTextsReadBackEqualInPython) {
    const std::string folder = testsupport::fresh_folder("json_python_back");
    std::mt19937_64 rng(340);
    std::ofstream texts(folder + "texts", std::ios::binary);
    std::vector<std::string> descs;
    for (int i = 0; i < 2000; ++i) {
        // Values grown from depth 0 end by depth 15, where containers are always empty. One
        // document in six therefore starts at 16, where random_value gives only plain values, to
        // reach the deepest level.
        const int start = int(rng() % 6) == 0 ? 16 : int(rng() % 12);
        Json v = random_value(rng, start);
        // Built from the inside out: each turn wraps v in one more container, so after start turns
        // the random part sits at the depth it was made for.
        for (int d = 0; d < start; ++d) {  // a spine of containers down to the start depth
            Json c = rng() % 2 ? Json::empty_array() : Json::empty_object();
            if (c.kind == Json::Kind::array) c.items.push_back(std::move(v));
            else c.members.emplace_back(random_text(rng), std::move(v));
            v = std::move(c);
        }
        texts << v.write() << '\n';
        descs.push_back(describe(v));
    }
    // The file must be complete on disk before the other program reads it.
    texts.close();
    const auto run = testsupport::run_program(
        {"/usr/bin/python3", oracle, "describe", folder + "texts", folder + "python"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto python = lines_of(folder + "python");
    // A raw line break inside a written text would split it in two and show up here as a differing
    // count.
    ASSERT_EQ(python.size(), descs.size());
    const auto ours = lines_of(folder + "texts");
    for (std::size_t i = 0; i < descs.size(); ++i) ASSERT_EQ(python[i], descs[i]) << "line " << i + 1 << ": " << ours[i];
}

TEST(JsonLocale, KeepsTheCPointInACommaLocale) {
    const std::string folder = testsupport::fresh_folder("json_locale");
    const auto made = testsupport::run_program({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", folder + "de_DE.UTF-8"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // The C library looks for the locale just built in this folder, so the variable must be set
    // before setlocale runs.
    ASSERT_EQ(setenv("LOCPATH", folder.c_str(), 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char check[16];
    // Plain snprintf follows the locale; its output is the proof that the comma was in force while
    // the JSON calls ran.
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    const std::string printed = check;
    const std::string written = Json::of_number(0.5).write() + Json::of_number(57.52).write();
    const auto read = net::parse_json("[0.5,2.5e-3,\"x\"]");
    // The point has to end the number here: 0 is read, ",5" is left over, and parse_json refuses
    // text after the value. A reader that followed the locale would take it all as 0.5.
    const auto comma = net::parse_json("0,5");
    // The locale goes back before the results are checked, so that a failed check can't leave the
    // comma in force for later tests.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    ASSERT_EQ(printed, "0,5");  // the locale is in force
    // Two texts in a row, "0.5" and "57.520000000000003"; the second has the 17 significant digits
    // that bring back any double exactly.
    EXPECT_EQ(written, "0.557.520000000000003");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->items[0].number, 0.5);
    EXPECT_EQ(read->items[1].number, 0.0025);
    EXPECT_FALSE(comma);
}

}  // namespace
