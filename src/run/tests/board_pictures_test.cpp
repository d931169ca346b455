// A board's pictures over memories the tests fill (generated Real3D frame dumps, game RAM images,
// a tile card), driven by the per-line and per-frame steps: the GPU picture's scene against the
// generator's own walk, the game's records carried from frame to frame, the changed texture rows
// handed over, the software picture against the renderer and the composition run by hand, the GPU
// picture drawn from what was handed over, and the redraw while paused.
#include "run/board_pictures.hpp"
#include "run/tests/support/still_board.hpp"

#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/tiles/compose.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using m3::testing::file_bytes;

using testsupport::StillBoard;

// Layer 2 below the 3D picture fills the left half; layer 0 above it shows a block of tiles.
struct TileCard : m3::tiletest::Board {
    // Tiles are 8 pixels wide, so 31 columns of layer 2 cover 31 * 8 = 248 of the 496 pixels. The
    // block on layer 0 takes tile rows 10-19 and columns 5-14, which is x 40-119 and y 80-159.
    TileCard() {
        reg(m3::reg_layer_config, 0xF100);
        for (int L = 0; L < 4; ++L) reg(m3::reg_scroll + L, 0x80000000);
        solid_tile4(2, 3);
        solid_tile4(4, 9);
        colour(3, 0x001F);
        colour(9, 0x7C00);
        colour(0, 0x8000);  // pixel value 0 shows nothing
        for (int y = 0; y < 384; ++y) word(m3::line_mask_base + 4 * y, 0xFFFFFFFF);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) {
                name(2, r, c, c < 31 ? 1 : 0);
                name(0, r, c, r >= 10 && r < 20 && c >= 5 && c < 15 ? 2 : 0);
            }
    }
};

// The pictures and the step hold views, references and pointers to the members above them, so the
// declaration order matters: members are destroyed in reverse, the step first, then the pictures,
// then what both refer to. The sleep callback also captures this, so a rig has to stay where it
// was built.
struct Rig {
    m3::testing::LoadedDump dump;
    TileCard card;
    std::vector<uint8_t> ram;
    m3::RomSet rom;
    Shared shared;
    StillBoard board;
    BoardTimes times;
    StepSwitches switches;
    tools::Turns turns{1, true, nullptr, 0};
    // Run in place of each sleep the step asks for. A test that pauses the board sets it, to look
    // at the published picture and to end the pause.
    std::function<void()> on_sleep;
    std::unique_ptr<GamePictures> pictures;
    std::unique_ptr<FrameStep> step;

    explicit Rig(const std::string& dump_name, int32_t workers = 2)
        : dump(m3::testing::load_dump(m3::testing::scene_fixtures(), dump_name)) {
        rom.regions[m3::crom] = file_bytes(m3::testing::game_ram_fixtures() / "crom.bin");
        // Sized before the view of it is passed on. Assigning a new vector later could move the
        // bytes and leave that view dangling, so a test copies new contents into this one.
        ram.assign(0x200000, 0);
        pictures = std::make_unique<GamePictures>(
            PictureSources{*dump.device, card.view(), card.regs, nullptr, ram}, shared, &rom, workers);
        // The 0 is this board's index: its software pictures arrive in shared.boards[0], and
        // setting show_board to 1 shows a board other than this one.
        FrameStep::Links l{shared, 0, board, *pictures, turns, times};
        l.pace = [] {};
        l.switches = &switches;
        // Returns without waiting, so a paused step looks again at once. With paused set and no
        // on_sleep to clear it, nothing here would end the hold.
        l.sleep_ms = [this](int) {
            if (on_sleep) on_sleep();
        };
        l.print = [](const std::string&) {};
        step = std::make_unique<FrameStep>(std::move(l));
    }
    // One frame: its 384 lines, then its end.
    void frame() {
        // The frame number goes up between the lines and the frame's end, so the first picture
        // published carries frame 1, not 0.
        for (unsigned y = 0; y < 384; ++y) step->line_step(y);
        ++board.frame;
        step->frame_end_step();
    }
    std::vector<TextureRowRun> take_rows() {
        std::lock_guard<std::mutex> g(shared.lock);
        // The exchange leaves the list empty under the lock, so the next call returns just the
        // runs handed over after this one.
        return std::exchange(shared.texture_rows, {});
    }
    const uint8_t* sheet() const { return reinterpret_cast<const uint8_t*>(dump.device->sheet); }
};

