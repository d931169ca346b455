// SHA-1, MD5 and HMAC-SHA1 against python3's hashlib and hmac and against openssl dgst, over random
// messages of 0 to 300 bytes (every block boundary among them) and keys on both sides of 64 bytes.
#include "net/transport/digests.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Compares the digests with two outside tools and then checks the padding on its own. samples
// makes message and key pairs, which the first test writes to files; python and openssl read those
// files in the same order, and words cuts their output into a flat list. Results are matched
// purely by position in that list, so the file order and the number of words per file must stay in
// step with the index arithmetic. hex gives the lower-case form that the tools print.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& b) {
    std::string out;
    char two[3];
    for (std::uint8_t x : b) {
        std::snprintf(two, sizeof two, "%02x", x);
        out += two;
    }
    return out;
}

// The key matters to the HMAC alone; the plain digests use only the message.
struct Sample {
    std::vector<std::uint8_t> message, key;
};

std::vector<Sample> samples() {
    // The seed is fixed, so every run tests the same samples and a failure can be repeated.
    std::mt19937 rng(20261231);
    std::vector<Sample> out;
    // Every length around the padding's edges, then random ones.
    std::vector<std::size_t> lengths{0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300};
    // Adds 40 lengths from 0 to 300 to the 12 above, 52 samples in all.
    for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 301);
    std::size_t k = 0;
    for (std::size_t n : lengths) {
        Sample s;
        for (std::size_t i = 0; i < n; ++i) s.message.push_back(static_cast<std::uint8_t>(rng()));
        const std::size_t key_lengths[] = {0, 16, 63, 64, 65, 100};
        for (std::size_t i = 0; i < key_lengths[k++ % 6]; ++i) s.key.push_back(static_cast<std::uint8_t>(rng()));
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(Digests, AgreeWithPythonAndOpenssl) {
    const auto all = samples();
    const std::string folder = testsupport::fresh_folder("digests");
    std::vector<std::string> files;
    for (std::size_t i = 0; i < all.size(); ++i) {
        files.push_back(folder + "m" + std::to_string(i));
        // Binary mode keeps the bytes as they are. The stream is a temporary that closes at the
        // end of the statement, so each file is complete before a program reads it.
        std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(all[i].message.data()),
                                                            static_cast<std::streamsize>(all[i].message.size()));
        std::ofstream(files.back() + ".key", std::ios::binary)
            .write(reinterpret_cast<const char*>(all[i].key.data()), static_cast<std::streamsize>(all[i].key.size()));
    }
    // Finds each key by adding .key to the message's name, as the loop above wrote it, and prints
    // three words per file: SHA-1, MD5, HMAC.
    std::ofstream(folder + "oracle.py") << "import sys, hashlib, hmac\n"
                                           "for f in sys.argv[1:]:\n"
                                           "    m = open(f, 'rb').read(); k = open(f + '.key', 'rb').read()\n"
                                           "    print(hashlib.sha1(m).hexdigest(), hashlib.md5(m).hexdigest(),\n"
                                           "          hmac.new(k, m, 'sha1').hexdigest())\n";
    std::vector<std::string> argv{"/usr/bin/python3", folder + "oracle.py"};
    argv.insert(argv.end(), files.begin(), files.end());
    auto py = testsupport::run_program(argv);
    ASSERT_EQ(py.exit_code, 0) << py.output;
    const auto said = words(py.output);
    // Guards the indexing below: sample 2, for example, owns words 6, 7 and 8.
    ASSERT_EQ(said.size(), 3 * all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& s = all[i];
        EXPECT_EQ(hex(net::stun::sha1(s.message)), said[3 * i]) << s.message.size() << " bytes";
        EXPECT_EQ(hex(net::stun::md5(s.message)), said[3 * i + 1]) << s.message.size() << " bytes";
        EXPECT_EQ(hex(net::stun::hmac_sha1(s.key, s.message)), said[3 * i + 2])
            << s.message.size() << " bytes, key " << s.key.size();
    }

    // openssl dgst prints "SHA1(file)= digest" for each file.
    for (const char* digest : {"-sha1", "-md5"}) {
        std::vector<std::string> ossl{"/usr/bin/openssl", "dgst", digest};
        ossl.insert(ossl.end(), files.begin(), files.end());
        auto r = testsupport::run_program(ossl);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const auto w = words(r.output);
        // Two words per file, the name part and the digest, which holds only while the folder's
        // path has no blanks. The digest of file 1 is word 3.
        ASSERT_EQ(w.size(), 2 * all.size()) << r.output;
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The second character tells the options apart: 's' in -sha1, 'm' in -md5.
            const std::string ours = digest[1] == 's' ? hex(net::stun::sha1(all[i].message)) : hex(net::stun::md5(all[i].message));
            EXPECT_EQ(ours, w[2 * i + 1]) << digest << " " << all[i].message.size() << " bytes";
        }
    }
}

TEST(Digests, PaddingReachesTheBlockEdge) {
    struct Case {
        std::size_t bytes, padded;
    };
    // Padding adds the byte 0x80, zeros and an 8-byte length, at least 9 bytes. 55 + 9 = 64 still
    // fits one block, 56 + 9 = 65 needs a second, and 120 + 9 = 129 a third.
    for (Case c : {Case{0, 64}, Case{55, 64}, Case{56, 128}, Case{63, 128}, Case{64, 128}, Case{120, 192}}) {
        std::vector<std::uint8_t> m(c.bytes, 0xAB);
        // SHA-1 stores the length with its high byte first, MD5 with its low byte first.
        for (bool big : {true, false}) {
            auto p = net::stun::pad_for_digest(m, big);
            ASSERT_EQ(p.size(), c.padded) << c.bytes;
            EXPECT_EQ(p[c.bytes], 0x80);
            // The length counts bits: 55 bytes are 440, or 0x01B8, so the big form ends in 01 B8
            // and the little one starts with B8 01.
            const std::uint64_t bits = c.bytes * 8;
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(p[c.padded - 8 + i], static_cast<std::uint8_t>(bits >> (big ? 56 - 8 * i : 8 * i))) << c.bytes;
            // All between the marker and the length must be zero: nothing for 55 bytes, positions
            // 57 to 119 for 56.
            for (std::size_t i = c.bytes + 1; i < c.padded - 8; ++i) ASSERT_EQ(p[i], 0) << c.bytes;
        }
    }
}

}  // namespace
