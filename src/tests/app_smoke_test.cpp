/*
 * Runs the built quarrend with --version through a pipe and checks its exit value and its whole
 * output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(App, VersionPrintsAndEnds) {
    std::string cmd = std::string(QUARREND_BINARY_DIR) + "/bin/quarrend --version";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "quarrend 0.2.1\n");
}
