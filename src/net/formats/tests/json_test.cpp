// The JSON reader's and writer's rules, as tables: what reads, what doesn't, and the exact text written.
#include "net/formats/json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <limits>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using net::Json;

std::string text_of(const Json& j) { return j.write(); }

std::string nested(int arrays, const std::string& inside) {
    return std::string(std::size_t(arrays), '[') + inside + std::string(std::size_t(arrays), ']');
}

TEST(JsonReader, ReadsOrRefusesAsTheRulesSay) {
    struct Case {
        std::string text;
        std::optional<std::string> written;  // the value written back compactly; none: refused
    };
    const std::optional<std::string> refused;
    const Case cases[] = {
        {"", refused},
        {" \t\r\n", refused},
        {"null", "null"},
        {"  true \n", "true"},
        {"false", "false"},
        {"1 2", refused},
        {"[]x", refused},
        {"tru", refused},
        {"nul", refused},
        {"[1,]", refused},
        {"{\"a\":1,}", refused},
        {"[,1]", refused},
        {"[1 2]", refused},
        {"[1", refused},
        {"{\"a\"", refused},
        {"{\"a\":}", refused},
        {"{a:1}", refused},
        {"{\"a\" 1}", refused},
        {"[]", "[]"},
        {"{}", "{}"},
        {" [ ] ", "[]"},
        {"{ \"a\" : [ 1 , { } ] , \"b\" : null }", "{\"a\":[1,{}],\"b\":null}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        // strtod's syntax decides numbers
        {"0x1A", "26"},
        {"+5", "5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1.5e3", "1500"},
        {"[-12,7]", "[-12,7]"},
        {"nan", refused},  // taken for a broken null
        {"1" + std::string(44, '0'), refused},  // 45 digits: the last five stay in the text
        {"[1" + std::string(44, '0') + "]", refused},
        {"1" + std::string(39, '0'), "9.9999999999999994e+38"},  // 40 digits read whole
        {"123456789012345", "123456789012345"},
        {"1234567890123456", "1234567890123456"},
        {"9007199254740993", "9007199254740992"},  // rounded as strtod rounds
        // strings
        {"\"\\u00e9\"", "\"\xC3\xA9\""},
        {"\"\\u0041\"", "\"A\""},
        {"\"\\u00411234\"", "\"A1234\""},  // only the escape's four bytes are a number
        {"\"\\u4zzz\"", "\"\\u0004\""},  // all four bytes are stepped over
        {"\"\\u12\"", refused},  // the closing quote is no fourth digit
        {"\"\\u12", refused},
        {"\"\\u0041", refused},
        {"\"\\", refused},
        {"\"abc", refused},
        {"\"\\q\\/\\\"\\\\\"", "\"q/\\\"\\\\\""},
        {"\"\\b\\f\\n\\r\\t\"", "\"\\u0008\\u000c\\u000a\\u000d\\u0009\""},
        {"\"a\nb\"", "\"a\\u000ab\""},  // a raw line feed stays in the text
        // depth: seventeen open containers, the innermost empty; a scalar sixteen deep
        {nested(17, ""), (nested(17, ""))},
        {nested(18, ""), refused},
        {nested(16, "5"), (nested(16, "5"))},
        {nested(17, "5"), refused},
        {nested(16, "{}"), (nested(16, "{}"))},
        {nested(16, "{\"a\":1}"), refused},
    };
    for (const auto& c : cases) {
        const auto v = net::parse_json(c.text);
        if (!c.written) {
            EXPECT_FALSE(v) << "\"" << c.text << "\" read as " << text_of(*v);
        } else {
            ASSERT_TRUE(v) << "\"" << c.text << "\" was refused";
            EXPECT_EQ(text_of(*v), *c.written) << "\"" << c.text << "\"";
        }
    }
}

TEST(JsonReader, KindsAndNumbersThatTextCantShow) {
    EXPECT_EQ(net::parse_json("null")->kind, Json::Kind::null);
    EXPECT_EQ(net::parse_json(" true ")->number, 1.0);
    EXPECT_EQ(net::parse_json("false")->kind, Json::Kind::boolean);
    EXPECT_EQ(net::parse_json("false")->number, 0.0);

    const auto zero = net::parse_json("-0");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(std::signbit(zero->number));
    EXPECT_EQ(net::parse_json("1e400")->number, std::numeric_limits<double>::infinity());
    EXPECT_EQ(net::parse_json("-Infinity")->number, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(net::parse_json("NaN")->number));
    EXPECT_EQ(net::parse_json("1e-400")->number, 0.0);

    // Each \u escape stands alone: a surrogate pair gives two three-byte sequences.
    EXPECT_EQ(net::parse_json("\"\\ud83d\\ude00\"")->text, "\xED\xA0\xBD\xED\xB8\x80");
    // Bytes from 0x80 up and control bytes pass unchanged, unchecked.
    EXPECT_EQ(net::parse_json("\"\xFF\x01\xC3\"")->text, "\xFF\x01\xC3");

    // Duplicate keys stay in text order; a lookup finds the first.
    const auto dup = net::parse_json("{\"k\":1,\"x\":0,\"k\":2}");
    ASSERT_EQ(dup->members.size(), 3u);
    EXPECT_EQ(dup->members[2].second.number, 2.0);
    EXPECT_EQ((*dup)["k"].number, 1.0);
}

// A text that ends where an unreadable page begins: a byte read past its end ends the test.
class PageEnd {
public:
    PageEnd() {
        page_ = sysconf(_SC_PAGESIZE);
        base_ = static_cast<char*>(mmap(nullptr, std::size_t(2 * page_), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, std::size_t(page_), PROT_NONE);
    }
    ~PageEnd() { munmap(base_, std::size_t(2 * page_)); }
    std::optional<Json> parse(std::string_view text) {
        char* at = base_ + page_ - long(text.size());
        std::memcpy(at, text.data(), text.size());
        return net::parse_json(std::string_view(at, text.size()));
    }

private:
    long page_;
    char* base_;
};

TEST(JsonReader, ReadsOnlyTheTextItIsGiven) {
    PageEnd end;
    EXPECT_FALSE(end.parse("\"\\u0041"));  // a \u escape's four bytes are the text's last
    EXPECT_FALSE(end.parse("[\"\\u00e9"));
    EXPECT_EQ(end.parse("\"\\u0041\"")->text, "A");
    EXPECT_FALSE(end.parse("\"\\u00"));
    EXPECT_EQ(end.parse("1.5")->number, 1.5);
    EXPECT_EQ(end.parse("12345678901234567")->number, 12345678901234567.0);
    EXPECT_EQ(end.parse("0x1A")->number, 26.0);
    EXPECT_FALSE(end.parse("tru"));
    EXPECT_FALSE(end.parse("[1, "));
    // A view into a longer text: what follows the view doesn't count.
    const std::string digits = "12345678901234567890";
    EXPECT_EQ(net::parse_json(std::string_view(digits).substr(0, 3))->number, 123.0);
    EXPECT_EQ(net::parse_json(std::string_view(digits).substr(0, 18))->number, 123456789012345678.0);
}

TEST(JsonWriter, NumbersAsTheCLibraryWritesThem) {
    const double two63 = 9223372036854775808.0;
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.10000000000000001"},
        {57.52, "57.520000000000003"},
        {0.5, "0.5"},
        {3.0, "3"},
        {-0.0, "0"},
        {1e15, "1000000000000000"},
        {1e21, "1e+21"},
        {two63, "9.2233720368547758e+18"},
        {-two63, "-9223372036854775808"},
        {1e300, "1.0000000000000001e+300"},
        {1.5e-7, "1.4999999999999999e-07"},
        {-1e-320, "-9.9998886718268301e-321"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(Json::of_number(c.value)), c.text) << c.value;
}

TEST(JsonWriter, NumbersMatchPrintfOnRandomDoubles) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double v;
        if (i % 3 == 0) v = double(std::int64_t(bits) >> (bits & 63));  // integers of every size
        else std::memcpy(&v, &bits, sizeof v);
        if (std::isnan(v)) continue;  // its sign is printf's to choose
        char want[32];
        if (v >= -9223372036854775808.0 && v < 9223372036854775808.0 && double((long long)v) == v)
            std::snprintf(want, sizeof want, "%lld", (long long)v);
        else
            std::snprintf(want, sizeof want, "%.17g", v);
        ASSERT_EQ(text_of(Json::of_number(v)), want);
    }
}

