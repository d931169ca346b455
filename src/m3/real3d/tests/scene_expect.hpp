// Reading a generated scene back: the dump into a device over its VROM image, and the expected
// scenes as records of named values, with the matching values of a built scene.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/real3d/scene.hpp"

namespace m3::testing {

// Reads in binary, so no byte is changed on the way. A file that can't be opened gives an empty
// vector and no error, so the caller has to notice it.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Keeps the VROM bytes next to the device that was given a pointer to them. Moving the struct
// moves the vector's storage along, so the pointer stays good; vrom must not be resized or
// reassigned while the device is in use. The device is declared last and so is destroyed first.
struct LoadedDump {
  std::vector<uint8_t> vrom;
  std::unique_ptr<Real3d> device;
};

// Needs two files of one name, .vrom and .dump. The device is built over the VROM first, and the
// dump then fills its memories. A refused dump, which includes a missing and so empty file, throws
// with the name in front of the reason.
inline LoadedDump load_dump(const std::filesystem::path& dir, const std::string& name) {
  LoadedDump d;
  d.vrom = file_bytes(dir / (name + ".vrom"));
  d.device = std::make_unique<Real3d>(d.vrom.data(), d.vrom.size());
  std::string message;
  if (!d.device->read_frame_dump(file_bytes(dir / (name + ".dump")), frame_dump_game_tag, message))
    throw std::runtime_error(name + ": " + message);
  return d;
}

using Fields = std::map<std::string, std::vector<double>>;

// One line of the expectation file: what it describes, its index in the matching list of the
// scene, and the named values to check.
struct Record {
  std::string kind;
  size_t index = 0;
  Fields fields;
};

// The settings a scene is built with, and the records that this build should give, in file order.
struct ExpectedBuild {
  int32_t extra_width = 0, shift_priority = 0, shift_pixels = 0;
  uint32_t shift_node = 0;
  std::vector<Record> records;
};

// Splits at commas and reads each item with strtod, so nan, inf and hexadecimal work too. "1,2.5"
// gives two values and an empty text none; an item that is no number reads as 0.
inline std::vector<double> values_of(const std::string& text) {
  std::vector<double> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(std::strtod(item.c_str(), nullptr));
  return out;
}

// Each line starts with a kind. "build" with name=value settings opens a new build, "end" is
// passed over, and other lines are records such as "model 3 viewport=0 path=1,2", which go to the
// latest build. So a build line has to come before the first record.
inline std::vector<ExpectedBuild> read_expectations(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::vector<ExpectedBuild> builds;
  std::string line;
  while (std::getline(f, line)) {
    std::stringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "end") continue;
    if (kind == "build") {
      ExpectedBuild b;
      std::string item;
      Fields settings;
      while (s >> item) {
        const size_t eq = item.find('=');
        settings[item.substr(0, eq)] = values_of(item.substr(eq + 1));
      }
      // All four settings must be on the build line: the map gives an empty list for an absent
      // name, and [0] would then read past its end.
      b.extra_width = int32_t(settings["extra_width"][0]);
      // A double holds every 32-bit value exactly, so addresses survive the way through values_of.
      b.shift_node = uint32_t(settings["shift_node"][0]);
      b.shift_priority = int32_t(settings["shift_priority"][0]);
      b.shift_pixels = int32_t(settings["shift_pixels"][0]);
      builds.push_back(b);
      continue;
    }
    Record r;
    r.kind = kind;
    // Every record needs a number here, counters too. If this read fails the stream stays failed,
    // and the loop below would find no fields to check.
    s >> r.index;
    std::string item;
    while (s >> item) {
      const size_t eq = item.find('=');
      r.fields[item.substr(0, eq)] = values_of(item.substr(eq + 1));
    }
    builds.back().records.push_back(std::move(r));
  }
  return builds;
}

// Turns a fixed array into doubles. N comes from the array's type; a smaller n takes only the
// first entries, and n must not be larger than N.
template <class T, size_t N>
std::vector<double> list(const T (&a)[N], size_t n = N) {
  return std::vector<double>(a, a + n);
}

