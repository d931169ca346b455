// The release signature against RFC 8032's reference EdDSA in python3 with BLAKE2b-512 (the oracle
// proves itself on the RFC's Ed25519 vectors first): its signatures pass, ours pass it, and every
// change to the archive, the name, the signature or the key fails.
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include "update_test_files.hpp"

using namespace net::install;
using updatetest::python;

namespace {

// One sentence covers a renamed archive, another key, a changed signature, a changed archive and a
// name that is too long, so a test that expects it can't tell which rule refused. Each such check
// must therefore change one thing only.
const std::string kWrong = "the download's signature is wrong (not the project's)";
const std::string kSeed = "8c1b6f0e2d4a39587766554433221100ffeeddccbbaa99887766554433221100";

// The key is the first 64 characters of the oracle's output, 32 bytes as hex; what follows, such
// as a line feed, is cut off. EXPECT is used because gtest's ASSERT macros can't stand in a
// function that returns a value.
std::string oracle_public(const std::string& seed) {
    auto r = python("eddsa_oracle.py", {"public", seed});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output.substr(0, 64);
}

class Signature : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no result is ever judged by an
    // oracle that failed its own vectors.
    void SetUp() override {
        auto self = python("eddsa_oracle.py", {"selftest"});
        ASSERT_EQ(self.output, "good\n") << "the oracle fails RFC 8032's vectors";
        folder = updatetest::fresh("signature");
        archive = folder / "quarrend-0.2.1-linux-x64.tar.gz";
        updatetest::write_file(archive, std::string(200000, 'q') + "tail");
        sig = folder / "archive.sig";
        // The name is signed apart from the path: the oracle gets the bare file name, and a check
        // passes only when it is given the same name.
        auto r = python("eddsa_oracle.py", {"sign", kSeed, archive.filename().string(), archive.string(), sig.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        key = oracle_public(kSeed);
    }
    // The archive and signature paths stay fixed. Tests vary the name and key through the
    // arguments, and the contents by rewriting the two files in place.
    std::string check(const std::string& name, const std::string& key_text) const {
        return check_signature(archive, name, sig, key_text);
    }
    std::filesystem::path folder, archive, sig;
    std::string key;
};

}  // namespace

TEST_F(Signature, TheOraclesSignaturePassesAndOursPassesTheOracle) {
    EXPECT_EQ(check(archive.filename().string(), key), "");
    const auto seed = key_from_hex(kSeed);
    ASSERT_TRUE(seed);
    const auto ours = public_key_of(*seed);
    EXPECT_EQ(hex_of(ours.data(), 32), key);

    const auto other = folder / "other.tar.gz";
    updatetest::write_file(other, "");  // an empty archive hashes as zero bytes
    const auto hash = hash_archive(other);
    ASSERT_TRUE(hash);
    // The message is built from the name and the hash, so one signature covers both.
    const auto signature = sign_message(*seed, signed_message("other.tar.gz", *hash));
    // The signature is 64 raw bytes and may hold zeros, so the string is made with its length;
    // from the pointer alone it would end at the first zero.
    updatetest::write_file(folder / "other.sig", std::string(reinterpret_cast<const char*>(signature.data()), 64));
    auto r = python("eddsa_oracle.py", {"check", key, "other.tar.gz", other.string(), (folder / "other.sig").string()});
    EXPECT_EQ(r.output, "good\n");
    EXPECT_EQ(check_signature(other, "other.tar.gz", folder / "other.sig", key), "");
}

TEST_F(Signature, AnyChangeFails) {
    const std::string name = archive.filename().string();
    const std::string good_sig = updatetest::read_file(sig);
    EXPECT_EQ(check("quarrend-0.2.2-linux-x64.tar.gz", key), kWrong);  // renamed

    std::string other_key = key;
    // The digit always changes: 0 becomes 1 and any other becomes 0. The result may not be a point
    // on the curve at all, so any error is accepted here, not just kWrong.
    other_key[10] = other_key[10] == '0' ? '1' : '0';
    EXPECT_NE(check(name, other_key), "");
    // This key is well formed but belongs to another seed, so it is the signature that doesn't
    // fit.
    EXPECT_EQ(check(name, oracle_public(std::string(64, '7'))), kWrong);

    // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S. Each round starts again from the
    // good signature, so one bit differs at a time.
    for (int byte : {0, 31, 32, 63}) {
        std::string changed = good_sig;
        changed[std::size_t(byte)] ^= 0x04;
        updatetest::write_file(sig, changed);
        EXPECT_EQ(check(name, key), kWrong) << "byte " << byte;
    }

    // S + L: the same point equation holds, so only the range check refuses it.
    std::string bigger = good_sig;
    // L, the order of Ed25519's base point, lowest byte first as S is stored. The last byte, 0x10,
    // stands for 2^252.
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Adding by hand, byte by byte: 0xff + 0xed gives 0x1ec, so 0xec is stored and 1 is
        // carried. The cast keeps bytes above 0x7f from turning negative where char is signed.
        const unsigned sum = static_cast<unsigned char>(bigger[32 + i]) + order[i] + carry;
        bigger[32 + i] = char(sum & 0xff);
        carry = sum >> 8;
    }
    // A good S is below L, so S + L is below 2L, which is little more than 2^253, and fits the 32
    // bytes.
    ASSERT_EQ(carry, 0u);
    updatetest::write_file(sig, bigger);
    EXPECT_EQ(check(name, key), kWrong);

    // The good signature goes back first, so that the flipped bit in the archive is the only thing
    // wrong.
    updatetest::write_file(sig, good_sig);
    std::string content = updatetest::read_file(archive);
    content[123456] ^= 1;
    updatetest::write_file(archive, content);
    EXPECT_EQ(check(name, key), kWrong);
}

TEST_F(Signature, KeySignatureFileAndNameRules) {
    const std::string name = archive.filename().string();
    std::string upper = key;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check(name, upper), "");

    const std::string no_key = "this build has no key to check downloads with";
    std::filesystem::remove(sig);  // the key is looked at before the signature
    // One digit short, one too many, a letter that isn't hex in the last place, and no key at all.
    for (const std::string& bad : {key.substr(0, 63), key + "0", key.substr(0, 63) + "g", std::string()})
        EXPECT_EQ(check(name, bad), no_key) << bad;

    const std::string missing = "the download's signature is missing";
    EXPECT_EQ(check(name, key), missing);
    // A signature file of any of these sizes is reported just like an absent one; 63 and 65 sit at
    // each side of the 64 bytes it must have.
    for (std::size_t size : {0u, 63u, 65u, 128u}) {
        updatetest::write_file(sig, std::string(size, 'a'));
        EXPECT_EQ(check(name, key), missing) << size;
    }

    // The oracle signs both names properly, so only the checker's limit of 200 bytes tells them
    // apart. The file on disk keeps its short name, since the name is a separate argument.
    for (std::size_t length : {200u, 201u}) {
        const std::string long_name(length, 'n');
        auto r = python("eddsa_oracle.py", {"sign", kSeed, long_name, archive.string(), sig.string()});
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(check(long_name, key), length == 200 ? "" : kWrong) << length;
    }
    // The loop left a 64-byte signature behind and the key is good, so only the archive is
    // missing.
    EXPECT_EQ(check_signature(folder / "absent", "absent", sig, key), "the download can't be read");
}
