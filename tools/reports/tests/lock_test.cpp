// Locked files against an opener written apart from the program (lock_open.py: python3's X25519,
// ChaCha20-Poly1305 and BLAKE2b, HChaCha20 checked on its draft's vector).
#include "tools/reports/lock.hpp"

#include "report_files.hpp"

#include <gtest/gtest.h>

using namespace reports_test;
using tools::report::lock_bytes;

// Each text is locked once and opened twice, by the Python script and by unlock_bytes, so a
// mistake shared by the program's own two halves would still show.
TEST(LockedFiles, OpenWithTheOutsideOpener) {
    TestKey key;
    const std::string folder = testsupport::fresh_folder("lock");
    // The empty text checks that a file of nothing but its head opens, the zero bytes that lengths
    // are not taken from a terminator, and the last text that the end of a long one survives.
    const std::string texts[] = {"", "a", std::string(1000, '\0'), std::string(70000, 'x') + "end"};
    int i = 0;
    for (const std::string& plain : texts) {
        const std::string locked = lock_bytes(plain, key.public_key);
        // The head is 8 bytes of magic, 32 of ephemeral key, 24 of nonce and 16 of tag, 80
        // together; the text keeps its length, so "a" gives 81 bytes.
        ASSERT_EQ(locked.size(), plain.size() + 80);
        EXPECT_EQ(locked.substr(0, 8), "QRDLOCK1");
        const std::string path = folder + std::to_string(i++) + ".locked";
        write_file(path, locked);
        bool ok = false;
        const std::string opened = key.open_with_python(path, ok);
        ASSERT_TRUE(ok) << opened;
        EXPECT_EQ(opened, plain);
        // And with our own opener, as qdev unlock uses it.
        std::string again, error;
        ASSERT_TRUE(tools::report::unlock_bytes(locked, key.secret, again, error)) << error;
        EXPECT_EQ(again, plain);
    }
}

TEST(LockedFiles, AnyChangedByteFailsTheTag) {
    TestKey key;
    const std::string folder = testsupport::fresh_folder("lock-changed");
    const std::string locked = lock_bytes("the game's inputs", key.public_key);
    // The head's every part (the magic's last byte, the ephemeral key, the nonce, the tag) and the text.
    for (size_t at : {size_t(7), size_t(8), size_t(39), size_t(40), size_t(63), size_t(64), size_t(79), size_t(80),
                      locked.size() - 1}) {
        std::string changed = locked;
        // Flipping one bit makes sure that the byte differs from what it was, whatever the random
        // key, nonce or tag held.
        changed[at] ^= 0x01;
        const std::string path = folder + std::to_string(at) + ".locked";
        write_file(path, changed);
        // Starts as true, so the check passes only if the opener itself reports the failure.
        bool ok = true;
        key.open_with_python(path, ok);
        EXPECT_FALSE(ok) << "byte " << at;
        std::string plain, error;
        EXPECT_FALSE(tools::report::unlock_bytes(changed, key.secret, plain, error)) << "byte " << at;
    }
    std::array<uint8_t, 32> other{};
    tools::report::PublicKey other_public{};
    // The file is unchanged this time, so only the wrong secret key can make it fail.
    tools::report::new_key_pair(other, other_public);
    std::string plain, error;
    EXPECT_FALSE(tools::report::unlock_bytes(locked, other, plain, error));
}

TEST(LockedFiles, TwoSealingsDifferInTheirWholeHead) {
    TestKey key;
    const std::string a = lock_bytes("same", key.public_key), b = lock_bytes("same", key.public_key);
    EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
    // Nine pieces of 8 bytes cover the ephemeral key, the nonce and the tag. Comparing the head as
    // a whole would miss a part that stays fixed, such as a nonce repeated under a new key. Two
    // random pieces match by chance about once in 2^64.
    for (size_t i = 8; i < 80; i += 8) EXPECT_NE(a.substr(i, 8), b.substr(i, 8)) << "bytes from " << i;
    EXPECT_NE(a.substr(80), b.substr(80));
}

TEST(LockedFiles, KeyText) {
    // Lowercase digits in the first half and uppercase in the second, so both are read; byte 16 is
    // the first of the second half.
    const std::string hex = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    const auto key = tools::report::parse_key_hex(hex);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[31], 0x00);
    EXPECT_EQ((*key)[16], 0xFF);
    // The last two have the full 64 characters, with a "g" or a space in place of a digit, so a
    // check of the length alone would let them through.
    const std::string bad[] = {"", "00", hex + "0", "g0112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100",
                         "0011223344556677 899aabbccddeeffFFEEDDCCBBAA99887766554433221100"};
    for (const std::string& b : bad) EXPECT_FALSE(tools::report::parse_key_hex(b)) << b;
}

TEST(LockedFiles, KeySources) {
    // The environment variable wins over the setting, and the setting over the build's key, so
    // both are cleared before the build's can be read.
    unsetenv("QUARREND_TEST_REPORT_KEY");
    tools::report::set_report_key_setting("");
    const std::string build_key = tools::report::report_key_source().text;  // the build's, empty by default
    tools::report::set_report_key_setting(std::string(64, 'a'));
    EXPECT_EQ(tools::report::report_key_source().text, std::string(64, 'a'));
    EXPECT_STREQ(tools::report::report_key_source().from, "settings.ini");
    setenv("QUARREND_TEST_REPORT_KEY", std::string(64, 'b').c_str(), 1);
    EXPECT_EQ(tools::report::report_key_source().text, std::string(64, 'b'));
    // A malformed key in force is no key: nothing is sealed.
    setenv("QUARREND_TEST_REPORT_KEY", "not a key", 1);
    // The setting still holds 64 valid digits here, so this also shows that a malformed variable
    // does not fall back to it.
    EXPECT_FALSE(tools::report::report_sealing_key());
    // The variable and the setting last as long as the process, and later tests in it would
    // otherwise see them.
    unsetenv("QUARREND_TEST_REPORT_KEY");
    tools::report::set_report_key_setting("");
    EXPECT_EQ(tools::report::report_key_source().text, build_key);
}
