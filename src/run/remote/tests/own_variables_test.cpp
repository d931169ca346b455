// The own-variable list, its masks and the kept fields' index table against the python3 list made
// from the same ranges (own_variables.py), and the merge of a remote's own bytes under the masks.
#include "run/remote/cabinets.hpp"

#include "net/formats/json.hpp"
#include "remote_board.hpp"
#include "support/build_paths.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OwnVariables, MatchThePythonList) {
    const testsupport::RunResult run = testsupport::run_program(
        {"/usr/bin/python3", testsupport::source_dir() + "/src/run/remote/tests/own_variables.py"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::optional<net::Json> want = net::parse_json(run.output);
    ASSERT_TRUE(want);
    remote_test::RemoteBoard b;
    const tools::remote::Cabinets& c = b.cabinets;
    const auto& addresses = (*want)["addresses"].items;
    const auto& masks = (*want)["masks"].items;
    ASSERT_EQ(c.own_addresses.size(), addresses.size());
    ASSERT_EQ(c.own_masks.size(), masks.size());
    EXPECT_EQ(tools::remote::own_variable_addresses(), c.own_addresses);
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_EQ(c.own_addresses[i], uint32_t(addresses[i].number)) << i;
        ASSERT_EQ(c.own_masks[i], uint32_t(masks[i].number)) << i;
    }
    const auto& table = (*want)["kept_index"].items;
    ASSERT_EQ(table.size(), 12u);
    for (size_t j = 0; j < 12; ++j)
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(c.kept_index[j][k], int(table[j].items[k].number)) << j << "," << k;
}

TEST(OwnVariables, ARemotesByteMergesUnderItsMask) {
    remote_test::RemoteBoard b;
    tools::remote::Cabinets& c = b.cabinets;
    tools::remote::Remote r;
    b.ram()[0x1A4003] = 0xE7;  // record 1's byte 3: only bits 0x18 are the cabinet's own
    b.ram()[0x104000] = 0x11;
    b.ram()[0x104014] = 0x22;  // just past a range: no own variable
    EXPECT_EQ(c.own_byte(r, 0x1A4003), 0xE7);  // no own values: the board's byte
    r.own_values.assign(c.own_addresses.size(), 0x00);
    r.own_values[size_t(c.own_index(0x104000))] = 0x99;
    EXPECT_EQ(c.own_byte(r, 0x1A4003), 0xE7 & ~0x18);
    EXPECT_EQ(c.own_byte(r, 0x104000), 0x99);
    EXPECT_EQ(c.own_byte(r, 0x104014), 0x22);
    EXPECT_EQ(c.own_index(0x104014), -1);
}

}  // namespace
