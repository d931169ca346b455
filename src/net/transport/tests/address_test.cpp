// Address texts, the private-range test, the two address lists (as tables, and in a namespace
// against what `ip -j addr` says) and the datagram reader.
#include "net/transport/address.hpp"
#include "net/transport/reader.hpp"
#include "net/transport/udp_socket.hpp"

#include "support/namespace.hpp"
#include "support/print.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Checks the address helpers first on fixed tables inside this process, then against a real
// network stack in a namespace. Each namespace test runs twice: the outer run finds itself
// outside, and rerun_with_links has a shell script make the links and start this same program
// filtered to that one test; the inner run then takes the other branch and does the checking. The
// outer run judges the inner one by its exit code and printed result. Expected addresses are
// written with ip, which puts the first octet in the top byte.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(Address, TextsAndParsing) {
    struct Case {
        const char* text;
        std::optional<net::Address> want;
    };
    // Ports run from 1 to 65535, so 0 and 65536 both fail. Leading blanks pass, but the address
    // must use up the whole text, which is why one trailing blank is enough to refuse it.
    const Case cases[] = {
        {"1.2.3.4:80", net::Address{ip(1, 2, 3, 4), 80, false}},
        {"255.255.255.255:65535", net::Address{0xFFFFFFFFu, 65535, false}},
        {" 1.2.3.4:+80", net::Address{ip(1, 2, 3, 4), 80, false}},  // %u's blanks and plus sign
        {"1.2.3.4:0", std::nullopt},
        {"1.2.3.4:65536", std::nullopt},
        {"256.1.1.1:80", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3.4:80 ", std::nullopt},
        {"1.2.3.4:80x", std::nullopt},
        {"", std::nullopt},
        {"a.b.c.d:1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(net::parse_address(c.text), c.want) << '"' << c.text << '"';

    EXPECT_EQ(net::to_string({ip(127, 0, 0, 1), 47326, false}), "127.0.0.1:47326");
    // The third field does not show in the text, so two addresses that differ only there print
    // alike.
    EXPECT_EQ(net::to_string({ip(127, 0, 0, 1), 47326, true}), "127.0.0.1:47326");
    EXPECT_EQ(net::to_string({0xFFFFFFFFu, 65535, false}), "255.255.255.255:65535");
    EXPECT_EQ(net::ip_to_string(ip(192, 0, 2, 255)), "192.0.2.255");
    for (const char* t : {"1.2.3.4:80", "0.0.0.0:1", "192.0.2.255:47327"}) EXPECT_EQ(net::to_string(*net::parse_address(t)), t);
    EXPECT_EQ(net::resolve_ipv4("127.0.0.1"), ip(127, 0, 0, 1));
    EXPECT_EQ(net::resolve_ipv4("no such name.invalid"), std::nullopt);
}

TEST(Address, PrivateRanges) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {ip(10, 0, 0, 1), true},      {ip(10, 255, 255, 255), true}, {ip(11, 0, 0, 1), false},
        {ip(127, 0, 0, 1), true},     {ip(172, 16, 0, 1), true},     {ip(172, 31, 255, 255), true},
        {ip(172, 15, 0, 1), false},   {ip(172, 32, 0, 1), false},    {ip(192, 168, 0, 1), true},
        {ip(192, 169, 0, 1), false},  {ip(169, 254, 3, 4), true},    {ip(169, 253, 3, 4), false},
        {ip(100, 64, 0, 1), false},   {ip(8, 8, 8, 8), false},
    };
    for (auto [a, want] : cases) EXPECT_EQ(net::is_private(a), want) << net::to_string({a, 1, false});
}

TEST(Address, ListsFromInterfaces) {
    using I = net::InterfaceAddress;
    // Holds the awkward entries: two addresses in one subnet, a /32, a /0, an interface that is
    // down and an exact repeat of 192.168.1.20.
    const std::vector<I> interfaces{
        {ip(127, 0, 0, 1), 8, true},     {ip(192, 168, 1, 20), 24, true}, {ip(192, 168, 1, 21), 24, true},
        {ip(198, 51, 100, 7), 32, true}, {ip(10, 9, 8, 7), 0, true},      {ip(203, 0, 113, 5), 24, false},
        {ip(192, 168, 1, 20), 24, true},
    };
    // The order of the interfaces is kept, the repeat appears once and the down interface is left
    // out.
    EXPECT_EQ(net::local_addresses_from(interfaces),
              (std::vector<std::uint32_t>{ip(127, 0, 0, 1), ip(192, 168, 1, 20), ip(192, 168, 1, 21), ip(198, 51, 100, 7),
                                          ip(10, 9, 8, 7)}));
    EXPECT_EQ(net::broadcast_addresses_from(47326, interfaces),
              (std::vector<net::Address>{{0xFFFFFFFFu, 47326, false},
                                         {ip(127, 255, 255, 255), 47326, false},
                                         {ip(192, 168, 1, 255), 47326, false},
                                         {ip(198, 51, 100, 7), 47326, false}}));
    // A failed query leaves the fixed entries.
    EXPECT_EQ(net::local_addresses_from(std::nullopt), std::vector<std::uint32_t>{ip(127, 0, 0, 1)});
    EXPECT_EQ(net::broadcast_addresses_from(5, std::nullopt).size(), 2u);
}

