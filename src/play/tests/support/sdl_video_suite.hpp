// The main loop's test suites: SDL's video on its dummy driver for the suite's life.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

class SdlVideoSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
};

}  // namespace testsupport
