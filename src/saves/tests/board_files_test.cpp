// The boards' memory files: their exact sizes, the EEPROM's byte order in the file, writing whole
// or leaving the old file, and the arcade settings written into the EEPROM's settings block.
#include "saves/board_files.hpp"

#include "m3/devices/eeprom.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector, so comparing with expected bytes fails rather
// than throws.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The i / 256 term makes neighbouring 256-byte pages differ: byte 0 is 0 but byte 256 is 1792 + 1,
// which is 1 in eight bits. A page read from the wrong place would show.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

// Copies the two bytes as they lie, so the value is right only when the image is in host order.
uint16_t word_of(const std::vector<uint8_t>& host, size_t k) {
    uint16_t w;
    std::memcpy(&w, host.data() + 2 * k, 2);
    return w;
}

}  // namespace

TEST(BoardFiles, OnlyFilesOfTheirExactSizeAreRead) {
    const std::string data = testsupport::fresh_folder("board-files");
    fs::create_directories(data + "nvram");
    struct Case {
        size_t eeprom, backup;
        bool eeprom_read, backup_read;
    };
    // The right sizes are 64 words of two bytes and 128 KiB. One byte less, one byte more and an
    // empty file must each be refused, not padded or cut.
    const Case cases[] = {{128, 131072, true, true}, {127, 131071, false, false}, {129, 131073, false, false},
                          {0, 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eeprom);
        spill(data + "nvram/board1.eeprom", counting(c.eeprom));
        spill(data + "nvram/board1.backup", counting(c.backup));
        const saves::BoardMemory m = saves::read_board_files(data, 1);
        EXPECT_EQ(m.eeprom.size(), c.eeprom_read ? 128u : 0u);
        EXPECT_EQ(m.backup.size(), c.backup_read ? 131072u : 0u);
        if (c.eeprom_read) {
            // High byte first in the file, host order in memory.
            EXPECT_EQ(word_of(m.eeprom, 0), 0x0007);
            // Word 5 is bytes 10 and 11 of the pattern, 10 * 7 = 70 and 11 * 7 = 77, with the 70
            // as the high byte.
            EXPECT_EQ(word_of(m.eeprom, 5), (70 << 8) | 77);
        }
        if (c.backup_read) EXPECT_TRUE(m.backup == counting(131072));
    }
    // The last case left a file of no bytes, so it is removed to try a missing one as well.
    fs::remove(data + "nvram/board1.eeprom");
    EXPECT_TRUE(saves::read_board_files(data, 1).eeprom.empty());
}