// The names on the left are the ones the expectation file uses, so renaming one here breaks its
// records. Integers are cast because braces don't allow an implicit change from integer to double,
// while a float may widen without a cast. The prefix info_ keeps apart fields that both structs
// have, such as priority and x.
inline Fields viewport_fields(const Real3dScene::Viewport& v, const Real3dScene::ViewportInfo& i) {
  return {{"priority", {double(v.priority)}},
          {"x", {v.x}},
          {"y", {v.y}},
          {"width", {v.width}},
          {"height", {v.height}},
          {"left", {v.left}},
          {"right", {v.right}},
          {"bottom", {v.bottom}},
          {"top", {v.top}},
          {"lod_w3", {v.lod_w3}},
          {"dir_x", {v.dir_x}},
          {"dir_y", {v.dir_y}},
          {"dir_z", {v.dir_z}},
          {"w7_level", {v.w7_level}},
          {"w36_b1", {v.w36_b1}},
          {"colour_r", {v.colour_r}},
          {"colour_g", {v.colour_g}},
          {"colour_b", {v.colour_b}},
          {"w37_b2", {v.w37_b2}},
          {"tint_r", {v.tint_r}},
          {"tint_g", {v.tint_g}},
          {"tint_b", {v.tint_b}},
          {"w35_abs", {v.w35_abs}},
          {"w37_lo", {v.w37_lo}},
          {"w36_b2", {v.w36_b2}},
          {"spot_x", {v.spot_x}},
          {"spot_y", {v.spot_y}},
          {"spot_w", {v.spot_w}},
          {"spot_h", {v.spot_h}},
          {"inv_w33", {v.inv_w33}},
          {"spot_range_w31", {v.spot_range_w31}},
          {"mask_a", list(v.mask_a)},
          {"mask_b", list(v.mask_b)},
          {"spot_on", {double(v.spot_on)}},
          {"w32_b0", {v.w32_b0}},
          {"w36_b0", {v.w36_b0}},
          {"camera_matrix_index", {double(v.camera_matrix_index)}},
          {"camera_matrix", list(v.camera_matrix)},
          {"camera_matrix_words", list(v.camera_matrix_words)},
          {"info_priority", {double(i.priority)}},
          {"info_x", {i.x}},
          {"info_y", {i.y}},
          {"info_width", {i.width}},
          {"info_height", {i.height}},
          {"info_node_address", {double(i.node_address)}},
          {"info_camera_matrix_number", {double(i.camera_matrix_number)}},
          {"info_model_count", {double(i.model_count)}},
          {"info_disabled", {double(i.disabled)}},
          {"info_words_29_32", list(i.words_29_32)},
          {"info_word_33", {double(i.word_33)}}};
}

// Only the first path_length entries of the path are listed. A path of another length than
// expected is then reported as a wrong number of values, and the unused rest of the array is never
// compared.
inline Fields model_fields(const Real3dScene::ModelDraw& m) {
  return {{"model_address", {double(m.model_address)}}, {"path_hash", {double(m.path_hash)}},
          {"viewport", {double(m.viewport)}},           {"matrix", list(m.matrix)},
          {"first_polygon", {double(m.first_polygon)}}, {"polygon_count", {double(m.polygon_count)}},
          {"node_tag", {double(m.node_tag)}},           {"path_length", {double(m.path_length)}},
          {"path", list(m.path, m.path_length)},        {"object_value", {double(m.object_value)}}};
}

// Gives single values as lists of one, so that compare treats them like the colour array. A new
// polygon field can be checked only after it has an entry here; until then a record that names it
// fails with "has no field".
inline Fields polygon_fields(const Real3dScene::Polygon& p) {
  return {{"colour", list(p.colour)},
          {"texture_format", {double(p.texture_format)}},
          {"texture_x", {double(p.texture_x)}},
          {"texture_y", {double(p.texture_y)}},
          {"texture_width", {double(p.texture_width)}},
          {"texture_height", {double(p.texture_height)}},
          {"texture_page_y", {double(p.texture_page_y)}},
          {"wrap_u", {double(p.wrap_u)}},
          {"wrap_v", {double(p.wrap_v)}},
          {"mip_bias", {p.mip_bias}},
          {"mip_levels", {double(p.mip_levels)}},
          {"not_opaque", {double(p.not_opaque)}},
          {"smooth", {double(p.smooth)}},
          {"h6_31_not7", {double(p.h6_31_not7)}},
          {"h6_11", {p.h6_11}},
          {"h0_26", {p.h0_26}},
          {"h2_5", {double(p.h2_5)}},
          {"h2_2", {double(p.h2_2)}},
          {"not_h6_16", {double(p.not_h6_16)}},
          {"h1_5", {double(p.h1_5)}},
          {"h0_7", {double(p.h0_7)}},
          {"h6_5", {double(p.h6_5)}},
          {"h6_10", {double(p.h6_10)}},
          {"h6_low3", {double(p.h6_low3)}},
          {"h6_4", {double(p.h6_4)}},
          {"h6_3", {double(p.h6_3)}},
          {"h6_17", {double(p.h6_17)}},
          {"h6_10_h2_4", {double(p.h6_10_h2_4)}},
          {"h6_kind2", {double(p.h6_kind2)}},
          {"h4_7", {double(p.h4_7)}},
          {"address", {double(p.address)}},
          {"viewport", {double(p.viewport)}},
          {"priority", {double(p.priority)}},
          {"first_vertex", {double(p.first_vertex)}},
          {"vertex_count", {double(p.vertex_count)}}};
}

