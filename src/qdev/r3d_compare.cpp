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

const char* usage_text = "usage: qdev r3d-compare DUMP [--vrom FILE | --rom PATH] [--quads]\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "qdev r3d-compare: %s\n%s", why.c_str(), usage_text);
    return 2;
}

int r3d_compare(const std::vector<std::string>& args) {
    std::string dump_path, vrom_path, rom_path;
    bool quads = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (a == "--vrom" || a == "--rom") {
            if (i + 1 >= args.size()) return usage(a + " needs a value");
            (a == "--vrom" ? vrom_path : rom_path) = args[++i];
        } else if (a == "--quads") {
            quads = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (dump_path.empty()) {
            dump_path = a;
        } else {
            return usage("one dump at a time");
        }
    }
    if (dump_path.empty()) return usage("no dump given");
    if (!vrom_path.empty() && !rom_path.empty()) return usage("--vrom and --rom are one or the other");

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
             "DUMP [--vrom FILE | --rom PATH] [--quads]: draws a Real3D frame dump with the GPU and the software 3D "
             "renderers and compares the pictures; exit 1 past the render tests' thresholds",
             r3d_compare);