TEST(JsonWriter, TextsBooleansAndContainers) {
    EXPECT_EQ(text_of(Json::of_text("a\tb")), "\"a\\u0009b\"");
    EXPECT_EQ(text_of(Json::of_text("a\tb")).size(), 10u);
    EXPECT_EQ(text_of(Json::of_text(std::string("\t\n\x1f\x7f", 4))), "\"\\u0009\\u000a\\u001f\x7f\"");
    EXPECT_EQ(text_of(Json::of_text("say \"hi\" \\ /")), "\"say \\\"hi\\\" \\\\ /\"");
    EXPECT_EQ(text_of(Json::of_text("\xC3\xA9")), "\"\xC3\xA9\"");
    EXPECT_EQ(text_of(Json::of_text(std::string("\0", 1))), "\"\\u0000\"");
    EXPECT_EQ(text_of(Json::of_text("")), "\"\"");
    EXPECT_EQ(text_of(Json::empty_array()), "[]");
    EXPECT_EQ(text_of(Json::empty_object()), "{}");
    EXPECT_EQ(text_of(Json()), "null");

    Json odd = Json::of_bool(true);
    odd.number = 2.0;
    EXPECT_EQ(text_of(odd), "true");
    odd.number = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(text_of(odd), "true");
    EXPECT_EQ(text_of(Json::of_bool(false)), "false");

    Json keyed;
    keyed.set("a\nb", Json::of_number(1));
    EXPECT_EQ(text_of(keyed), "{\"a\\u000ab\":1}");

    // The lobby's join message, built member by member.
    Json join;
    join.set("t", Json::of_text("join"));
    join.set("port", Json::of_number(5000));
    join.set("watch", Json::of_bool(true));
    Json candidates = Json::empty_array();
    candidates.items.push_back(Json::of_text("192.0.2.1:5000"));
    join.set("candidates", std::move(candidates));
    EXPECT_EQ(text_of(join), "{\"t\":\"join\",\"port\":5000,\"watch\":true,\"candidates\":[\"192.0.2.1:5000\"]}");

    std::string out = "x";
    Json::of_number(1).write(out);
    EXPECT_EQ(out, "x1");  // appends
}