TEST(Reader, ReadsLittleEndianAndStaysFailed) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03};
    net::Reader r(bytes, 3);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_TRUE(r.ok());
    // Two bytes are wanted and one is left: the read gives 0 and the position stays at 2 instead
    // of moving part of the way.
    EXPECT_EQ(r.u16(), 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.pos(), 2u);
    EXPECT_EQ(r.u8(), 0);  // one byte remains, yet the reader has failed
    EXPECT_FALSE(r.ok());

    const std::uint8_t wide[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        std::uint64_t start;
        int width;
        std::uint64_t want;
        bool ok;
    };
    // The array has 15 bytes, so 8 from offset 7 end exactly at its end and 8 from offset 8 are
    // one too many. Offset 16 starts beyond the end, where an unsigned size minus start would wrap
    // to a huge count.
    const Case cases[] = {
        {0, 8, 0x0807060504030201ull, true}, {7, 8, 0x0F0E0D0C0B0A0908ull, true}, {8, 8, 0, false},
        {11, 4, 0x0F0E0D0Cull, true},        {12, 4, 0, false},                   {14, 1, 15, true},
        {15, 1, 0, false},                   {16, 1, 0, false},
    };
    for (const Case& c : cases) {
        net::Reader w(wide, sizeof wide, c.start);
        std::uint64_t got = c.width == 8 ? w.u64() : c.width == 4 ? w.u32() : w.u8();
        EXPECT_EQ(got, c.want) << c.start << "+" << c.width;
        EXPECT_EQ(w.ok(), c.ok) << c.start << "+" << c.width;
    }
    net::Reader t(wide, sizeof wide);
    EXPECT_EQ(t.take(15).size(), 15u);
    // Taking nothing at the very end succeeds. An empty result therefore does not tell success
    // from failure; only ok() does, as the take(1) below shows.
    EXPECT_TRUE(t.take(0).empty());
    EXPECT_TRUE(t.ok());
    EXPECT_TRUE(t.take(1).empty());
    EXPECT_FALSE(t.ok());
}

// What `ip -j addr` says of the namespace's IPv4 addresses: "a.b.c.d prefix up" lines.
std::vector<net::InterfaceAddress> addresses_by_ip() {
    // An interface counts as up only with both flags: UP is the administrative state, LOWER_UP
    // means the link below has a carrier.
    const char* command =
        "ip -j addr | /usr/bin/python3 -c 'import json, sys\n"
        "for i in json.load(sys.stdin):\n"
        "    up = int(\"UP\" in i[\"flags\"] and \"LOWER_UP\" in i[\"flags\"])\n"
        "    for a in i.get(\"addr_info\", []):\n"
        "        if a[\"family\"] == \"inet\": print(a[\"local\"], a[\"prefixlen\"], up)'";
    // When popen fails the pointer is null, pclose is not called and the list comes back empty,
    // which the caller's size check then reports.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command, "r"), pclose);
    std::vector<net::InterfaceAddress> out;
    char text[64];
    int prefix, up;
    // 63 characters and the terminator fill the buffer exactly. The port 1 is added only because
    // parse_address refuses a text without one.
    while (p && std::fscanf(p.get(), "%63s %d %d", text, &prefix, &up) == 3)
        out.push_back({net::parse_address(std::string(text) + ":1")->ip, prefix, up != 0});
    return out;
}

