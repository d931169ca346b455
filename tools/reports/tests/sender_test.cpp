// The report sender with an upload function of the test's own: the order and the collections of
// what it sends, where it stops, what it remembers in sent.txt and what it never sends.
#include "tools/reports/sender.hpp"

#include "report_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace reports_test;
namespace fs = std::filesystem;
using namespace tools::problems;

namespace {

struct Sent {
    std::string collection, body, type;
};

struct Uploads {
    std::vector<Sent> sent;
    int fail_at = -1;  // the call (from 0) that fails
    Upload upload() {
        return [this](const std::string& c, const std::string& b, const std::string& t) {
            if (int(sent.size()) == fail_at) return false;
            sent.push_back({c, b, t});
            return true;
        };
    }
};

std::string bundle(int n, const std::string& kind) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20270103-%06d", n);
    return std::string("problem-") + stamp + "-" + kind + ".zip.locked";
}

}  // namespace

TEST(ReportSender, OutboxInNameOrderThenBundlesSeriousFirst) {
    const std::string data = testsupport::fresh_folder("sender");
    write_file(data + "saves/outbox/stats-20270103-101010.json", "{\"stats\":1}");
    write_file(data + "saves/outbox/inputs-net-game-20270103-101010.locked", "QRDLOCK1...");
    write_file(data + "saves/outbox/pad-030000005e040000ea02000001050000.json", "{\"kind\":\"pad\"}");
    write_file(data + "saves/" + bundle(1, "crash"), "crash 1");
    write_file(data + "saves/" + bundle(2, "crash"), "crash 2");
    write_file(data + "saves/" + bundle(3, "stall"), "stall 3");
    Uploads u;
    Sender::run(data, u.upload(), {}, true);
    std::vector<std::string> got;
    for (const Sent& s : u.sent) got.push_back(s.collection + " " + s.type + " " + s.body);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "inputs application/octet-stream QRDLOCK1...",
                       "stats application/json {\"kind\":\"pad\"}",
                       "stats application/json {\"stats\":1}",
                       "problem application/octet-stream crash 2",
                       "problem application/octet-stream crash 1",
                       "problem application/octet-stream stall 3",
                   }));
    EXPECT_TRUE(fs::is_empty(data + "saves/outbox/"));
    EXPECT_EQ(read_file(data + "saves/sent.txt"), bundle(2, "crash") + "\n" + bundle(1, "crash") + "\n" +
                                                      bundle(3, "stall") + "\n");
    // Sent once: a second run sends nothing.
    Uploads again;
    Sender::run(data, again.upload(), {}, true);
    EXPECT_TRUE(again.sent.empty());
}

TEST(ReportSender, AFailedOutboxUploadEndsTheRun) {
    const std::string data = testsupport::fresh_folder("sender-fail");
    write_file(data + "saves/outbox/inputs-a.locked", "a");
    write_file(data + "saves/outbox/pad-b.json", "b");
    write_file(data + "saves/outbox/stats-c.json", "c");
    write_file(data + "saves/" + bundle(1, "crash"), "crash");
    Uploads u;
    u.fail_at = 1;
    Sender::run(data, u.upload(), {}, true);
    ASSERT_EQ(u.sent.size(), 1u);
    EXPECT_FALSE(fs::exists(data + "saves/outbox/inputs-a.locked"));
    EXPECT_TRUE(fs::exists(data + "saves/outbox/pad-b.json"));
    EXPECT_TRUE(fs::exists(data + "saves/outbox/stats-c.json"));
    EXPECT_FALSE(fs::exists(data + "saves/sent.txt"));
}

TEST(ReportSender, WhatStays) {
    const std::string data = testsupport::fresh_folder("sender-stays");
    write_file(data + "saves/" + bundle(1, "startup"), "startup");
    write_file(data + "saves/" + bundle(2, "hang-alone"), "alone");
    write_file(data + "saves/" + bundle(3, "hang-alone-after"), "alone after");
    write_file(data + "saves/" + bundle(4, "crash"), std::string(25165825, 'b'));  // one past 24 MiB
    write_file(data + "saves/" + bundle(5, "crash"), "");
    fs::create_directories(data + "saves/outbox/stats-folder.json");                           // not a file: left
    write_file(data + "saves/outbox/stats-huge.json", std::string(kMostOutboxBytes + 1, 'h'));  // past 24 MiB: left
    Uploads u;
    Sender::run(data, u.upload(), {}, false);
    ASSERT_EQ(u.sent.size(), 1u);
    EXPECT_EQ(u.sent[0].body, "alone after");
    EXPECT_TRUE(fs::exists(data + "saves/outbox/stats-folder.json"));
    EXPECT_TRUE(fs::exists(data + "saves/outbox/stats-huge.json"));
    Uploads all;
    Sender::run(data, all.upload(), {}, true);
    std::vector<std::string> bodies;
    for (const Sent& s : all.sent) bodies.push_back(s.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"alone", "startup"}));
    // The allowed check stops it before the first item.
    write_file(data + "saves/outbox/stats-x.json", "x");
    Uploads none;
    Sender::run(data, none.upload(), [] { return false; }, true);
    EXPECT_TRUE(none.sent.empty());
}

TEST(ReportSender, OnceARun) {
    const std::string data = testsupport::fresh_folder("sender-once");
    write_file(data + "saves/outbox/stats-a.json", "a");
    Uploads u;
    Sender sender;
    sender.send(data, u.upload(), {}, true);
    sender.wait();
    write_file(data + "saves/outbox/stats-b.json", "b");
    sender.send(data, u.upload(), {}, true);
    sender.wait();
    ASSERT_EQ(u.sent.size(), 1u);
    EXPECT_EQ(u.sent[0].body, "a");
}
