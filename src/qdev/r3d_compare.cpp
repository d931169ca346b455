// qdev r3d-compare: draws a Real3D frame dump with the GPU 3D renderer (on the windowless device)
// and with the software renderer, and compares the two pictures as the render tests do: the pixels
// beyond 2 steps, the largest and the mean difference; exit 1 past the tests' thresholds.
#include "qdev/frame_dump_load.hpp"
#include "qdev/qdev.hpp"
#include "render/gpu_device.hpp"
#include "render/picture_compare.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Options {
    qdev::DumpFiles files;
    bool quads = false;
};

void table(qdev::OptionTable& t, Options& o) {
    qdev::dump_rows(t, o.files);
    t.flag("--quads", "draws whole quads, not triangles", o.quads);
}

int r3d_compare(Options& o) {
    const std::string &dump_path = o.files.dump, &vrom_path = o.files.vrom, &rom_path = o.files.rom;
    const bool quads = o.quads;
    qdev::LoadedDump loaded = qdev::load_frame_dump(dump_path, vrom_path, rom_path);
    if (!loaded.device) return 1;
    GpuDevice gpu;
    if (!create_windowless_gpu_device(gpu)) {
        std::printf("qdev r3d-compare: no GPU device (%s)\n", gpu.error.c_str());
        destroy_gpu_device(gpu);
        return 1;
    }
    picture_compare::Comparison c;
    std::string error;
    const bool drawn = picture_compare::compare_renderers(gpu, *loaded.device, quads, c, error);
    const std::string device = describe_gpu_device(gpu);
    destroy_gpu_device(gpu);
    if (!drawn) {
        std::printf("qdev r3d-compare: no GPU 3D renderer (%s)\n", error.c_str());
        return 1;
    }
    const bool ok = picture_compare::acceptable(c.difference);
    std::printf("qdev r3d-compare: %s, %s: %s\n%s\n", device.c_str(), quads ? "whole quads" : "triangles",
                picture_compare::describe(c.difference, m3::Real3dRenderer::width).c_str(),
                ok ? "within the thresholds" : "past the thresholds");
    return ok ? 0 : 1;
}

}  // namespace

QDEV_COMMAND("r3d-compare",
             "draws a Real3D frame dump with the GPU and the software 3D renderers and compares the pictures; exit 1 "
             "past the render tests' thresholds",
             Options, table, r3d_compare);