TEST(BoardFiles, WritingRoundTripsAndAnEmptyImageLeavesTheOldFile) {
    // The data folder under the fresh one doesn't exist yet, so the first write has to create the
    // whole path.
    const std::string data = testsupport::fresh_folder("board-files") + "data/";
    saves::BoardMemory m;
    m.eeprom.resize(128);
    for (size_t k = 0; k < 64; ++k) {
        // The low byte is always 0x22 above the high one and never carries (word 63 is 0x5173), so
        // swapped bytes show in each word.
        const uint16_t w = static_cast<uint16_t>(0x1234 + 0x0101 * k);
        std::memcpy(m.eeprom.data() + 2 * k, &w, 2);
    }
    m.backup = counting(131072);
    saves::write_board_files(data, 2, m);  // makes the folder
    const std::vector<uint8_t> file = slurp(data + "nvram/board2.eeprom");
    ASSERT_EQ(file.size(), 128u);
    EXPECT_EQ(file[0], 0x12);
    EXPECT_EQ(file[1], 0x34);
    const saves::BoardMemory back = saves::read_board_files(data, 2);
    EXPECT_TRUE(back.eeprom == m.eeprom);
    EXPECT_TRUE(back.backup == m.backup);

    // Both images are empty here; the EEPROM file must still hold the bytes read before.
    saves::write_board_files(data, 2, saves::BoardMemory{});
    EXPECT_TRUE(slurp(data + "nvram/board2.eeprom") == file);

    // A file-size limit in a child: the write is refused and said; the old files stay whole.
    pid_t pid = fork();
    if (pid == 0) {
        // Passing the limit raises SIGXFSZ, which by default kills the process. Ignored, the write
        // fails with an error instead, and the code under test can report it.
        signal(SIGXFSZ, SIG_IGN);
        // 1000 bytes let the 128-byte EEPROM file through and stop the 131072-byte backup. The
        // limit is set in the child because it would hold for the rest of the test process too.
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string said;
        saves::BoardMemory other = m;
        // A fill unlike the old contents, so that even a partly overwritten backup would differ in
        // the parent's comparison.
        other.backup.assign(131072, 0x55);
        saves::write_board_files(data, 2, other, [&](const std::string& line) { said += line; });
        // Leaves at once, without running the exit handlers or flushing the buffers inherited from
        // the parent. The exit code carries the result, since a failed expectation in the child
        // wouldn't reach the parent's report.
        _exit(said.find("board2.backup can't be written: ") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(slurp(data + "nvram/board2.backup") == m.backup);
    size_t files = 0;
    // Just the EEPROM and backup files may be left; a temporary of the refused write would make
    // three.
    for (const auto& e : fs::directory_iterator(data + "nvram")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "no temporary left";
}

TEST(ArcadeSettings, IntoAValidBlockWithBothCopiesAndItsCrc) {
    std::array<uint16_t, 64> w;
    for (size_t i = 0; i < 64; ++i) w[i] = static_cast<uint16_t>(0x0A00 + i);
    w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741;
    w[11] = 0x0203;  // a coin setting of the game's own test menu
    // Words 35 to 63 are the second copy of words 6 to 34, each 29 further on.
    for (size_t i = 35; i < 64; ++i) w[i] = w[i - 29];
    // Computed after both copies are filled in, so that the block starts out valid.
    w[3] = m3::eeprom_settings_crc(w);

    struct Case {
        const char* name;
        saves::ArcadeSettings settings;
        uint16_t w11, w12, w16, w17;
    };
    // Each case starts from the block the one before left.
    const Case cases[] = {
        {"free play off keeps the game's coin setting", {2, true, 0, false}, 0x0203, 0x0A0C, 2, 0x0111},
        {"free play on", {4, false, 0x300, true}, 0x021B, 0x030C, 4, 0x0011},
        {"free play off after it", {0, false, 0x500, false}, 0x0201, 0x030C, 0, 0x0011},
    };
    // Traced by word: 16 takes the first setting whole, and 17 takes the second in its high byte
    // and keeps its low 0x11. Word 12 takes its high byte from the third only with free play on,
    // so 0x500 leaves 0x030C in the last case. Word 11 keeps 0x03 when free play was never on,
    // goes to 0x1B with it, and then to 0x01, not back to 0x03.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(saves::apply_arcade_settings(w, c.settings));
        EXPECT_EQ(w[11], c.w11);
        EXPECT_EQ(w[12], c.w12);
        EXPECT_EQ(w[16], c.w16);
        EXPECT_EQ(w[17], c.w17);
        // The changed words must appear in the second copy too: 11 in 40, 12 in 41, 16 in 45 and
        // 17 in 46.
        for (int k : {11, 12, 16, 17}) EXPECT_EQ(w[size_t(k + 29)], w[size_t(k)]) << k;
        EXPECT_TRUE(m3::eeprom_settings_valid(w));
    }

    // A fresh board (no signature) and a block whose CRC is wrong are left alone.
    std::array<uint16_t, 64> fresh;
    fresh.fill(0xFFFF);
    const auto before = fresh;
    EXPECT_FALSE(saves::apply_arcade_settings(fresh, {}));
    EXPECT_EQ(fresh, before);
    // One flipped bit in the stored CRC makes the block invalid while its settings words stay as
    // they were.
    w[3] ^= 1;
    const auto broken = w;
    EXPECT_FALSE(saves::apply_arcade_settings(w, {}));
    EXPECT_EQ(w, broken);
}
