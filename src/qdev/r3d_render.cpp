// qdev r3d-render: loads a Real3D frame dump, draws it with the software 3D renderer, or with --gpu
// with the GPU 3D renderer on the windowless device at a render scale and side width, and writes the
// picture as a PNG, with the time the steps took (the median of several frames with --repeat).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "m3/real3d/scene_builder.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "qdev/args.hpp"
#include "qdev/frame_dump_load.hpp"
#include "qdev/qdev.hpp"
#include "render/gpu_renderer.hpp"
#include "render/png_writer.hpp"

namespace {

const char* usage_text =
    "usage: qdev r3d-render DUMP --out OUT.png [--vrom FILE | --rom PATH] [--workers N] [--quads] [--repeat N]\n"
    "       qdev r3d-render DUMP --out OUT.png [--vrom FILE | --rom PATH] --gpu [--scale N] [--side S] [--quads] "
    "[--repeat N]\n";

int usage(const char* why) {
    std::fprintf(stderr, "qdev r3d-render: %s\n%s", why, usage_text);
    return 2;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The dump's scene on the GPU, from a scene builder widened by the side; the picture read back.
int render_on_gpu(const qdev::LoadedDump& loaded, const std::string& out_path, int scale, int side, bool quads,
                  uint64_t repeat) {
    m3::Real3dSceneBuilder builder;
    builder.set_extra_width(side);
    m3::Real3dScene scene;
    builder.build(*loaded.device, scene);
    GpuDevice gpu;
    GpuRenderer renderer;
    renderer.whole_quads = quads;
    int status = 0;
    if (!create_windowless_gpu_device(gpu)) {
        std::printf("qdev r3d-render: no GPU device (%s)\n", gpu.error.c_str());
        status = 1;
    } else if (!setup_picture_pipelines(renderer, gpu, scale, side)) {
        std::printf("qdev r3d-render: no GPU 3D renderer (%s)\n", renderer.error.c_str());
        status = 1;
    }
    std::vector<uint32_t> picture;
    std::vector<double> build, upload, draw;
    for (uint64_t k = 0; status == 0 && k < repeat; ++k) {
        // Every frame reads back, as a capture does; the same sheet is uploaded whole only once.
        submit_picture_passes(renderer, scene, loaded.device->sheet, m3::Real3d::sheet_texels, 1, &picture);
        build.push_back(renderer.build_ms);
        upload.push_back(renderer.upload_ms);
        draw.push_back(renderer.draw_ms);
    }
    if (status == 0 && picture.size() != size_t(renderer.width()) * size_t(renderer.height())) {
        std::printf("qdev r3d-render: the picture wasn't read back from the GPU\n");
        status = 1;
    }
    if (status == 0 && !render::write_png(out_path, picture.data(), renderer.width(), renderer.height())) {
        std::printf("%s: can't be written\n", out_path.c_str());
        status = 1;
    }
    if (status == 0)
        std::printf("%s, %dx%d: build: %.3f ms, upload: %.3f ms, draw: %.3f ms, %u passes, %u draws\n",
                    describe_gpu_device(gpu).c_str(), renderer.width(), renderer.height(), median(build),
                    median(upload), median(draw), renderer.passes, renderer.draws);
    destroy_gpu_renderer(renderer);
    destroy_gpu_device(gpu);
    return status;
}

int r3d_render(const std::vector<std::string>& args) {
    std::string dump_path, out_path, vrom_path, rom_path;
    uint64_t workers = 0, repeat = 1, scale = 1, side = 0;
    bool quads = false, gpu = false, gpu_options = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--out") {
            if (!value(out_path)) return usage("--out needs a file");
        } else if (a == "--vrom") {
            if (!value(vrom_path)) return usage("--vrom needs a file");
        } else if (a == "--rom") {
            if (!value(rom_path)) return usage("--rom needs a ROM set");
        } else if (a == "--workers") {
            const auto n = value(v) ? qdev::parse_count(v) : std::nullopt;
            if (!n || *n < 1 || *n > 64) return usage("--workers needs a count from 1 to 64");
            workers = *n;
        } else if (a == "--repeat") {
            const auto n = value(v) ? qdev::parse_count(v) : std::nullopt;
            if (!n || *n < 1 || *n > 100000) return usage("--repeat needs a count from 1 to 100000");
            repeat = *n;
        } else if (a == "--scale") {
            const auto n = value(v) ? qdev::parse_count(v) : std::nullopt;
            if (!n || *n < 1 || *n > 8) return usage("--scale needs a render scale from 1 to 8");
            scale = *n;
            gpu_options = true;
        } else if (a == "--side") {
            const auto n = value(v) ? qdev::parse_count(v) : std::nullopt;
            if (!n || *n > 1024) return usage("--side needs a width from 0 to 1024");
            side = *n;
            gpu_options = true;
        } else if (a == "--gpu") {
            gpu = true;
        } else if (a == "--quads") {
            quads = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (dump_path.empty()) {
            dump_path = a;
        } else {
            return usage("one dump at a time");
        }
    }
    if (dump_path.empty()) return usage("no dump given");
    if (out_path.empty()) return usage("no --out file given");
    if (!vrom_path.empty() && !rom_path.empty()) return usage("--vrom and --rom are one or the other");
    if (gpu_options && !gpu) return usage("--scale and --side are for --gpu");
    if (gpu && workers) return usage("--workers is for the software renderer");

    qdev::LoadedDump loaded = qdev::load_frame_dump(dump_path, vrom_path, rom_path);
    if (!loaded.device) return 1;
    if (gpu) return render_on_gpu(loaded, out_path, int(scale), int(side), quads, repeat);

    // Without --workers, as many as the board thread would take.
    m3::Real3dRenderer renderer{int32_t(workers)};
    renderer.whole_quads = quads;
    std::vector<double> build, setup, rows;
    for (uint64_t k = 0; k < repeat; ++k) {
        renderer.render(*loaded.device);
        build.push_back(renderer.times.build_ms);
        setup.push_back(renderer.times.setup_ms);
        rows.push_back(renderer.times.rows_ms);
    }
    if (!render::write_png(out_path, renderer.colour.data(), m3::Real3dRenderer::width, m3::Real3dRenderer::height)) {
        std::printf("%s: can't be written\n", out_path.c_str());
        return 1;
    }
    std::printf("build: %.3f ms, set-up: %.3f ms, rows: %.3f ms\n", median(build), median(setup), median(rows));
    return 0;
}

QDEV_COMMAND("r3d-render",
             "DUMP --out OUT.png [--vrom FILE | --rom PATH] [--workers N | --gpu [--scale N] [--side S]] [--quads] "
             "[--repeat N]: draws a Real3D frame dump with the software 3D renderer, or on the GPU, into a PNG and "
             "prints how long it took",
             r3d_render);

}  // namespace
