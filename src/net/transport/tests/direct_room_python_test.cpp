// A joiner written in python3 with python3-cryptography, from the datagram layout alone: it joins
// with a key pair of its own, opens the host's sealed welcome, says it is ready, then plays a
// stranger (another seat's byte under its keys) and a replayer (a counter used before); only its
// honest datagrams count, and its leave frees the seat.
#include "net/transport/direct_room.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

constexpr std::uint64_t kBuild = 0x1234;

const char* kJoiner = R"(
import socket, struct, sys, time
from hashlib import blake2b
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
port, host_pk, build = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
raw = serialization.Encoding.Raw
secret = X25519PrivateKey.generate()
pk = secret.public_key().public_bytes(raw, serialization.PublicFormat.Raw)
q = secret.exchange(X25519PublicKey.from_public_bytes(host_pk))
client, server = sorted([pk, host_pk])
h = blake2b(q + client + server, digest_size=64).digest()
to_client, to_server = h[:32], h[32:]
send_key, receive_key = (to_server, to_client) if pk == client else (to_client, to_server)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(3)
host = ("127.0.0.1", port)
s.sendto(b"QD\x01" + struct.pack("<QB", build, 1) + b"\x02Py" + b"\x00" + pk, host)
while True:
    d, _ = s.recvfrom(2048)
    if d[:3] == b"QD\x02":
        break
room_id, seat, key = d[3:11], d[11], d[12:44]
assert key == host_pk
count = ChaCha20Poly1305(receive_key).decrypt(bytes(4) + d[44:52], d[52:], d[:44])
print("welcome", seat, count[0])
def sealed(kind, seat_byte, counter, body):
    clear = b"QD" + bytes([kind]) + room_id + bytes([seat_byte])
    c = counter.to_bytes(8, "little")
    return clear + c + ChaCha20Poly1305(send_key).encrypt(bytes(4) + c, body, clear)
for n in (1, 2, 3):
    s.sendto(sealed(5, seat, n, b"\x01"), host)
time.sleep(0.5)
s.sendto(sealed(12, 1, 1 << 40, b""), host)  # the other joiner's seat byte, under our keys
s.sendto(sealed(12, seat, 2, b""), host)  # a counter already used
print("strayed", flush=True)
time.sleep(0.5)
s.sendto(sealed(12, seat, 5, b""), host)
print("left", flush=True)
)";

std::string hex(std::span<const std::uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto v : b) s += {digits[v >> 4], digits[v & 15]};
    return s;
}

// Waits for a condition; the bound only guards against a hang, so a busy machine never fails it.
template <typename Condition>
void wait_for(Condition done) {
    const auto hang_bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < hang_bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(DirectRoomPython, AJoinerOfAnotherMakeCountsOnlyWhenHonest) {
    std::vector<std::string> lines;
    std::mutex lock;
    net::DirectRoom host(kBuild, [&](const std::string& l) { std::lock_guard<std::mutex> g(lock); lines.push_back(l); });
    ASSERT_TRUE(host.host("Ana", 3, 0));
    net::DirectRoom ben(kBuild, nullptr);
    ASSERT_TRUE(ben.join(net::Address{0x7F000001u, host.port(), false}, "Ben"));
    wait_for([&] { return ben.view().our_seat != 255; });
    ASSERT_EQ(ben.view().our_seat, 1);

    const std::string folder = testsupport::fresh_folder("direct-python");
    std::ofstream(folder + "joiner.py") << kJoiner;
    bool checked_ready = false;
    testsupport::RunOptions options;
    options.timeout_seconds = 60;  // a hang bound
    // Between its ready and its leave: seated and ready.
    options.watch = [&](const std::string& output, int) {
        if (checked_ready || output.find("strayed") == std::string::npos) return;
        checked_ready = true;
        const auto v = host.view();
        EXPECT_TRUE(v.seats[2].taken);
        EXPECT_TRUE(v.seats[2].ready);
        EXPECT_EQ(v.seats[2].name, "Py");
    };
    auto r = testsupport::run_program({"/usr/bin/python3", folder + "joiner.py", std::to_string(host.port()),
                                       hex(host.public_key()), std::to_string(kBuild)},
                                      options);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("welcome 2 3\n"), std::string::npos) << r.output;
    EXPECT_TRUE(checked_ready);
    // The stray and the replay: counted, acted on never (Ben keeps his seat).
    wait_for([&] { return !host.view().seats[2].taken; });
    EXPECT_FALSE(host.view().seats[2].taken);
    EXPECT_TRUE(host.view().seats[1].taken);
    EXPECT_EQ(host.refused().bad_seal, 1u);
    EXPECT_EQ(host.refused().replayed, 1u);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "direct: Py joined, seat 3"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "direct: Py left the room"), lines.end());
}

}  // namespace