// The 2D planes of the card, drawn by a renderer of the test's own.
m3::TileRenderer card_planes(const TileCard& card) {
    // Given the same card view, registers and null argument as the rig's own picture sources, so
    // the planes can be compared pixel for pixel.
    m3::TileRenderer t;
    t.render_all_lines(card.view(), card.regs, nullptr);
    return t;
}

}  // namespace

TEST(BoardPictures, GpuSceneIsTheWalkOfTheDeviceAtTheSideWidth) {
    const auto dir = m3::testing::scene_fixtures();
    const auto builds = m3::testing::read_expectations(dir / "heavy.expect");
    // The loop and its size checks are written for exactly two builds, the second with a side
    // width of 64, so another fixture stops the test here.
    ASSERT_EQ(builds.size(), 2u);
    ASSERT_EQ(builds[1].extra_width, 64);
    ASSERT_EQ(builds[1].shift_pixels, 0);
    Rig rig("heavy");
    rig.shared.gpu_picture = true;
    // The builder is kept from picture to picture, as the expected builds' colour table is.
    for (int k = 0; k < 2; ++k) {
        // Set before the frame, which is drawn at this width.
        rig.shared.side_width = builds[k].extra_width;
        rig.frame();
        // Taken after the frame has been published and let go at the end of the pass, before the
        // next frame; p refers into the shared picture, so the checks run under it.
        std::lock_guard<std::mutex> g(rig.shared.lock);
        const GpuPicture& p = rig.shared.picture;
        EXPECT_EQ(p.frame, uint64_t(k + 1));
        // The sequence number counts redraws of a paused frame, not frames, so it stays 0 through
        // both passes.
        EXPECT_EQ(p.picture_seq, 0u);
        for (const std::string& d : m3::testing::differences(p.scene, builds[k]))
            ADD_FAILURE() << "side width " << builds[k].extra_width << ": " << d;
        EXPECT_EQ(p.tiles.side_width, builds[k].extra_width);
        EXPECT_EQ(p.tiles.below.size(), 496u * 384);
        // The wide plane adds the side width on both sides: (496 + 2 * 64) * 384 = 239616 pixels
        // in the second pass. With no side width it is left empty.
        EXPECT_EQ(p.tiles.wide_below.size(), k ? (496u + 128) * 384 : 0u);
        EXPECT_EQ(p.tiles.layer_config, 0xF100u);
    }
}

TEST(BoardPictures, GpuSceneCarriesTheGameFromFrameToFrame) {
    const auto ram_dir = m3::testing::game_ram_fixtures();
    // The same frames through a builder, names and reader of the test's own.
    m3::RomSet rom;
    rom.regions[m3::crom] = file_bytes(ram_dir / "crom.bin");
    m3::ModelNames names;
    names.load(rom);
    // Without this, two empty name tables would compare equal below and prove nothing.
    ASSERT_GT(names.keys_made, 0u);
    m3::Real3dSceneBuilder builder;
    // Builder and reader live outside the loop because they carry records between frames; fresh
    // ones for each frame would lose what the last two checks look for.
    m3::FrameReader reader;
    // The RAM view is fixed for a board; the frames are copied into it.
    Rig board("cases");
    board.shared.gpu_picture = true;
    EXPECT_EQ(board.pictures->gpu_names().keys, names.keys) << "the model names come from the ROM set";
    // Frame 2 comes last on purpose of the final checks: it has no effects itself, so a filled
    // effects_before can only come from an earlier frame.
    for (const char* f : {"frame0.ram", "frame4.ram", "frame2.ram"}) {
        const std::vector<uint8_t> bytes = file_bytes(ram_dir / f);
        // Guards the copy below, which writes the whole file into the fixed 0x200000-byte buffer.
        ASSERT_EQ(bytes.size(), board.ram.size()) << f;
        std::memcpy(board.ram.data(), bytes.data(), bytes.size());
        board.frame();
        m3::Real3dScene want;
        m3::build_scene(builder, *board.dump.device, board.ram, names, reader, want);
        std::lock_guard<std::mutex> g(board.shared.lock);
        const m3::Real3dScene& got = board.shared.picture.scene;
        EXPECT_EQ(got.models.size(), want.models.size()) << f;
        EXPECT_EQ(got.polygons.size(), want.polygons.size()) << f;
        EXPECT_EQ(got.camera_a.valid, want.camera_a.valid) << f;
        EXPECT_EQ(std::memcmp(got.camera_a.matrix_words, want.camera_a.matrix_words, 48), 0) << f;
        // Compared as bytes, so the floats must match bit for bit: 0 and -0 would differ, and a
        // NaN equals the same NaN.
        EXPECT_EQ(std::memcmp(got.camera_b.floats, want.camera_b.floats, sizeof want.camera_b.floats), 0) << f;
        EXPECT_EQ(got.body_list.size(), want.body_list.size()) << f;
        EXPECT_EQ(got.second_body_list.size(), want.second_body_list.size()) << f;
        EXPECT_EQ(got.effects.size(), want.effects.size()) << f;
        EXPECT_EQ(got.effects_before.size(), want.effects_before.size()) << f;
        EXPECT_EQ(got.bodies_put_down.size(), want.bodies_put_down.size()) << f;
    }
    std::lock_guard<std::mutex> g(board.shared.lock);
    const m3::Real3dScene& last = board.shared.picture.scene;
    EXPECT_EQ(last.camera_a.valid, 1);
    EXPECT_TRUE(last.effects.empty()) << "frame 2 has no effects";
    EXPECT_FALSE(last.effects_before.empty()) << "the reader kept the last that differed";
}

