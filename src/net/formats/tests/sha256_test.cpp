// SHA-256 against FIPS 180-4's examples and against coreutils' sha256sum on random messages fed
// whole and in pieces.
#include "net/formats/sha256.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hashes b in one call. The 32 digest bytes become the text that the tests compare with published
// or sha256sum digests.
std::string digest_whole(const Bytes& b) {
    std::uint8_t d[32];
    net::sha256(b, d);
    return net::sha256_hex(d);
}

// Fed in pieces of the given sizes in turn.
std::string digest_in_pieces(const Bytes& b, std::vector<std::size_t> pieces) {
    // The lengths are taken round-robin, the last one cut to what is left: 150 bytes with {63, 1}
    // go in as 63, 1, 63, 1, 22. pieces must hold a non-zero length, or at would never advance. An
    // empty message skips the loop and tests finish straight after init.
    net::Sha256 s;
    s.init();
    std::size_t at = 0;
    for (std::size_t i = 0; at < b.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], b.size() - at);
        s.update(b.data() + at, n);
        at += n;
        if (i % 5 == 0) s.update(nullptr, 0);  // an empty piece changes nothing
    }
    std::uint8_t d[32];
    s.finish(d);
    return net::sha256_hex(d);
}

Bytes of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Sha256, FipsExamples) {
    struct Case {
        Bytes message;
        const char* digest;
    };
    // The 56-letter message is one where the padding spills over: 56 bytes, the 0x80 byte and the
    // 8-byte length make 65, so a second block is needed.
    const Case cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_whole(c.message), c.digest) << c.message.size();
        EXPECT_EQ(digest_in_pieces(c.message, {1}), c.digest) << c.message.size();
        // 63 + 1 leaves the block one byte short, then completes it exactly.
        EXPECT_EQ(digest_in_pieces(c.message, {63, 1}), c.digest) << c.message.size();
    }
}

TEST(Sha256, RandomMessagesAsSha256sumHashesThem) {
    const std::string folder = testsupport::fresh_folder("sha256");
    // A fixed seed gives the same messages on each run, so a failure can be repeated.
    std::mt19937 rng(256);
    std::vector<Bytes> messages;
    std::vector<std::string> argv = {"/usr/bin/sha256sum"};
    // Lengths 0 to 300 cross the padding's edges (55 to 56 bytes) and the block's (63 to 64)
    // several times over. The bytes are filled in below.
    for (std::size_t n = 0; n <= 300; ++n) messages.emplace_back(n);
    messages.emplace_back((1 << 20) + 17);  // many blocks, and pieces of 65536 that aren't the whole
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (auto& x : messages[i]) x = std::uint8_t(rng());
        const std::string path = folder + std::to_string(i);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // sha256sum reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(messages[i].data()), std::streamsize(messages[i].size()));
        argv.push_back(path);
    }
    const auto run = testsupport::run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::istringstream lines(run.output);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string want, name;
        // sha256sum prints a digest and a name per file in argument order, so line i belongs to
        // messages[i]; name is read only to step over it.
        ASSERT_TRUE(lines >> want >> name);
        const Bytes& m = messages[i];
        ASSERT_EQ(digest_whole(m), want) << m.size() << " bytes";
        ASSERT_EQ(digest_in_pieces(m, {1}), want) << m.size() << " bytes, one at a time";
        ASSERT_EQ(digest_in_pieces(m, {63, 1}), want) << m.size() << " bytes, 63 + 1";
        ASSERT_EQ(digest_in_pieces(m, {65536}), want) << m.size() << " bytes, 65536 at a time";
        // 7 bytes leave a partial block, 64 more complete it and leave 7 again, and 130 then
        // complete that one, fill another and leave 9.
        ASSERT_EQ(digest_in_pieces(m, {7, 64, 130}), want) << m.size() << " bytes, 7, 64, 130";
    }
}

}  // namespace
