// qdev r3d-info: loads a Real3D frame dump, builds its scene as a picture producer would, and prints
// what the walk found: the counters, and on request the viewports, the model draws, the first
// polygons, and with a game RAM image the game's camera, bodies, effects and name keys.
#include <cstdio>
#include <string>
#include <vector>

#include "m3/bus/bus.hpp"
#include "m3/real3d/game_ram.hpp"
#include "m3/real3d/scene_builder.hpp"
#include "qdev/args.hpp"
#include "qdev/frame_dump_load.hpp"
#include "qdev/qdev.hpp"

namespace {

// viewports and viewport_infos run in parallel: entry i of one belongs to entry i of the other.
void print_viewports(const m3::Real3dScene& s) {
    for (size_t i = 0; i < s.viewports.size(); ++i) {
        const auto& v = s.viewports[i];
        const auto& info = s.viewport_infos[i];
        std::printf(
            "viewport %zu: node 0x%06x, priority %d, rectangle %g %g %g x %g, window %g %g %g %g, camera matrix %d, "
            "models %d%s\n",
            i, info.node_address, v.priority, v.x, v.y, v.width, v.height, v.left, v.right, v.bottom, v.top,
            info.camera_matrix_number, info.model_count, info.disabled ? ", disabled" : "");
    }
}

void print_models(const m3::Real3dScene& s) {
    for (size_t i = 0; i < s.models.size(); ++i) {
        const auto& m = s.models[i];
        // The address is cut to its low 24 bits, the six digits printed.
        std::printf("model %zu: address 0x%06x, viewport %u, path 0x%08x, node tag %d, object %u, polygons %u\n", i,
                    m.model_address & 0xFFFFFF, m.viewport, m.path_hash, m.node_tag, m.object_value, m.polygon_count);
    }
}

// Stops at the scene's end or at count, whichever comes first, so a count larger than the scene
// prints all its polygons.
void print_polygons(const m3::Real3dScene& s, uint64_t count) {
    for (size_t i = 0; i < s.polygons.size() && i < count; ++i) {
        const auto& p = s.polygons[i];
        std::printf(
            "polygon %zu: address 0x%06x, viewport %d, priority %d, colour %.4f %.4f %.4f %.4f, texture format %d "
            "at %d %d size %d x %d page %d, wrap %u %u, mip bias %.4f levels %d, %s, %u vertices:\n",
            i, uint32_t(p.address) & 0xFFFFFF, p.viewport, p.priority, p.colour[0], p.colour[1], p.colour[2],
            p.colour[3], p.texture_format, p.texture_x, p.texture_y, p.texture_width, p.texture_height,
            p.texture_page_y, p.wrap_u, p.wrap_v, p.mip_bias, p.mip_levels, p.not_opaque ? "not opaque" : "opaque",
            p.vertex_count);
        // The polygons share one vertex array, each owning a run of it: first_vertex 12 with
        // vertex_count 4 prints vertices 12 to 15.
        for (int k = 0; k < p.vertex_count; ++k) {
            const auto& v = s.vertices[size_t(p.first_vertex + k)];
            std::printf("  %.4f %.4f %.4f  uv %.3f %.3f  shade %.4f  normal %.4f %.4f %.4f\n", v.x, v.y, v.z, v.u, v.v,
                        v.shade, v.nx, v.ny, v.nz);
        }
    }
}

void print_camera(const char* name, const m3::FixedWords& c) {
    std::printf("%s: valid %u, position %g %g %g, height reference %g, area %u, mode 0x%04x, mode byte 0x%02x\n", name,
                c.valid, c.floats[0], c.floats[1], c.floats[2], c.height_reference, c.area, c.mode, c.mode_byte);
}

// Prints each kind of game data beside its "before" counterpart, which the scene holds in separate
// fields. The last line comes from names and not from the scene, so it needs the same object that
// build_scene was given.
void print_game(const m3::Real3dScene& s, const m3::ModelNames& names) {
    print_camera("camera", s.camera_a);
    print_camera("camera before", s.camera_b);
    std::printf("bodies: %zu, before %zu; effects: %zu, before %zu\n", s.body_list.size(), s.second_body_list.size(),
                s.effects.size(), s.effects_before.size());
    for (const auto& p : s.bodies_put_down) std::printf("put down: %g %g %g\n", p.x, p.y, p.z);
    std::printf("model names read %llu, keys made %llu, table addresses %zu\n",
                static_cast<unsigned long long>(names.names_read), static_cast<unsigned long long>(names.keys_made),
                names.address_map.size());
}

// Zero polygons means none are printed, so --polygons 0 is the same as leaving it out.
struct Options {
    qdev::DumpFiles files;
    std::string ram;
    bool viewports = false, models = false;
    uint64_t polygons = 0, extra_width = 0;
};

void table(qdev::OptionTable& t, Options& o) {
    qdev::dump_rows(t, o.files);
    // The limit of 4096 also keeps the later cast to int32_t exact.
    t.value("--extra-width", "S", "the scene widened by S pixels on each side, up to 4096",
            qdev::count(o.extra_width, 0, 4096, "--extra-width needs a number of pixels up to 4096"));
    t.flag("--viewports", "prints the viewports", o.viewports);
    t.flag("--models", "prints the model draws", o.models);
    t.value("--polygons", "N", "prints the first N polygons",
            qdev::count(o.polygons, 0, UINT64_MAX, "--polygons needs a count"));
    t.value("--ram", "FILE", "the game's work RAM: prints its camera, bodies, effects and name keys", o.ram);
    // The model names are loaded from the game ROM, so RAM alone is not enough to go on.
    t.check([&o] {
        if (!o.ram.empty() && o.files.rom.empty()) throw qdev::Refusal("--ram needs --rom for the model names");
    });
}

// Each failure gives exit code 1. The RAM image is read before the dump, so a bad RAM file ends
// the command before the dump is loaded.
int r3d_info(Options& o) {
    const std::string &dump_path = o.files.dump, &vrom_path = o.files.vrom, &rom_path = o.files.rom, &ram_path = o.ram;
    const bool viewports = o.viewports, models = o.models;
    const uint64_t polygons = o.polygons, extra_width = o.extra_width;

    // Work RAM has its size; the dump and the video ROM are bounded by the loader.
    std::vector<uint8_t> ram;
    if (!ram_path.empty()) {
        if (std::string why = qdev::read_image(ram_path, m3::Bus::ram_size, ram); !why.empty()) {
            std::printf("%s\n", why.c_str());
            return 1;
        }
    }
    qdev::LoadedDump loaded = qdev::load_frame_dump(dump_path, vrom_path, rom_path);
    // An empty device is the loader's sign of failure; nothing is printed about it here.
    if (!loaded.device) return 1;
    // A reference into loaded, which therefore has to live as long as the scene is being built.
    const m3::Real3d& device = *loaded.device;
    m3::Real3dSceneBuilder builder;
    // Set before either build below, as the width is part of how the builder makes the scene.
    builder.set_extra_width(int32_t(extra_width));
    m3::Real3dScene scene;
    m3::ModelNames names;
    // With a RAM image, build_scene drives the builder and gets the game's data and model names as
    // well; without one the builder works from the device alone. names is declared outside the
    // branch because print_game reads its counts at the end.
    if (!ram_path.empty()) {
        names.load(loaded.rom);
        m3::FrameReader reader;
        m3::build_scene(builder, device, ram, names, reader, scene);
    } else {
        builder.build(device, scene);
    }

    // A blank scene is not an error: the counters and the requested lists are still printed.
    std::printf("%s%s\n", dump_path.c_str(), scene.blank ? ": blank (no 3D in this picture)" : "");
    // Each table row pairs a name with a pointer to a member of the counters, so a counter added
    // to the table shows up here without a change.
    for (const auto& c : m3::scene_counter_names) std::printf("%-24s %u\n", c.name, scene.counters.*c.field);
    if (viewports) print_viewports(scene);
    if (models) print_models(scene);
    if (polygons) print_polygons(scene, polygons);
    // The same condition as for build_scene above: without RAM the names were never loaded.
    if (!ram_path.empty()) print_game(scene, names);
    return 0;
}

QDEV_COMMAND("r3d-info", "builds a Real3D frame dump's scene and prints its counters, viewports, draws and polygons",
             Options, table, r3d_info);

}  // namespace
