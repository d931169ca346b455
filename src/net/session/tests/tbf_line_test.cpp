// qdev net-link through a real rate-limited line: a veth pair between the test's namespace and a
// child's (unshare -n, entered with nsenter -n), with tc's token bucket at 4 Mbit/s on the way out.
// A 4 MB message and 1,000 urgent ones arrive whole and in order, paced near the line's rate with
// almost nothing resent. Skipped where namespaces, ip or tc are missing.
#include "support/namespace.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace {

const char* kScript = R"sh(
ip link set lo up || exit 125
command -v tc >/dev/null && command -v nsenter >/dev/null || { echo 'no tc or nsenter'; exit 125; }
ip link add v0 type veth peer name v1 || exit 125
unshare -n sleep 300 &
child=$!
sleep 0.2
ip link set v1 netns $child || exit 125
ip addr add 192.0.2.1/24 dev v0 && ip link set v0 up
nsenter -n -t $child sh -c 'ip link set lo up && ip addr add 192.0.2.2/24 dev v1 && ip link set v1 up' || exit 125
tc qdisc add dev v0 root tbf rate 4mbit burst 32kbit latency 400ms || exit 125
q=$1; d=$2
nsenter -n -t $child "$q" net-link --seat 1 --port 47500 --peer 0.0.0.0:0 --key-out $d/k1 --peer-key $d/k0 --lan \
  --seconds 100 > $d/one.txt 2>&1 &
joiner=$!
"$q" net-link --seat 0 --port 47501 --peer 192.0.2.2:47500 --key-out $d/k0 --peer-key $d/k1 --lan \
  --send-bytes 4000000 --urgent 1000 --seconds 100 > $d/zero.txt 2>&1
host=$?
wait $joiner
joined=$?
kill $child
cat $d/zero.txt; echo ---; cat $d/one.txt
exit $((host + joined))
)sh";

TEST(TbfLine, AMessageThroughFourMegabits) {
    const std::string dir = testsupport::fresh_folder("tbf");
    testsupport::RunOptions options;
    options.timeout_seconds = 150;
    auto run = nettest::run_in_namespace(kScript, {testsupport::built_program("qdev"), dir}, options);
    if (!run.ran) GTEST_SKIP() << run.why;
    const std::string& out = run.result.output;
    ASSERT_EQ(run.result.exit_code, 0) << out;
    EXPECT_NE(out.find("the large message whole, 1000 of 1000 urgent ones in order"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(in ([0-9.]+) s: sent ([0-9]+) pieces, resent ([0-9]+))"))) << out;
    const double seconds = std::stod(m[1]), sent = std::stod(m[2]), resent = std::stod(m[3]);
    EXPECT_LE(resent, 0.05 * sent) << out;
    // 4 MB at 500,000 B/s is 8 s; the run adds its start and a last second for the acknowledgements.
    std::printf("tbf 4 Mbit/s: 4 MB and 1,000 urgent messages in %.1f s (%.0f %% of the line's rate over the run), "
                "%.0f pieces sent, %.0f resent\n",
                seconds, 100 * 4e6 / 500000 / seconds, sent, resent);
    EXPECT_LT(seconds, 4e6 / 500000 / 0.6) << out;
}

}  // namespace