TEST(JsonValue, LookupsNeverFailAndSetReplacesTheFirst) {
    const Json none;
    for (const Json& j : {Json::of_number(1), Json::of_text("s"), Json::empty_array(), Json(), Json::empty_object()}) {
        const Json& found = j["a"];
        EXPECT_EQ(&found, &none["b"]);  // the one shared null value
        EXPECT_EQ(found.kind, Json::Kind::null);
        EXPECT_EQ(found.string_value(), "");
        EXPECT_TRUE(found.items.empty());
    }
    EXPECT_EQ(&Json::of_number(1).string_value(), &Json().string_value());

    auto obj = net::parse_json("{\"\":\"empty\",\"a\":\"x\",\"a\":\"y\",\"n\":5}");
    ASSERT_TRUE(obj);
    EXPECT_EQ((*obj)[""].string_value(), "empty");
    EXPECT_EQ((*obj)["a"].string_value(), "x");
    EXPECT_EQ((*obj)["n"].string_value(), "");  // a number has no text
    EXPECT_EQ((*obj)["A"].kind, Json::Kind::null);  // keys compare byte for byte

    obj->set("a", Json::of_number(1));
    obj->set("z", Json::of_bool(false));
    EXPECT_EQ(text_of(*obj), "{\"\":\"empty\",\"a\":1,\"a\":\"y\",\"n\":5,\"z\":false}");

    Json fresh = Json::of_number(3);  // no object yet: it becomes one
    fresh.set("k", Json());
    EXPECT_EQ(text_of(fresh), "{\"k\":null}");
}

TEST(JsonValue, CopiesAreDeep) {
    auto a = net::parse_json("{\"x\":[1,{\"y\":\"z\"}]}");
    Json b = *a;
    b.members[0].second.items[1].members[0].second.text = "changed";
    EXPECT_EQ(text_of(*a), "{\"x\":[1,{\"y\":\"z\"}]}");
}

}  // namespace