void check_inside_the_namespace() {
    const auto listed = net::interface_addresses();
    ASSERT_TRUE(listed);
    const auto by_ip = addresses_by_ip();
    // Must stop the test on a mismatch, because the loop indexes both lists by the length of one.
    // Comparing by index also checks the order.
    ASSERT_EQ(listed->size(), by_ip.size());
    for (std::size_t i = 0; i < by_ip.size(); ++i) {
        EXPECT_EQ((*listed)[i].ip, by_ip[i].ip) << i;
        EXPECT_EQ((*listed)[i].prefix, by_ip[i].prefix) << i;
        EXPECT_EQ((*listed)[i].up, by_ip[i].up) << net::to_string({by_ip[i].ip, 1, false});
    }
    // In the system's order: 127.0.0.1 first, then the addresses of links that are up; the link
    // that is down gives nothing, the /32 gives itself as its broadcast.
    std::vector<std::uint32_t> local{ip(127, 0, 0, 1)};
    std::vector<net::Address> broadcast{{0xFFFFFFFFu, 47327, false}, {ip(127, 255, 255, 255), 47327, false}};
    for (const auto& a : by_ip) {
        if (!a.up || a.ip == ip(127, 0, 0, 1)) continue;
        local.push_back(a.ip);
        broadcast.push_back({a.prefix == 32 ? a.ip : a.ip | ((1u << (32 - a.prefix)) - 1), 47327, false});
    }
    // Pins the expected addresses by hand, so that the comparisons below cannot pass on a list
    // that ip reported short.
    EXPECT_EQ(std::set<std::uint32_t>(local.begin(), local.end()),
              (std::set<std::uint32_t>{ip(127, 0, 0, 1), ip(192, 0, 2, 1), ip(198, 51, 100, 7)}));
    EXPECT_EQ(net::local_addresses(), local);
    EXPECT_EQ(net::broadcast_addresses(47327), broadcast);
    EXPECT_EQ(broadcast.size(), 4u);

    // Without a default route the limited broadcast has nowhere to go; the subnet's and loopback's do.
    net::UdpSocket listener, sender;
    // Port 0 lets the system choose a free port, which is read back with port().
    ASSERT_TRUE(listener.open(0, true));
    ASSERT_TRUE(sender.open(0));
    const std::uint8_t byte = 7;
    EXPECT_FALSE(sender.send_to({0xFFFFFFFFu, listener.port(), false}, {&byte, 1}));
    EXPECT_EQ(sender.last_send_error(), ENETUNREACH);
    for (std::uint32_t to : {ip(127, 255, 255, 255), ip(192, 0, 2, 255)}) {
        EXPECT_TRUE(sender.send_to({to, listener.port(), false}, {&byte, 1})) << sender.last_send_error();
        EXPECT_TRUE(listener.wait(1000)) << net::to_string({to, listener.port(), false});
        // Takes the datagram out of the queue; left there, it would satisfy the next pass's wait
        // even if that pass's own datagram never came.
        EXPECT_TRUE(listener.receive());
    }
}

// Runs the test this program is in again inside a namespace whose links the script made: qa
// (192.0.2.1/24) and qb (198.51.100.7/32) up, then `more`.
void rerun_with_links(const std::string& more) {
    // The exec line is appended directly, so `more` must be empty or end in a newline. Since exec
    // replaces the shell, the script's exit code becomes that of the inner test run; "$1" is this
    // program's path, passed in below.
    const std::string script = std::string("ip link set lo up || exit 125\n"
                                           "ip link add qa type veth peer name qb || exit 125\n"
                                           "ip addr add 192.0.2.1/24 dev qa && ip link set qa up && ip link set qb up\n"
                                           "ip addr add 198.51.100.7/32 dev qb\n") +
                               more + "exec \"$1\" --gtest_filter=" +
                               ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\n";
    auto run = nettest::run_in_namespace(script, {nettest::this_program()});
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
    // The exit code alone is not enough: googletest also exits with 0 when the filter matches no
    // test or the test was skipped.
    EXPECT_NE(run.result.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.result.output;
}

TEST(Address, InANamespaceTheListsMatchTheSystems) {
    if (nettest::in_namespace()) return check_inside_the_namespace();
    // qc gets an address but is never set up, which supplies the down interface that the lists
    // must leave out.
    rerun_with_links("ip link add qc type veth peer name qd && ip addr add 203.0.113.5/24 dev qc\n");
}

// Kept on one 192.0.2.0/24 address: sockets bind to it, reach it and loopback, and nothing else;
// this PC's address and broadcast target are it and its /24's.
void check_kept_on_the_test_net() {
    // The refusal is tried before any address is accepted, so the 0 that follows shows it left
    // nothing set.
    EXPECT_FALSE(net::confine_to_test_net(ip(10, 0, 0, 1)));
    EXPECT_EQ(net::test_net_address(), 0u);
    ASSERT_TRUE(net::confine_to_test_net(ip(192, 0, 2, 1)));
    // Loopback and the limited broadcast, otherwise fixed entries, are gone from both lists once
    // an address is set.
    EXPECT_EQ(net::local_addresses(), std::vector<std::uint32_t>{ip(192, 0, 2, 1)});
    EXPECT_EQ(net::broadcast_addresses(47327), (std::vector<net::Address>{{ip(192, 0, 2, 255), 47327, false}}));
    net::UdpSocket a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    const std::uint8_t byte = 3;
    ASSERT_TRUE(a.send_to({ip(192, 0, 2, 1), b.port(), false}, {&byte, 1})) << a.last_send_error();
    ASSERT_TRUE(b.wait(1000));
    // The sockets were opened with a port only, yet the datagram's source is the test-net address.
    EXPECT_EQ(b.receive()->from, (net::Address{ip(192, 0, 2, 1), a.port(), false}));
    for (std::uint32_t to : {ip(198, 51, 100, 7), ip(10, 0, 0, 1), 0xFFFFFFFFu}) {
        EXPECT_FALSE(a.send_to({to, b.port(), false}, {&byte, 1})) << net::to_string({to, b.port(), false});
        EXPECT_EQ(a.last_send_error(), EPERM);
    }
}

// The confinement is set in the inner process and ends with it, so the other tests in this program
// are not affected.
TEST(Address, KeptOnATestNetAddressInANamespace) {
    if (nettest::in_namespace()) return check_kept_on_the_test_net();
    rerun_with_links("");
}

}  // namespace