TEST(BoardPictures, ChangedTextureRowsAreHandedOverAsRuns) {
    Rig rig("picture");
    rig.shared.gpu_picture = true;
    rig.frame();  // the first picture carries the whole sheet
    rig.take_rows();
    // Both bytes of a texel are 0x5A, so the byte check at the end of the test doesn't depend on
    // byte order. The 4096 texels are more than the largest store here needs.
    const std::vector<uint16_t> texels(8 * 8 * 64, 0x5A5A);
    // The cases share one rig and run in order. Each before() has to leave this board shown with a
    // GPU picture, since the loop then runs one more frame and expects a picture from it; want
    // lists first row and row count.
    struct Case {
        const char* what;
        std::function<void()> before;
        std::vector<std::pair<uint32_t, uint32_t>> want;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, {}},
        {"rows 3-7", [&] { rig.dump.device->store_texture_level(64, 3, 8, 5, texels.data(), texels.size(), true, false, false); },
         {{3, 5}}},
        {"rows 3-7 and 2040-2047 and 0",
         [&] {
             // Stored in the order 3, 2040, 0 but expected in row order. Row 2047 is the sheet's
             // last, and its run isn't joined with the one at row 0.
             rig.dump.device->store_texture_level(0, 3, 16, 5, texels.data(), texels.size(), true, false, false);
             rig.dump.device->store_texture_level(8, 2040, 8, 8, texels.data(), texels.size(), true, false, false);
             rig.dump.device->store_texture_level(8, 0, 8, 1, texels.data(), texels.size(), true, false, false);
         },
         {{0, 1}, {3, 5}, {2040, 8}}},
        {"an unshown frame, then a shown one",
         [&] {
             // Five rows change before a frame that isn't shown. The next shown picture then
             // carries the whole sheet of 2048 rows, not a run of {3, 5}.
             rig.dump.device->store_texture_level(64, 3, 8, 5, texels.data(), texels.size(), true, false, false);
             rig.shared.watching = true;
             rig.frame();
             EXPECT_TRUE(rig.take_rows().empty()) << "an unshown frame hands over nothing";
             rig.shared.watching = false;
         },
         {{0, 2048}}},
        {"another board shown for a frame, then this one again",
         [&] {
             rig.shared.shown_board_free = true;
             rig.shared.show_board = 1;
             // Read before the frame, to show that the count stands still while show_board names
             // another board.
             const uint64_t made = rig.shared.pictures_made;
             rig.frame();
             EXPECT_EQ(rig.shared.pictures_made, made) << "no picture while another board is shown";
             rig.shared.show_board = 0;
         },
         {{0, 2048}}},
        {"a software picture, then a GPU one",
         [&] {
             // The rows aren't taken between the two pictures, so the single expected run also
             // shows that the software picture handed over none.
             rig.shared.gpu_picture = false;
             rig.frame();
             rig.shared.gpu_picture = true;
         },
         {{0, 2048}}},
    };
    for (const Case& c : cases) {
        c.before();
        // Read after before(), which may make pictures of its own; the one expected here is the
        // frame that follows.
        const uint64_t made = rig.shared.pictures_made;
        rig.frame();
        EXPECT_EQ(rig.shared.pictures_made, made + 1) << c.what;
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const TextureRowRun& r : rig.take_rows()) {
            got.emplace_back(r.first, r.count);
            ASSERT_EQ(r.bytes.size(), size_t(r.count) * kTextureRowBytes) << c.what;
            EXPECT_EQ(std::memcmp(r.bytes.data(), rig.sheet() + size_t(r.first) * kTextureRowBytes, r.bytes.size()), 0)
                << c.what << ": the rows are the device's";
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    // Row 4 lies inside the stored rows 3-7. The store began at texel 64, and a texel has two
    // bytes, hence byte 2 * 64 = 128 of the row.
    const uint8_t* row4 = rig.sheet() + 4 * kTextureRowBytes;
    EXPECT_EQ(row4[2 * 64], 0x5A) << "the texels landed in the sheet that was handed over";
}

