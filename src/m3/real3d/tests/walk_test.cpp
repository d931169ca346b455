// The scene builder against the generated scenes: every viewport, model draw, polygon and vertex
// of each dump, built with each of the generator's settings, matches the generator's own walk.
#include <gtest/gtest.h>

#include "m3/real3d/scene_builder.hpp"
#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"

namespace m3 {
namespace {

using namespace m3::testing;

void expect_matches(const std::string& name) {
  const auto dir = scene_fixtures();
  LoadedDump d = load_dump(dir, name);
  const auto builds = read_expectations(dir / (name + ".expect"));
  ASSERT_FALSE(builds.empty());
  Real3dSceneBuilder builder;  // reused across the settings, as a picture producer keeps it
  Real3dScene scene;
  for (const ExpectedBuild& b : builds) {
    builder.set_extra_width(b.extra_width);
    builder.set_shift_node(b.shift_node);
    builder.set_shift_priority(b.shift_priority);
    builder.set_shift_pixels(b.shift_pixels);
    builder.build(*d.device, scene);
    for (const std::string& diff : differences(scene, b))
      ADD_FAILURE() << name << " with extra_width " << b.extra_width << ", shift " << b.shift_pixels << ": " << diff;
  }
}

TEST(SceneWalkGenerated, Cases) {
  expect_matches("cases");
}
TEST(SceneWalkGenerated, HeavyFromVrom) {
  expect_matches("heavy");
}
TEST(SceneWalkGenerated, HeavyFromPolygonRam) {
  expect_matches("heavy_ram");
}
TEST(SceneWalkGenerated, Picture) {
  expect_matches("picture");
}

}  // namespace
}  // namespace m3

namespace m3 {
namespace {

TEST(FrameDumpGenerated, ALoadedDumpIsWrittenBackByteForByte) {
  const auto dir = testing::scene_fixtures();
  for (const char* name : {"cases", "heavy"}) {
    testing::LoadedDump d = testing::load_dump(dir, name);
    EXPECT_TRUE(d.device->write_frame_dump(frame_dump_game_tag) ==
                testing::file_bytes(dir / (std::string(name) + ".dump")))
        << name;
  }
}

}  // namespace
}  // namespace m3
