// The outbox: JSON quoting through python3's json.loads, the controller reports' hash against
// python3's FNV-1a from the same seed, the pruning to 50 and the sealed recordings' size range.
#include "tools/reports/outbox.hpp"

#include "report_files.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace reports_test;
namespace fs = std::filesystem;
using namespace tools::report;

namespace {

// A folder that was never made counts as empty, where directory_iterator would throw. The names
// are sorted because the iterator gives them in no set order, and the tests below compare whole
// lists or take the first and last.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Exactly 32 digits, from which the refused names below are made: one digit too many, or the right
// length with a slash in it.
const std::string kGuid = "030000005e040000ea02000001050000";

}  // namespace

TEST(Outbox, QuoteJsonOfEveryByteReadsBackInPython) {
    std::string all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    const std::string folder = testsupport::fresh_folder("quote");
    write_file(folder + "q.json", quote_json(all));
    // json.loads reads bytes 0x80 and above as the Latin-1 text they were written from.
    const testsupport::RunResult r = python(
        {"-c", "import json,sys; s=json.loads(open(sys.argv[1],'rb').read().decode('latin-1')); "
               "sys.stdout.write(s.encode('latin-1').hex())",
         folder + "q.json"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string hex;
    // Taken as unsigned char, since a negative char would widen to an int printed as ffffff80 and
    // be cut to "ff" in the three-character buffer.
    for (unsigned char c : all) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    EXPECT_EQ(r.output, hex);
    EXPECT_EQ(quote_json("a\tb\nc\"\\"), "\"a\\u0009b\\nc\\\"\\\\\"");
}

TEST(Outbox, ReportHashIsFnv1aFromItsSeed) {
    // The empty text must give the seed itself. The bytes of 0xfe catch a hash that takes them as
    // signed chars, whose sign bits would spill into the upper part of the value. The script masks
    // to 64 bits because Python's integers do not wrap.
    for (const std::string text : {std::string(), std::string("{\"kind\":\"pad\"}"), std::string(1000, '\xfe')}) {
        const std::string folder = testsupport::fresh_folder("fnv");
        write_file(folder + "t", text);
        const testsupport::RunResult r = python(
            {"-c", "import sys\nh=0x14650fb0739d0383\nfor b in open(sys.argv[1],'rb').read():\n"
                   "    h=((h^b)*0x100000001b3)&0xFFFFFFFFFFFFFFFF\nprint(h)",
             folder + "t"});
        EXPECT_EQ(r.output, std::to_string(report_hash(text)) + "\n");
    }
}

TEST(Outbox, KeepsFiftyByName) {
    const std::string data = testsupport::fresh_folder("outbox-50");
    // Together with the next loop this fills the outbox to exactly 50 names, with seconds from 10
    // to 34, so the one save that follows has to push one out. Every history name sorts before
    // every stats name, so it is a history record that goes.
    for (int i = 0; i < 25; ++i) write_file(data + "saves/outbox/history-20270101-0000" + std::to_string(10 + i) + ".json", "h");
    for (int i = 0; i < 25; ++i) write_file(data + "saves/outbox/stats-20270101-0000" + std::to_string(10 + i) + ".json", "s");
    save_to_outbox(data, "{\"new\":1}", "stats");
    const std::vector<std::string> names = names_in(data + "saves/outbox/");
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "history-20270101-000011.json");  // the oldest history record went
    // "stats-" is 6 characters and the date, dash and time after it are 15. The new record is
    // taken to be last by name, which needs its stamp to sort after those made above.
    const std::string stamp = names.back().substr(6, 15);
    EXPECT_EQ(read_file(data + "saves/outbox/stats-" + stamp + ".json"), "{\"new\":1}");
    // The same second: the second record replaces the first.
    save_to_outbox(data, "{\"newer\":1}", "stats");
    // Should the clock tick between the two saves, a new name is added and the pruning still
    // brings the count to 50.
    EXPECT_EQ(names_in(data + "saves/outbox/").size(), 50u);
}

TEST(Outbox, SealedRecordingsWithinTheirSizeRange) {
    TestKey key;
    struct Case {
        size_t size;
        bool kept;
    };
    // Both ends are included: 32 bytes and 8 MiB (8 * 1024 * 1024 = 8388608) are kept, one byte
    // less or more is not.
    const Case cases[] = {{31, false}, {32, true}, {8388608, true}, {8388609, false}};
    for (const Case& c : cases) {
        const std::string data = testsupport::fresh_folder("outbox-inputs");
        const std::string recording = data + "saves/net-game-20270103-101010.inputs";
        write_file(recording, std::string(c.size, 'r'));
        seal_inputs_to_outbox(data, recording);
        const std::string out = data + "saves/outbox/inputs-net-game-20270103-101010.locked";
        // The sealed file takes the recording's name with "inputs-" before it and .locked in place
        // of .inputs. For a size out of range it must not exist at all.
        ASSERT_EQ(fs::exists(out), c.kept) << c.size;
        if (!c.kept) continue;
        bool ok = false;
        EXPECT_EQ(key.open_with_python(out, ok), std::string(c.size, 'r'));
        EXPECT_TRUE(ok);
    }
    // A folder where the recording should be, and no key: nothing.
    const std::string data = testsupport::fresh_folder("outbox-inputs");
    fs::create_directories(data + "saves/net-game-x.inputs");
    seal_inputs_to_outbox(data, data + "saves/net-game-x.inputs");
    unsetenv("QUARREND_TEST_REPORT_KEY");
    // At 100 bytes the recording is well within the range, so only the lack of a key can keep it
    // out.
    write_file(data + "saves/net-game-y.inputs", std::string(100, 'r'));
    seal_inputs_to_outbox(data, data + "saves/net-game-y.inputs");
    EXPECT_TRUE(names_in(data + "saves/outbox/").empty());
}

TEST(Outbox, PadReportsOncePerReport) {
    const std::string data = testsupport::fresh_folder("outbox-pads");
    // The same report is saved twice on purpose: pads-sent.txt must end up with one line, the GUID
    // and the report's hash, by which a repeat is known.
    save_pad_report(data, kGuid, "{\"a\":1}");
    save_pad_report(data, kGuid, "{\"a\":1}");
    EXPECT_EQ(names_in(data + "saves/outbox/"), std::vector<std::string>{"pad-" + kGuid + ".json"});
    EXPECT_EQ(read_file(data + "saves/pads-sent.txt"), kGuid + " " + std::to_string(report_hash("{\"a\":1}")) + "\n");
    // A changed report has another hash, so it counts as new: it replaces the controller's file in
    // the outbox, and its line is added after the old one.
    save_pad_report(data, kGuid, "{\"a\":2}");
    EXPECT_EQ(read_file(data + "saves/outbox/pad-" + kGuid + ".json"), "{\"a\":2}");
    EXPECT_EQ(read_file(data + "saves/pads-sent.txt"), kGuid + " " + std::to_string(report_hash("{\"a\":1}")) + "\n" +
                                                           kGuid + " " + std::to_string(report_hash("{\"a\":2}")) + "\n");
    // A GUID is a file name here: anything but SDL's 32 hexadecimal digits is refused.
    for (const std::string bad : {std::string("../../x"), kGuid + "0", kGuid.substr(1) + "/", std::string()}) {
        const std::string d = testsupport::fresh_folder("outbox-pads-bad");
        save_pad_report(d, bad, "{}");
        // Not even the saves folder is made, so the name is refused before anything is written.
        EXPECT_FALSE(fs::exists(d + "saves")) << bad;
    }
}