TEST(BoardPictures, SoftwarePictureIsTheRendererComposedWithThe2dPlanes) {
    for (bool whole_quads : {false, true}) {
        Rig rig("picture", 3);
        rig.shared.soft_3d_option = whole_quads;
        rig.frame();
        // Built with 1 where the rig was given 3 workers, so equal pixels also show that the
        // worker count doesn't change the picture.
        m3::Real3dRenderer by_hand(1);
        by_hand.whole_quads = whole_quads;
        by_hand.render(*rig.dump.device);
        const m3::TileRenderer tiles = card_planes(rig.card);
        std::vector<uint32_t> want(496 * 384), flat(496 * 384);
        m3::compose_2d(want, tiles.plane(0), tiles.plane(1), by_hand.colour);
        // The same planes composed with no 3D colours. Pixels where this differs from want are
        // those the 3D picture shows through, which keeps the test from passing on a blank 3D
        // picture.
        m3::compose_2d(flat, tiles.plane(0), tiles.plane(1), {});
        std::lock_guard<std::mutex> g(rig.shared.lock);
        const WindowExchange& w = rig.shared.boards[0].window;
        EXPECT_EQ(w.frame, 1u);
        ASSERT_EQ(w.pixels.size(), want.size());
        EXPECT_EQ(std::memcmp(w.pixels.data(), want.data(), want.size() * 4), 0) << "whole quads " << whole_quads;
        const size_t differ = size_t(std::count_if(want.begin(), want.end(), [&, i = size_t(0)](uint32_t p) mutable {
            return p != flat[i++];
        }));
        EXPECT_GT(differ, 10000u) << "the 3D picture shows";
        // Pixel (64, 120), index 59584: tile column 8 and row 15, inside the block on layer 0. It
        // must be nonzero in the above plane before the next check says anything.
        const size_t in_block = 15 * 8 * 496 + 8 * 8;
        EXPECT_NE(tiles.plane(1)[in_block], 0u);
        EXPECT_EQ(w.pixels[in_block], tiles.plane(1)[in_block]) << "the above plane on top";
    }
}

