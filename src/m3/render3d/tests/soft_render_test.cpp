// The software 3D frame job: the worker count, blank and empty scenes, the priority order, guest
// floats that are NaN or infinite, and the generated frame dumps drawn to their goldens at every
// worker count.
//
// A golden is the picture's 32-bit plane (alpha included), zstd-compressed, in tests/goldens/. A
// failing comparison leaves the plane drawn and the golden in build/render3d/ (both raw, 496 × 384
// little-endian words); a new golden is the drawn plane, looked at first as a PNG with
// qdev r3d-render, then compressed with zstd into tests/goldens/.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "m3/real3d/tests/scene_fixtures.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/soft_light.hpp"
#include "m3/render3d/tests/soft_scene.hpp"
#include "support/build_paths.hpp"

namespace m3 {
namespace {

namespace fs = std::filesystem;
using testing::add_polygon;
using testing::flat_polygon;
using testing::pixel;
using testing::screen_rect;

// A file that can't be opened gives an empty vector and no error, so a missing golden first shows
// in golden(), as a plane of the wrong size.
std::vector<uint8_t> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement. A
// failed write goes unreported.
void write_bytes(const fs::path& p, const void* data, size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

TEST(Software3dRender, WorkerCountFromTheRequestOrTheHardware) {
  struct Case {
    int32_t requested;
    uint32_t hardware;
    int32_t want;
  };
  // A request of 0 or less takes the hardware's count, held between 1 and 8: 16 gives 8 and an
  // unknown 0 gives 1. A positive request stands as it is, even above the hardware's count, as 12
  // on 4 does.
  const Case cases[] = {{0, 16, 8}, {0, 0, 1}, {0, 3, 3}, {-2, 5, 5}, {1, 16, 1}, {12, 4, 12}, {64, 0, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(Real3dRenderer::choose_workers(c.requested, c.hardware), c.want) << c.requested << " " << c.hardware;
    EXPECT_EQ(Real3dRenderer(c.requested, c.hardware).workers, c.want);
  }
}

struct Software3dFrame : ::testing::Test {
  std::unique_ptr<Real3d> device = testing::blank_device();
  Real3dRenderer r{1};
  Real3dScene::Viewport vp = testing::full_viewport();
  // The scene gets a copy of vp. Tests that replace the scene's viewports still place their
  // corners through the unchanged vp.
  Software3dFrame() { r.scene.viewports.push_back(vp); }
};

TEST_F(Software3dFrame, ABlankSceneIsOpaqueWhiteAndLeavesTheListsAlone) {
  add_polygon(r.scene, flat_polygon(1, 0, 0), screen_rect(vp, 0, 0, 100, 100, 10));
  r.draw_scene(*device);
  const size_t triangles = r.triangles.size();
  ASSERT_EQ(triangles, 2u);
  // The first draw has filled the lists with the rectangle's two triangles, so a blank frame that
  // cleared or rebuilt them would show in the sizes below.
  r.scene.blank = 1;
  r.draw_scene(*device);
  EXPECT_EQ(r.triangles.size(), triangles);
  EXPECT_EQ(r.group_starts.size(), 4u);
  for (uint32_t w : r.colour) ASSERT_EQ(w, 0xFFFFFFFFu);
}

TEST_F(Software3dFrame, AnEmptySceneIsTheBackgroundAlone) {
  // A fog fill that a scene without polygons keeps.
  r.scene.viewports[0].w32_b0 = 0.75f;
  r.scene.viewports[0].w35_abs = 1;
  r.scene.viewports[0].colour_r = 0.5f;
  r.scene.viewports[0].w37_b2 = 1;
  r.scene.keep_empty = 1;
  std::vector<uint32_t> background(Real3dRenderer::pixels, 0);
  fill_background(r.scene, background.data());
  // Alpha 0.75 × 255 = 191.25 gives BF and red 0.5 × 255 = 127.5 rounds to 80. Fixing the word
  // here keeps the comparison below from passing on two planes of zeros.
  ASSERT_EQ(background[0], 0xBF800000u);
  r.draw_scene(*device);
  EXPECT_EQ(r.colour, background);
  // And with no fill asked for, zeros.
  r.scene.keep_empty = 0;
  // The viewport still has its fog values; the one change is keep_empty. The last picture was
  // BF800000 throughout, so zeros also show that no old pixel survives.
  r.draw_scene(*device);
  EXPECT_EQ(r.colour, std::vector<uint32_t>(Real3dRenderer::pixels, 0));
}

TEST_F(Software3dFrame, APolygonOutOfPriorityOrderIsNotDrawn) {
  // add_polygon copies each viewport's priority into its polygon, so the list runs 3, then 2. Both
  // viewports have the same rectangle, which leaves the order as the reason the green one is
  // missing.
  r.scene.viewports = {testing::full_viewport(3), testing::full_viewport(2)};
  add_polygon(r.scene, flat_polygon(1, 0, 0), screen_rect(vp, 0, 0, 100, 100, 10));
  Real3dScene::Polygon late = flat_polygon(0, 1, 0);
  late.viewport = 1;
  add_polygon(r.scene, late, screen_rect(vp, 200, 0, 300, 100, 10));
  r.draw_scene(*device);
  EXPECT_EQ(pixel(r, 50, 50), 0xFFFF0000u);
  EXPECT_EQ(pixel(r, 250, 50), 0u);
  EXPECT_EQ(r.group_starts, (std::vector<uint64_t>{0, 0, 0, 0}));
}

TEST_F(Software3dFrame, GuestFloatsThatAreNaNOrInfiniteDrawWithoutUndefinedBehaviour) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 1e30 is finite but far outside an integer's range, so it tries the float-to-integer
  // conversions that a test for NaN and infinity alone would let through.
  const float odd[] = {nan, inf, -inf, 1e30f, -0.0f};
  for (float bad : odd) {
    r.scene.clear();
    Real3dScene::Viewport v = testing::full_viewport();
    for (float* f : {&v.dir_x, &v.w7_level, &v.w36_b1, &v.tint_r, &v.colour_g, &v.w35_abs, &v.w37_lo, &v.w36_b2,
                     &v.spot_x, &v.spot_w, &v.inv_w33, &v.spot_range_w31, &v.mask_a[0], &v.mask_b[1], &v.w32_b0,
                     &v.w37_b2})
      *f = bad;
    v.spot_on = 1;
    // The first viewport keeps a good rectangle, so that its bad light, fog and spot values can
    // reach pixels. The second gets a bad rectangle as well.
    r.scene.viewports = {v, v};
    r.scene.viewports[1].x = bad;
    r.scene.viewports[1].width = bad;
    r.scene.viewports[1].left = bad;
    r.scene.keep_empty = 1;
    for (int16_t vi : {0, 1}) {
      Real3dScene::Polygon p = flat_polygon(bad, 0.5f, 1, 0.5f);
      p.viewport = vi;
      p.not_h6_16 = 1;
      p.h0_7 = 1;
      p.h0_26 = bad;
      p.h6_11 = 1;
      p.h6_10 = 1;
      p.h6_31_not7 = 1;
      p.mip_bias = bad;
      p.texture_width = p.texture_height = 64;
      auto corners = screen_rect(vp, 10, 10, 200, 200, 5);
      // Three corners each carry one bad field: u, a normal and a position. The second rectangle
      // has sound corners, so pixels can still be shaded if this one is dropped.
      corners[1].u = bad;
      corners[2].nx = bad;
      corners[3].x = bad;
      add_polygon(r.scene, p, corners);
      add_polygon(r.scene, p, screen_rect(vp, 100, 100, 300, 300, 7));
    }
    for (bool whole : {false, true}) {
      r.whole_quads = whole;
      r.draw_scene(*device);
    }
  }
  // No picture is checked: reaching this line is the pass, and a sanitizer build is what would
  // report undefined behaviour on the way.
  SUCCEED();
}

// ---------------------------------------------------------------- the generated dumps

struct Dump {
  // The device is built on a pointer into vrom. Declared first, vrom is destroyed last, and moving
  // a Dump keeps the vector's buffer where it was.
  std::vector<uint8_t> vrom;
  std::unique_ptr<Real3d> device;
};

Dump load_dump(const std::string& name) {
  const fs::path dir = testing::scene_fixtures();
  Dump d;
  d.vrom = file_bytes(dir / (name + ".vrom"));
  d.device = std::make_unique<Real3d>(d.vrom.data(), d.vrom.size());
  std::string message;
  // ASSERT_TRUE needs a function returning void, so a failed read is reported here and the test
  // carries on with the device as it is.
  EXPECT_TRUE(d.device->read_frame_dump(file_bytes(dir / (name + ".dump")), frame_dump_game_tag, message))
      << message;
  return d;
}

std::vector<uint32_t> golden(const std::string& name) {
  const std::vector<uint8_t> packed =
      file_bytes(fs::path(testsupport::source_dir()) / "src/m3/render3d/tests/goldens" / (name + ".plane.zst"));
  std::vector<uint32_t> plane(Real3dRenderer::pixels);
  const size_t n = ZSTD_decompress(plane.data(), plane.size() * 4, packed.data(), packed.size());
  // A missing, damaged or wrongly sized golden becomes an empty plane; a good one unpacks to 496 ×
  // 384 × 4 = 761856 bytes.
  if (ZSTD_isError(n) || n != plane.size() * 4) plane.clear();
  return plane;
}

// The picture against its golden; on a difference both planes go to build/render3d/.
void expect_golden(const std::string& name, const std::string& what, const std::vector<uint32_t>& got) {
  const std::vector<uint32_t> want = golden(name);
  size_t differ = 0;
  // The loop stops at the shorter plane, so an empty golden counts 0 differences. That is why the
  // sizes are compared too before returning.
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) differ += got[i] != want[i];
  if (want.size() == got.size() && differ == 0) return;
  const fs::path out = fs::path(testsupport::binary_dir()) / "render3d";
  // The drawn plane's name includes what, so failures at several worker counts don't overwrite
  // each other. The failure is not fatal, and the remaining cases still run.
  write_bytes(out / (name + "." + what + ".plane"), got.data(), got.size() * 4);
  write_bytes(out / (name + ".golden.plane"), want.data(), want.size() * 4);
  ADD_FAILURE() << name << " (" << what << "): "
                << (want.empty() ? std::string("no golden") : std::to_string(differ) + " pixels differ")
                << "; planes left in " << out;
}

const char* const dumps[] = {"cases", "heavy", "heavy_ram", "picture"};

TEST(Software3dRender, GeneratedDumpsMatchTheirGoldensAtEveryWorkerCount) {
  for (const char* name : dumps) {
    const Dump d = load_dump(name);
    for (int32_t workers : {1, 2, 5, 8}) {
      // A fresh renderer each time: the builder's colour table base outlives a build.
      auto r = std::make_unique<Real3dRenderer>(workers);
      r->render(*d.device);
      expect_golden(name, std::to_string(workers) + "_workers", r->colour);
    }
  }
}

TEST(Software3dRender, GeneratedDumpsWithWholeQuadsMatchTheirGoldens) {
  for (const char* name : {"cases", "heavy", "picture"}) {
    const Dump d = load_dump(name);
    for (int32_t workers : {1, 5}) {
      auto r = std::make_unique<Real3dRenderer>(workers);
      r->whole_quads = true;
      r->render(*d.device);
      // Without a quad kept whole, this would only repeat the two-triangle path under another
      // golden's name.
      EXPECT_FALSE(r->quads.empty());
      expect_golden(std::string(name) + ".whole_quads", std::to_string(workers) + "_workers", r->colour);
    }
  }
}

TEST(Software3dRender, RepeatedFramesOnThePoolGiveTheSamePicture) {
  const Dump d = load_dump("heavy");
  auto r = std::make_unique<Real3dRenderer>(8);
  // One renderer draws all the frames, so anything left over from the frame before would show as a
  // difference from the golden that fresh renderers are held to.
  for (int k = 0; k < 3; ++k) {
    r->render(*d.device);
    expect_golden("heavy", "frame_" + std::to_string(k), r->colour);
  }
  // A changed count makes a new pool.
  r->workers = 3;
  r->render(*d.device);
  expect_golden("heavy", "after_3_workers", r->colour);
}

TEST(Software3dRender, WholeQuadsChangeNothingWhereEveryQuadIsFlat) {
  for (const char* name : dumps) {
    const Dump d = load_dump(name);
    auto r = std::make_unique<Real3dRenderer>(4);
    r->whole_quads = true;
    // Make every quad flat: the fourth corner's attributes follow from the other three, as a
    // parallelogram's texture coordinates do.
    r->builder.build(*d.device, r->scene);
    // A copy, because both draws below must start from the same flattened scene.
    auto flat_scene = r->scene;
    for (const auto& p : flat_scene.polygons) {
      if (p.vertex_count != 4) continue;
      auto* v = &flat_scene.vertices[size_t(p.first_vertex)];
      // Corner 3 becomes v0 + v2 - v1: u of 2, 10 and 12 at corners 0 to 2 gives 4. Positions stay
      // as built, so only the interpolated attributes change.
      for (float Real3dScene::Vertex::*f : {&Real3dScene::Vertex::u, &Real3dScene::Vertex::v,
                                            &Real3dScene::Vertex::shade, &Real3dScene::Vertex::nx,
                                            &Real3dScene::Vertex::ny, &Real3dScene::Vertex::nz})
        v[3].*f = v[0].*f + v[2].*f - v[1].*f;
    }
    r->scene = flat_scene;
    r->draw_scene(*d.device);
    const std::vector<uint32_t> whole = r->colour;
    EXPECT_TRUE(r->quads.empty()) << name << ": " << r->quads.size() << " quads kept whole";
    r->whole_quads = false;
    r->scene = flat_scene;
    r->draw_scene(*d.device);
    // Exact equality is fair here: with no quad kept, both settings should draw the same
    // triangles.
    EXPECT_EQ(whole, r->colour) << name;
    // The scene as built has quads that are not flat, and those are drawn whole.
    r->whole_quads = true;
    // render() builds the scene again from the device, replacing the flattened one. Quads kept now
    // show that the empty list above came from the flattening.
    r->render(*d.device);
    EXPECT_FALSE(r->quads.empty()) << name;
  }
}

}  // namespace
}  // namespace m3
