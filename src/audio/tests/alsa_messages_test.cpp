// alsa-lib's own lines on a machine without a sound card: our one line on standard error, alsa's
// lines only in the detailed log. (A machine whose ALSA device opens has nothing to show here.)
#include "audio/alsa_messages.hpp"
#include "audio/audio_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/tests/audio_fakes.hpp"

namespace {

struct Opened {
    bool device = false;
    std::string out, err;
};

Opened open_default_output() {
    Opened o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto output = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(
                                               std::make_shared<audio_test::CounterSource::Seen>()),
                                           100, 100, {}, [] { return std::vector<std::string>(); });
    std::fflush(stdout);
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    o.device = o.err.find("no sound") == std::string::npos;
    return o;
}

TEST(AlsaMessages, GoToTheDetailedLogOnly) {
    audio_test::AudioDriver driver("alsa", {{"QUARREND_NET_DEBUG", ""}});
    unsetenv("QUARREND_NET_DEBUG");
    if (!driver.ok) GTEST_SKIP() << "no ALSA in SDL here";
    const Opened quiet = open_default_output();
    if (quiet.device) GTEST_SKIP() << "this machine's ALSA output opened";
    EXPECT_EQ(quiet.err.rfind("quarrend: no sound: ", 0), 0u) << quiet.err;
    EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;
    EXPECT_EQ(quiet.out.find("alsa"), std::string::npos) << quiet.out;

    setenv("QUARREND_NET_DEBUG", "1", 1);
    const Opened detailed = open_default_output();
    unsetenv("QUARREND_NET_DEBUG");
    EXPECT_EQ(detailed.err, quiet.err);
    EXPECT_EQ(detailed.out.rfind("alsa: ", 0), 0u) << detailed.out;
}

}  // namespace