inline Fields vertex_fields(const Real3dScene::Vertex& v) {
  return {{"x", {v.x}},         {"y", {v.y}},   {"z", {v.z}},   {"u", {v.u}},  {"v", {v.v}},
          {"shade", {v.shade}}, {"nx", {v.nx}}, {"ny", {v.ny}}, {"nz", {v.nz}}};
}

// Goes through the table of names and member pointers, so a counter added to that table is covered
// here without another change.
inline Fields counter_fields(const Real3dScene& s) {
  Fields f;
  for (const CounterName& c : scene_counter_names) f[c.name] = {double(s.counters.*c.field)};
  return f;
}

// Float results against double-precision expectations: a relative tolerance with a floor.
inline bool close(double got, double want) {
  // NaN is unequal to everything, itself included, so an expected NaN has to be handled before any
  // arithmetic.
  if (std::isnan(want)) return std::isnan(got);
  // With an infinite want the tolerance below would be infinite as well and would accept any
  // finite result, so only the same infinity passes.
  if (std::isinf(want)) return got == want;
  // For a want of 500 the result may be off by 0.1; from 1 downwards the allowance stays at
  // 0.0002, so an expected 0 does not demand an exact match. A NaN result fails, since its
  // comparison is false.
  return std::fabs(got - want) <= 2e-4 * std::max(1.0, std::fabs(want));
}

// The first difference between a built scene and one expected record, or "".
inline std::string compare(const Record& want, const Fields& got) {
  // Only the fields that the record names are checked, so a record may be partial. The map is
  // sorted, which makes the first difference the first by name and not by place in the file.
  for (const auto& [name, values] : want.fields) {
    const auto it = got.find(name);
    if (it == got.end()) return want.kind + " has no field " + name;
    // The lengths must agree before the loop, which indexes both lists with the same k.
    if (it->second.size() != values.size())
      return want.kind + " " + std::to_string(want.index) + " " + name + ": " + std::to_string(it->second.size()) +
             " values, expected " + std::to_string(values.size());
    for (size_t k = 0; k < values.size(); ++k)
      if (!close(it->second[k], values[k])) {
        char text[200];
        // Nine significant digits tell any two floats apart. A text longer than the buffer is cut
        // but still ends properly.
        std::snprintf(text, sizeof text, "%s %zu %s[%zu]: %.9g, expected %.9g", want.kind.c_str(), want.index,
                      name.c_str(), k, it->second[k], values[k]);
        return text;
      }
  }
  return "";
}

// Every difference (up to a few) between a built scene and an expected build.
inline std::vector<std::string> differences(const Real3dScene& s, const ExpectedBuild& b, size_t most = 10) {
  std::vector<std::string> out;
  std::map<std::string, size_t> counts;
  for (const Record& r : b.records) {
    // Counts before the lookup, so a record whose item was not built still counts as expected.
    ++counts[r.kind];
    Fields got;
    std::string missing;
    // Picks the values by kind, with the index checked before each access. viewport_infos is read
    // at the viewport's index, so both lists must have the same length. A kind not named here also
    // ends up as missing.
    if (r.kind == "counters")
      got = counter_fields(s);
    else if (r.kind == "viewport" && r.index < s.viewports.size())
      got = viewport_fields(s.viewports[r.index], s.viewport_infos[r.index]);
    else if (r.kind == "model" && r.index < s.models.size())
      got = model_fields(s.models[r.index]);
    else if (r.kind == "polygon" && r.index < s.polygons.size())
      got = polygon_fields(s.polygons[r.index]);
    else if (r.kind == "vertex" && r.index < s.vertices.size())
      got = vertex_fields(s.vertices[r.index]);
    else
      missing = r.kind + " " + std::to_string(r.index) + " is missing";
    // A record adds one line at most, its first difference or the note that its item is missing.
    std::string d = missing.empty() ? compare(r, got) : missing;
    // The loop goes on once the list is full, because the counts below need every record.
    if (!d.empty() && out.size() < most) out.push_back(d);
  }
  // Catches items that no record asked for. With 3 polygons built and records for 0 and 1, both
  // records can match, and only this adds "polygon: 3 built, 2 expected".
  auto count_is = [&](const char* kind, size_t n) {
    if (counts[kind] != n && out.size() < most)
      out.push_back(std::string(kind) + ": " + std::to_string(n) + " built, " + std::to_string(counts[kind]) +
                    " expected");
  };
  // These come last, so when the records alone fill the list, a wrong count is not shown.
  count_is("viewport", s.viewports.size());
  count_is("model", s.models.size());
  count_is("polygon", s.polygons.size());
  count_is("vertex", s.vertices.size());
  return out;
}

}  // namespace m3::testing