// What the window thread does with a GPU picture, on the processor: the rows handed over make its
// own texture sheet, over which the picture's scene is drawn and composed.
TEST(BoardPictures, GpuPictureDrawnFromWhatWasHandedOverIsTheSoftwarePicture) {
    Rig rig("picture");
    rig.frame();  // software
    std::vector<uint32_t> software;
    {
        std::lock_guard<std::mutex> g(rig.shared.lock);
        // Copied under the lock, to be kept for comparison after the next frame.
        software = rig.shared.boards[0].window.pixels;
    }
    rig.shared.gpu_picture = true;
    rig.frame();
    // A device of the test's own, of which just the texture sheet gets filled. The rows handed
    // over have to cover the whole sheet, as they do for a GPU picture that follows a software
    // one.
    m3::Real3d window_sheet(nullptr, 0);
    for (const TextureRowRun& r : rig.take_rows())
        std::memcpy(reinterpret_cast<uint8_t*>(window_sheet.sheet) + size_t(r.first) * kTextureRowBytes, r.bytes.data(),
                    r.bytes.size());
    m3::Real3dRenderer window(1);
    std::lock_guard<std::mutex> g(rig.shared.lock);
    // The scene is taken as published and drawn directly, with no walk of the board's device as
    // render() would need.
    window.scene = rig.shared.picture.scene;
    window.draw_scene(window_sheet);
    std::vector<uint32_t> drawn(496 * 384);
    m3::compose_2d(drawn, rig.shared.picture.tiles.below, rig.shared.picture.tiles.above, window.colour);
    EXPECT_EQ(std::memcmp(drawn.data(), software.data(), drawn.size() * 4), 0);
}

TEST(BoardPictures, PausedPictureIsRedrawnWhenTheWidthsChange) {
    Rig rig("cases");
    rig.shared.gpu_picture = true;
    rig.frame();
    // Drops the first picture's rows, so the check at the end counts only what came later.
    rig.take_rows();
    // The HUD width drawn is the smaller of hud and side. At side 32, hud 64 gives 32 and a
    // redraw; hud 99 gives 32 again and none. Side 0 then brings both to 0 in a single redraw, the
    // fourth.
    struct Step {
        int side, hud;      // set before the next look
        uint64_t seq;       // the published picture's sequence number after that look
        int drawn_side, drawn_hud;
    };
    // The first look finds the widths drawn; each change of the side width or of the HUD corner
    // width it gives (at most the side width) redraws once.
    const Step steps[] = {
        {0, 0, 0, 0, 0},   {32, 0, 1, 32, 0}, {32, 0, 1, 32, 0},  {32, 16, 2, 32, 16},
        {32, 64, 3, 32, 32}, {32, 99, 3, 32, 32}, {0, 99, 4, 0, 0},
    };
    // Each look checks the step set at the look before, then sets the next one. Seven steps
    // therefore take eight looks: the first has nothing to check, and the last checks step 7 and
    // unpauses.
    size_t at = 0;
    rig.shared.paused = true;
    rig.on_sleep = [&] {
        {
            // A std::mutex can't be locked twice by one thread, so this relies on the step not
            // holding the lock while it sleeps. The inner block lets it go before the callback
            // returns to the step.
            std::lock_guard<std::mutex> g(rig.shared.lock);
            if (at > 0) {
                const Step& s = steps[at - 1];
                EXPECT_EQ(rig.shared.picture.picture_seq, s.seq) << "step " << at;
                EXPECT_EQ(rig.shared.picture.tiles.side_width, s.drawn_side) << "step " << at;
                EXPECT_EQ(rig.shared.picture.tiles.wide_below.size(), s.drawn_side ? (496u + 2 * s.drawn_side) * 384 : 0u);
                // A redraw keeps the number of the frame the board is held at: 1 from frame() and
                // 1 from the increment below.
                EXPECT_EQ(rig.shared.picture.frame, 2u);
                EXPECT_EQ(rig.pictures->tile_renderer().side_width(), s.drawn_side) << "step " << at;
                EXPECT_EQ(rig.pictures->tile_renderer().hud_width(), s.drawn_hud) << "step " << at;
            }
        }
        if (at == std::size(steps)) {
            rig.shared.paused = false;
            return;
        }
        rig.shared.side_width = steps[at].side;
        rig.shared.hud_width = steps[at].hud;
        ++at;
    };
    const uint64_t made = rig.shared.pictures_made;
    // The frame's end is called directly, without the 384 line steps, so the frame number has to
    // be raised by hand.
    ++rig.board.frame;
    rig.step->frame_end_step();  // holds until the last step unpauses
    EXPECT_EQ(at, std::size(steps));
    // The four redraws raise picture_seq but not this count.
    EXPECT_EQ(rig.shared.pictures_made, made + 1) << "only the frame's own picture counts";
    EXPECT_EQ(rig.step->picture_seq, 4u);
    std::lock_guard<std::mutex> g(rig.shared.lock);
    EXPECT_EQ(rig.shared.texture_rows.size(), 0u) << "the redraws hand over no rows";
}
