// A save's check over scratch boards of the synthetic set's translated program: every way a file
// is refused, which words the refusal takes, and what a file that loads hands on.
#include "saves/save_check.hpp"

#include "audio/audio_output.hpp"
#include "jit/loader.hpp"
#include "m3/state/state.hpp"
#include "run/tests/support/translated_set.hpp"
#include "saves/save_file.hpp"
#include "saves/save_writer.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The fingerprint given both to the saved job and to each check, so a file made with it counts as
// this program's own and one made with 1 comes back as another version's.
constexpr uint64_t kOurs = 0xABCD;

class SaveChecks : public testing::Test {
protected:
    // Runs once for the suite, since the ROM set and the saved state serve every test. The board
    // and its sound source end with this function; only the job with its finished state stays. The
    // frame number 777 goes into the state itself, which is how a file without a header can still
    // report it.
    static void SetUpTestSuite() {
        rom_ = testsupport::translated_synthetic_set("plain").release();
        recomp::Board board(*rom_, jit::function_rows(), jit::block_rows());
        board.timing().frames = 777;
        std::unique_ptr<audio::SoundSource> sound = audio::make_board_source(*rom_);
        // These two bytes end up just before the stream's closing tag, where the sound section
        // test looks for them.
        std::vector<uint8_t> queued = {0x10, 0x20};
        job_ = new saves::SaveJob(saves::take_save_state(
            board.context(), board.timing(), board.bus(),
            [&](m3::State& s) { audio::transfer_sound_section(s, *sound, queued); }, "", false, kOurs));
    }
    static void TearDownTestSuite() {
        delete rom_;
        delete job_;
    }
    void SetUp() override { dir_ = testsupport::fresh_folder("save-check"); }

    // The stream is a temporary, so the file is flushed and closed at the end of that statement,
    // before a caller can open the path.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The checksum is taken over whatever payload is passed in, so a shortened state still passes
    // it and is refused only when it is loaded.
    static std::vector<uint8_t> file_of(std::span<const uint8_t> payload, uint64_t fingerprint = kOurs,
                                        uint64_t version = 3) {
        auto h = saves::make_save_header(fingerprint, 777, saves::save_checksum(payload), {});
        // The version follows the eight letters of the magic, low byte first, so this one byte
        // sets any version below 256. The checksum covers only the payload and needs no update.
        h[8] = static_cast<uint8_t>(version);
        std::vector<uint8_t> out(h.begin(), h.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

    static m3::RomSet* rom_;
    static saves::SaveJob* job_;
    std::string dir_;
};
m3::RomSet* SaveChecks::rom_ = nullptr;
saves::SaveJob* SaveChecks::job_ = nullptr;

}  // namespace

TEST_F(SaveChecks, EveryRefusalHasItsWordsAndAGoodFileHandsItsPayloadOn) {
    const std::vector<uint8_t>& state = job_->state;
    std::vector<uint8_t> flipped = file_of(state);
    // The payload starts at byte 64, after the header. The bit is flipped after the checksum was
    // computed, so the two disagree.
    flipped[64 + state.size() / 2] ^= 1;
    const std::vector<uint8_t> cut(state.begin(), state.begin() + long(state.size() / 2));
    // A version 1 header is built by hand here: 8 bytes of magic, 8 of version, 8 zeros and the
    // frame in 8 bytes, low byte first, 32 in all. Its frame of 55 differs from the state's 777,
    // which shows that a header's frame goes before the one in the stream.
    std::vector<uint8_t> v1 = {'Q', 'R', 'D', 'S', 'T', 'A', 'T', 'E', 1, 0, 0, 0, 0, 0, 0, 0};
    v1.resize(24);
    for (int i = 0; i < 8; ++i) v1.push_back(static_cast<uint8_t>(uint64_t(55) >> (8 * i)));
    v1.insert(v1.end(), state.begin(), state.end());
    fs::create_directory(dir_ + "folder.state");

    struct Case {
        const char* name;
        std::string path;
        // Empty for a file that loads. The version flag and the frame are compared only then, so
        // their values in the refused rows have no effect.
        std::string_view error;
        bool other_version;
        std::optional<uint64_t> frame;
        std::string log;  // what the check prints
    };
    const Case cases[] = {
        {"ours", put("ours.state", file_of(state)), "", false, 777, ""},
        {"another fingerprint", put("other.state", file_of(state, 1)), "", true, 777, ""},
        {"version 1", put("v1.state", v1), "", true, 55, ""},
        {"no header", put("bare.state", state), "", true, 777, ""},
        {"a payload byte changed", put("flipped.state", flipped), saves::kFileDamaged, false, {}, ""},
        {"a newer header", put("newer.state", file_of(state, kOurs, 4)), saves::kFromNewer, false, {}, ""},
        {"cut short with its checksum", put("cut.state", file_of(cut)), saves::kDoesntLoad, false, {}, "doesn't load: save state: "},
        {"the header alone", put("empty.state", file_of({})), saves::kCantRead, false, {}, ""},
        {"missing", dir_ + "none.state", saves::kCantRead, false, {}, ""},
        {"a folder", dir_ + "folder.state", saves::kCantRead, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        saves::CheckedState r =
            saves::check_save_file(c.path, *rom_, {}, kOurs, [&](const std::string& line) { printed += line; });
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.path, c.path);
        // A refusal whose words say enough must print nothing; only a state that fails to load
        // adds a line with the loader's reason.
        if (c.log.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed.rfind("quarrend: " + c.path + " " + c.log, 0), 0u) << printed;
        }
        if (!c.error.empty()) {
            // A refused file must not hand on any part of its bytes, even when the damage was
            // found after they were read.
            EXPECT_TRUE(r.payload.empty());
            continue;
        }
        EXPECT_EQ(r.other_version, c.other_version);
        EXPECT_EQ(r.frame, c.frame);
        // The payload is the bare state whichever header came before it, so all four kinds of good
        // file must give the same bytes.
        EXPECT_TRUE(r.payload == state);
    }
}

// The scratch boards read the sound section the running game wrote; a stream whose sound section
// is cut is refused like any other.
TEST_F(SaveChecks, TheSoundSectionIsReadToItsEnd) {
    // A copy, because the job's state is shared by the suite's tests.
    std::vector<uint8_t> cut = job_->state;
    // The stream ends with the queued bytes' blob (2 bytes) and the closing tag ("end" and zero).
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(cut.data() + cut.size() - 4)), "end");
    EXPECT_EQ(cut[cut.size() - 6], 0x10);
    cut.erase(cut.end() - 5);  // one queued byte less: the rest no longer lines up
    std::string printed;
    // The checksum is made from the shortened stream, so it matches and the refusal has to come
    // from reading the sound section.
    saves::CheckedState r =
        saves::check_save_file(put("short-sound.state", file_of(cut)), *rom_, {}, kOurs, [&](const std::string& l) { printed += l; });
    EXPECT_EQ(r.error, saves::kDoesntLoad);
    EXPECT_NE(printed.find("doesn't load: save state: "), std::string::npos) << printed;
}
