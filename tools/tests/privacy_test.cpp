/*
 * Runs scrub_private over log-like lines and compares the whole result, so each case checks both
 * what is masked and what must stay readable. The user names come from the environment, which the
 * tests set or clear before the calls.
 */
#include "tools/privacy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using tools::report::scrub_private;

TEST(Privacy, Addresses) {
    unsetenv("USERNAME");
    unsetenv("USER");
    // Input, then expected text. Four dotted numbers are masked and three are not; a port after
    // them stays. Colon forms shrink to one fixed mask whatever their length, while ::1 and six
    // groups of plain digits stay.
    const std::pair<const char*, const char*> cases[] = {
        {"[   12.345] started at 12:34:56 on 3.4.16", "[   12.345] started at 12:34:56 on 3.4.16"},
        {"version 1.2.3.4", "version x.x.x.x"},
        {"peer 10.0.0.1.", "peer x.x.x.x."},  // a sentence's full stop stays, the address goes
        {"peer 10.0.0.1...", "peer x.x.x.x..."},
        {"at 192.168.1.20:5000 now", "at x.x.x.x:5000 now"},
        {"at 192.168.1.20:5000.", "at x.x.x.x:5000."},
        {"at 192.168.1.20:", "at x.x.x.x:"},
        {"link fe80::1 up", "link x:x::x up"},
        {"loopback ::1", "loopback ::1"},
        {"mac 00:1a:2b:3c:4d:5e", "mac x:x::x"},
        {"mac 00:11:22:33:44:55", "mac 00:11:22:33:44:55"},
        {"abc1.2.3.4", "abc1.2.3.4"},
        {"v1.2.3.4", "vx.x.x.x"},
        {"1.2.3.4 and 5.6.7.8", "x.x.x.x and x.x.x.x"},
        {"hash 0xdeadbeef, 12.5%", "hash 0xdeadbeef, 12.5%"},
        {"1.2.3.4:50a0", "1.2.3.4:50a0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrub_private(in), out) << in;
}

TEST(Privacy, UserNames) {
    setenv("USERNAME", "bob", 1);
    unsetenv("USER");
    EXPECT_EQ(scrub_private("C:\\Users\\bob\\x"), "C:\\Users\\<user>\\x");
    // The name has to fill its whole path part: bob is not found in bobby.
    EXPECT_EQ(scrub_private("C:\\Users\\bobby\\x"), "C:\\Users\\bobby\\x");
    EXPECT_EQ(scrub_private("c:\\users\\bob\\x"), "c:\\users\\bob\\x");
    // A longer name right before the real one must not hide it.
    EXPECT_EQ(scrub_private("/home/bobby /home/bob/data"), "/home/bobby /home/<user>/data");
    EXPECT_EQ(scrub_private("/home/bobbob /home/bob"), "/home/bobbob /home/<user>");
    setenv("USER", "ann", 1);
    // Both variables count at once, and a closing quote ends a name as a slash does.
    EXPECT_EQ(scrub_private("\"/home/ann\" and /Users/bob"), "\"/home/<user>\" and /Users/<user>");
    setenv("USERNAME", "", 1);
    unsetenv("USER");
    EXPECT_EQ(scrub_private("/home/bob/x"), "/home/bob/x");
}
