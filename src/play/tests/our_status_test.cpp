// Our seat's status record: its fields by case, and the message the room gets read back by a
// python3 reader of message 19's layout.
#include "play/our_status.hpp"

#include "net/session/seat_status.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(OurStatus, TheRecordByCase) {
    // The expected fields are what goes into the record, not what was put in: 255 stands for no
    // percent and 65535 for no delay yet (ours is -1).
    struct Case {
        const char* name;
        OurStatus ours;
        uint8_t boards, inputs;
        uint16_t delay;
        uint8_t automatic, percent, watching;
    };
    // Percents are cut down to fives: 37 gives 35, 4 gives 0 and 100 stays. With a percent of -1
    // we aren't catching up, so the second row's watching flag is sent as 0 although it is set.
    const Case cases[] = {
        {"every board, waiting, no delay yet", {false, false, -1, false, -1, false}, 1, 1, 65535, 0, 255, 0},
        {"one board, rollback, delay 2 chosen", {true, true, 2, true, -1, true}, 2, 2, 2, 1, 255, 0},
        {"catching up at 37 %, watching", {false, true, 1, false, 37, true}, 1, 2, 1, 0, 35, 1},
        {"catching up at 100 %", {false, false, 0, false, 100, false}, 1, 1, 0, 0, 100, 0},
        {"catching up at 4 %", {false, false, 0, false, 4, false}, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const net::PlayerStatus st = our_status(c.ours);
        EXPECT_EQ(st.kind, 3);  // linux
        EXPECT_EQ(st.board_mode, c.boards);
        EXPECT_EQ(st.input_mode, c.inputs);
        EXPECT_EQ(st.input_delay, c.delay);
        EXPECT_EQ(st.flag_d, c.automatic);
        EXPECT_EQ(st.percent, c.percent);
        EXPECT_EQ(st.watching, c.watching);
    }
    // What network play control fills is kept.
    net::PlayerStatus rest;
    rest.rollback_room = 12;
    rest.delay_floor = 1;
    EXPECT_EQ(our_status({}, rest).rollback_room, 12);
    EXPECT_EQ(our_status({}, rest).delay_floor, 1);
}

// The format is little-endian without padding and starts after the type byte. Percent and room
// rollback travel one higher, so that 0 can mean none, which the reader prints as 255.
constexpr char kReader[] = R"(import struct, sys
m = open(sys.argv[1], 'rb').read()
assert m[0] == 19
kind, boards, inputs, delay, d, pct, watching, room, floor = struct.unpack_from('<BBBHBBBBB', m, 1)
print(kind, boards, inputs, delay, d, pct - 1 if pct else 255, watching, room - 1 if room else 255, floor)
)";

TEST(OurStatus, TheMessageReadsTheSameInPython) {
    net::PlayerStatus rest;
    rest.rollback_room = 12;
    const net::PlayerStatus st = our_status({true, true, 3, true, 62, true}, rest);
    const std::vector<uint8_t> message = net::encode_status(st, {0, 65535, 65535, 65535});
    const std::string folder = testsupport::fresh_folder("our_status");
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before python3 opens the file.
    std::ofstream(folder + "message", std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), std::streamsize(message.size()));
    std::ofstream(folder + "reader.py") << kReader;
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "reader.py", folder + "message"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // 62 % is cut to 60 and travels as 61; the rollback of 12 travels as 13. The last 0 is the
    // delay floor, which `rest` leaves unset.
    EXPECT_EQ(r.output, "3 2 2 3 1 60 1 12 0\n");
}

}  // namespace
