// The game RAM readers on RAM images and a program ROM that game_ram_gen.py packs in the game's
// byte order: camera words, put-down bodies, bones and effects over a run of frames; model names
// and their keys; the address table; and the order of a whole scene build.
#include "m3/real3d/game_ram.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "m3/real3d/scene_builder.hpp"
#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"
#include "m3/rom/rom_set.hpp"

namespace m3 {
namespace {

using testing::file_bytes;
using testing::game_ram_fixtures;

std::vector<uint8_t> frame(int i) {
  return file_bytes(game_ram_fixtures() / ("frame" + std::to_string(i) + ".ram"));
}

// Stores v with its high byte first: 0x1FFE00 becomes 00 1F FE 00. The caller makes sure that four
// bytes fit at that place.
void put_be32(std::vector<uint8_t>& ram, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) ram[at + k] = uint8_t(v >> (24 - 8 * k));
}

// Keeps the list order, which the tests below rely on: newest put-downs first, and within one
// frame by slot.
std::vector<std::array<float, 3>> positions(const Real3dScene& s) {
  std::vector<std::array<float, 3>> out;
  for (const PutDown& p : s.bodies_put_down) out.push_back({p.x, p.y, p.z});
  return out;
}

std::vector<uint8_t> ids(const std::vector<BodyBones>& bodies) {
  std::vector<uint8_t> out;
  for (const BodyBones& b : bodies) out.push_back(b.id);
  return out;
}

using P = std::array<float, 3>;

// Reads the whole set, then uses the same f again for a RAM that is too short, so the zeros there
// prove that old values are cleared and not just marked invalid.
TEST(GameRamReaders, FixedWords) {
  const std::vector<uint8_t> ram = frame(0);
  FixedWords f;
  read_fixed_words(ram, f);
  EXPECT_EQ(f.valid, 1);
  EXPECT_EQ(f.matrix_words[0], 0x11110000u);
  EXPECT_EQ(f.matrix_words[11], 0x1111000Bu);
  EXPECT_EQ(f.floats[0], 1.0f);
  EXPECT_EQ(f.floats[1], 2.5f);
  EXPECT_EQ(f.floats[5], 6.0f);
  EXPECT_EQ(f.height_reference, 7.5f) << "10 minus the height 2.5";
  EXPECT_EQ(f.area, 7u);
  EXPECT_EQ(f.mode, 0x1234);
  EXPECT_EQ(f.mode_byte, 0x56);

  // A RAM of 0x11DAEF bytes does not hold all the fixed words; nothing is taken from it, not even
  // the words that would fit.
  read_fixed_words(std::span(ram).first(0x11DAEF), f);
  EXPECT_EQ(f.valid, 0);
  EXPECT_EQ(f.matrix_words[0], 0u);
  EXPECT_EQ(f.floats[1], 0.0f);

  // A height reference that is not finite reads as 0.
  std::vector<uint8_t> inf = ram;
  put_be32(inf, 0x11D494, std::bit_cast<uint32_t>(INFINITY));
  read_fixed_words(inf, f);
  EXPECT_EQ(f.height_reference, 0.0f);
}

// One reader and one scene go through all the frames, because each read is compared with what the
// reads before it left behind. The order of the reads is part of the test: taking one out changes
// every later expectation.
TEST(GameRamReaders, AFrameRunOfBodiesAndEffects) {
  FrameReader reader;
  Real3dScene s;

  reader.read(frame(0), s);
  EXPECT_EQ(s.camera_a.valid, 1);
  EXPECT_EQ(s.camera_b.valid, 0);
  EXPECT_TRUE(s.bodies_put_down.empty()) << "the first read finds no last slots";
  // Slot 1 is absent from this frame; it turns up in frame 2.
  EXPECT_EQ(ids(s.body_list), (std::vector<uint8_t>{0, 2, 3, 4}));
  // The fixture gives this element the sum of body id 2, bone 3 and element 4, so a wrong stride
  // in any of the three gives another number.
  EXPECT_EQ(s.body_list[1].bones[3][4], float(2 + 3 + 4));
  EXPECT_EQ(s.body_list[2].bones[0][9], 20.0f) << "bone 0 ends with the body's position";
  ASSERT_EQ(s.effects.size(), 2u);
  EXPECT_EQ(s.effects[0].slot, 0);
  EXPECT_EQ(s.effects[0].kind, 2);
  EXPECT_EQ(s.effects[0].frames_left, 3);
  EXPECT_EQ(s.effects[0].heading, 0x4000);
  EXPECT_EQ(s.effects[0].z, 3.0f);
  EXPECT_EQ(s.effects[0].kind_offset, 1.0f);
  EXPECT_EQ(s.effects[1].slot, 5);
  EXPECT_EQ(s.effects[1].kind_offset, 0.5f);

  // The same frame again changes nothing.
  reader.read(frame(1), s);
  EXPECT_EQ(s.camera_b.valid, 0);
  EXPECT_TRUE(s.bodies_put_down.empty());
  EXPECT_TRUE(s.second_body_list.empty());
  EXPECT_TRUE(s.effects_before.empty());
  EXPECT_EQ(s.effects.size(), 2u);

  // Frame 2: slot 0 moves exactly 1.5 (not put down), slot 1 shows up (once), slot 2 stays down
  // without moving (not put down), slot 3 moves 1.6 (new place, then old), slot 4 goes down where
  // it stood (new place, then old); the effect table word is 0.
  reader.read(frame(2), s);
  // Compared exactly, in slot order: slot 1 gives one entry, slots 3 and 4 give two each. Slot 4
  // has the same place twice because it did not move.
  const std::vector<P> moved = {{5, 5, 5}, {21.6f, 0, 0}, {20, 0, 0}, {30, 0, 0}, {30, 0, 0}};
  EXPECT_EQ(positions(s), moved);
  EXPECT_EQ(ids(s.body_list), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  // The second list is the body list as it was before the last change, here the one of frame 0;
  // the repeated frame 1 did not push it out.
  EXPECT_EQ(ids(s.second_body_list), (std::vector<uint8_t>{0, 2, 3, 4}));
  EXPECT_TRUE(s.effects.empty());
  EXPECT_EQ(s.effects_before.size(), 2u) << "an empty table rotates too";

  reader.read(frame(3), s);
  // A frame without new put-downs keeps the ones found earlier, and the unchanged lists do not
  // rotate.
  EXPECT_EQ(positions(s), moved);
  EXPECT_EQ(ids(s.second_body_list), (std::vector<uint8_t>{0, 2, 3, 4}));
  // An empty effect table after an empty one is no change, so the two older effects stay in
  // effects_before.
  EXPECT_EQ(s.effects_before.size(), 2u);

  // Frame 4: slot 0 moves 2 units; the list before follows the new one. A NaN camera float
  // always counts as a change.
  const std::vector<uint8_t> f4 = frame(4);
  reader.read(f4, s);
  // Slot 0 goes from 1.5 to 3.5, past the 1.5 units that frame 2 showed to be too few. Its new and
  // old place go in front of the five entries from before.
  std::vector<P> both = {{3.5f, 0, 0}, {1.5f, 0, 0}};
  both.insert(both.end(), moved.begin(), moved.end());
  EXPECT_EQ(positions(s), both);
  EXPECT_TRUE(std::isnan(s.camera_a.floats[0]));
  // Camera B receives what camera A held until this frame.
  EXPECT_EQ(s.camera_b.floats[0], 1.0f);
  EXPECT_EQ(s.effects.size(), 2u);
  EXPECT_TRUE(s.effects_before.empty());
  // NaN is unequal even to itself, so comparing the same bytes again still finds a change and
  // camera A's NaN moves on to B. The bodies compare equal, so no put-down is added.
  reader.read(f4, s);
  EXPECT_TRUE(std::isnan(s.camera_b.floats[0])) << "the same NaN frame rotates again";
  EXPECT_EQ(positions(s), both);
}

TEST(GameRamReaders, ShortRamAndTablesThatDontFit) {
  FrameReader reader;
  Real3dScene s;
  const std::vector<uint8_t> f0 = frame(0);
  // The slots lie 0x4000 bytes apart, so slot 19's state byte is at 0x1EFF22. A span of that many
  // bytes ends just before it.
  reader.read(std::span(f0).first(0x1A3F22 + 0x4000 * 19), s);  // slot 19's state byte is outside
  EXPECT_EQ(s.camera_a.valid, 1);
  EXPECT_FALSE(reader.slots_set) << "the read stops before the bodies";
  EXPECT_TRUE(s.body_list.empty() && s.effects.empty());

  std::vector<uint8_t> late = f0;
  // 0x104058 holds the address of the effect table, the word that was 0 in frame 2.
  put_be32(late, 0x104058, 0x1FFE00);  // 40 entries would pass the end
  reader.read(late, s);
  EXPECT_TRUE(s.effects.empty());
  // A table that does not fit costs only the effects; the bodies of the same RAM are still read.
  EXPECT_TRUE(reader.slots_set);
}

// Holds the environment variable for one test. It has to be made before names.load, which reads
// the variable, and a null value removes it. The destructor unsets it rather than bringing back an
// earlier value, so that no test leaks its setting into the next. The environment belongs to the
// whole process, so such tests can't run side by side in threads.
struct NamedEnv {
  explicit NamedEnv(const char* value) {
    if (value)
      ::setenv("QUARREND_MODELS_NAMED", value, 1);
    else
      ::unsetenv("QUARREND_MODELS_NAMED");
  }
  ~NamedEnv() { ::unsetenv("QUARREND_MODELS_NAMED"); }
};

// A ROM set with only the crom region filled, which is all that the name tables need.
RomSet name_rom() {
  RomSet rom;
  rom.regions[crom] = file_bytes(game_ram_fixtures() / "crom.bin");
  return rom;
}

TEST(GameRamReaders, ModelNamesAndTheirKeys) {
  NamedEnv env(nullptr);
  ModelNames names;
  names.load(name_rom());
  // The key table has a fixed length, one entry for each model number from 0 to 9109.
  ASSERT_EQ(names.keys.size(), 9110u);
  EXPECT_EQ(names.names_read, 8u);
  // Two keys for four models: names that differ only in the digits at their end share one, so 10
  // and 11 have the first, 104 and 105 the second.
  EXPECT_EQ(names.keys_made, 2u);
  EXPECT_NE(names.keys[10], 0) << "wheel01";
  EXPECT_EQ(names.keys[10], names.keys[11]) << "wheel02 shares wheel01's key";
  EXPECT_NE(names.keys[104], 0) << "arm500: digits after a letter";
  EXPECT_EQ(names.keys[104], names.keys[105]) << "arm1";
  EXPECT_NE(names.keys[10], names.keys[104]);
  // Key 0 means that a model has none. A name alone does not earn a key: 12 and 100 to 102 have
  // names, as the next test shows.
  for (int m : {12, 100, 101, 102, 103}) EXPECT_EQ(names.keys[m], 0) << "model " << m;
  EXPECT_TRUE(names.named.empty());
}

TEST(GameRamReaders, ModelsNamedSwitch) {
  {
    NamedEnv env("wheel");
    ModelNames names;
    names.load(name_rom());
    // The list goes by name and not by key, so models 12 and 100 are in it although their keys are
    // 0.
    EXPECT_EQ(names.named, (std::vector<int32_t>{10, 11, 12, 100}));
  }
  {
    NamedEnv env("");
    ModelNames names;
    names.load(name_rom());
    EXPECT_EQ(names.named, (std::vector<int32_t>{10, 11, 12, 100, 101, 102, 104, 105}));
  }
}

TEST(GameRamReaders, NameTablesThatDontHoldTogetherGiveNoKeys) {
  NamedEnv env(nullptr);
  // Takes an address as the game sees it; the region starts at 0xFF800000, so 0xFFF78104 is byte
  // 0x778104 of the file. Each call loads a new ROM, so the patches don't add up.
  auto patched = [](uint32_t address, uint32_t value) {
    RomSet rom = name_rom();
    put_be32(rom.regions[crom], address - 0xFF800000u, value);
    return rom;
  };
  const struct {
    const char* what;
    RomSet rom;
  } cases[] = {
      {"a model count of 20001", patched(0xFFF78104, 20001)},        {"a model count of 0", patched(0xFFF78104, 0)},
      {"more models than the ranges give", patched(0xFFF78104, 10)}, {"a range of count 0", patched(0xFFA00004, 0)},
      {"a range past model 9110", patched(0xFFA00008, 9105)},        {"no ROM", RomSet{}},
  };
  for (const auto& c : cases) {
    ModelNames names;
    names.load(c.rom);
    // A refused table still leaves all 9110 entries in place, each 0, rather than an empty or
    // half-filled list.
    EXPECT_EQ(names.keys, std::vector<int32_t>(9110, 0)) << c.what;
  }
}

TEST(GameRamReaders, AddressTable) {
  const std::vector<uint8_t> ram = file_bytes(game_ram_fixtures() / "models.ram");
  ModelNames names;
  // The fixture ends with the table, so one byte less is enough to leave the map empty.
  names.refresh(std::span(ram).first(ram.size() - 1));
  EXPECT_TRUE(names.address_map.empty()) << "a RAM that doesn't hold the table";
  names.refresh(ram);
  EXPECT_EQ(names.address_map,
            (std::unordered_map<uint32_t, uint32_t>{{0x800100, 10}, {0x800300, 12}, {0x800400, 100}}))
      << "two entries with one address: the lower index; the top byte is not part of it";
  // A planted entry tells whether the map was built again: it survives a refresh that skips the
  // table and is gone after one that reads it.
  names.address_map[1] = 1;
  names.refresh(ram);
  EXPECT_EQ(names.address_map.count(1), 1u) << "an unchanged table is not read again";
  std::vector<uint8_t> changed = ram;
  put_be32(changed, ModelNames::table_address + 4 * 7, 0x800500);
  names.refresh(changed);
  EXPECT_EQ(names.address_map.count(1), 0u);
  EXPECT_EQ(names.address_map.at(0x800500), 7u);
}

TEST(GameRamReaders, StampTakesTheKeyOfTheNodeTag) {
  NamedEnv env(nullptr);
  ModelNames names;
  names.load(name_rom());
  Real3dScene s;
  s.models.resize(4);
  s.models[0].node_tag = 11;
  s.models[1].node_tag = -1;
  s.models[2].node_tag = 9110;
  s.models[3].node_tag = 101;
  // A value that no key lookup gives, so a 0 below shows that stamp wrote the field and did not
  // leave it alone.
  for (auto& m : s.models) m.object_value = 99;
  names.stamp(s);
  EXPECT_EQ(s.models[0].object_value, uint32_t(names.keys[11]));
  EXPECT_EQ(s.models[1].object_value, 0u);
  EXPECT_EQ(s.models[2].object_value, 0u);
  EXPECT_EQ(s.models[3].object_value, 0u);
}

// Follows one model through the whole build. The table must be read before the walk, since the
// walk takes the tag from it, and the key can be stamped only once the tag is there. A wrong order
// would leave the tag or the value unset.
TEST(GameRamReaders, BuildSceneTagsANodeOfTheModelTable) {
  NamedEnv env(nullptr);
  ModelNames names;
  names.load(name_rom());
  std::vector<uint8_t> ram = file_bytes(game_ram_fixtures() / "models.ram");
  put_be32(ram, ModelNames::table_address + 4 * 11, 0x800200);  // wheel02 is the node at 0x800200

  Real3d device(nullptr, 0);
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  uint32_t* v = device.cull_high;  // the viewport at 0x800000
  v[1] = 0x1000000;
  v[2] = 0x800100;
  v[8] = v[9] = f(1.0f);
  // Packs 384 into the high half and 496 into the low half, each times 4.
  v[20] = (384 * 4) << 16 | 496 * 4;
  v[22] = 0x1000;
  // Three zeros, then a 3 x 3 identity; stored at word 0x1000 of low culling RAM, where v[22]
  // points.
  const float m0[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 12; ++k) device.cull_low[0x1000 + k] = f(m0[k]);
  // 0x800100 places one model and leads to 0x800200, which places another.
  uint32_t* a = device.cull_high + 0x100;
  uint32_t* b = device.cull_high + 0x200;
  for (uint32_t* n : {a, b}) {
    n[0] = 3;
    n[1] = 2;
    n[3] = 127u << 12;
    n[8] = 1u << 24;
  }
  a[7] = 0x800200;
  b[7] = (1u << 24) | 0x100;

  Real3dSceneBuilder builder;
  FrameReader reader;
  Real3dScene scene;
  build_scene(builder, device, ram, names, reader, scene);
  ASSERT_EQ(scene.models.size(), 1u);
  // 11 is the index of the table entry patched above, so the tag came from the node's address,
  // 0x800200.
  EXPECT_EQ(scene.models[0].node_tag, 11);
  EXPECT_EQ(scene.models[0].object_value, uint32_t(names.keys[11]));
  EXPECT_NE(scene.models[0].object_value, 0u);
  EXPECT_EQ(scene.camera_a.valid, 1) << "the reader ran after the walk";
}

}  // namespace
}  // namespace m3
