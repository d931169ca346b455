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

// Draws one loaded frame dump as many times as asked, gathers each step's time per draw, then
// writes one PNG and prints the median times. The option table fills Options and ties the GPU's
// options to --gpu; r3d_render loads the dump and either hands it to render_on_gpu or runs the
// software renderer itself. The GPU path builds the scene once before its loop, while the software
// path gives the renderer the device for each frame. A failure prints a sentence and ends with
// exit 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Four sorted times 1, 2, 4, 9 give (2 + 4) / 2 = 3; three give the middle one, v[1]. There
    // has to be at least one time, which a repeat of 1 or more ensures.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The dump's scene on the GPU, from a scene builder widened by the side; the picture read back.
int render_on_gpu(const qdev::LoadedDump& loaded, const std::string& out_path, int scale, int side, bool quads,
                  uint64_t repeat) {
    m3::Real3dSceneBuilder builder;
    // Has to come before build. The same side goes to setup_picture_pipelines below, so scene and
    // picture are made for one width.
    builder.set_extra_width(side);
    m3::Real3dScene scene;
    builder.build(*loaded.device, scene);
    GpuDevice gpu;
    GpuRenderer renderer;
    renderer.whole_quads = quads;
    // Failures are carried in status instead of returning at once, so that each path reaches the
    // two destroy calls at the end.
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
    // After a failed setup the loop doesn't run and the time lists stay empty; the medians are
    // taken only with status 0.
    for (uint64_t k = 0; status == 0 && k < repeat; ++k) {
        // Every frame reads back, as a capture does; the same sheet is uploaded whole only once.
        submit_picture_passes(renderer, scene, loaded.device->sheet, m3::Real3d::sheet_texels, 1, &picture);
        // The first frame's whole sheet upload is one of the samples: with a repeat of 1 it is the
        // time printed, with 5 the median passes over it if it stands out.
        build.push_back(renderer.build_ms);
        upload.push_back(renderer.upload_ms);
        draw.push_back(renderer.draw_ms);
    }
    // write_png gets a bare pointer and the two sizes, so a shorter picture would be read past its
    // end.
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
    // The renderer's objects belong to the device, so they go first.
    destroy_gpu_renderer(renderer);
    destroy_gpu_device(gpu);
    return status;
}

struct Options {
    qdev::DumpFiles files;
    std::string out;
    // 64 bits wide because qdev::count fills them; the ranges in the table keep the later casts to
    // int exact. A workers count of 0 means that --workers wasn't given.
    uint64_t workers = 0, repeat = 1, scale = 1, side = 0;
    bool quads = false, gpu = false;
};

void table(qdev::OptionTable& t, Options& o) {
    qdev::dump_rows(t, o.files);
    t.value("--out", "OUT.png", "the picture to write", o.out).required("no --out file given");
    // The row is kept so that the others can name it: --workers is refused beside --gpu, while
    // --scale and --side are refused without it.
    const qdev::Row gpu = t.flag("--gpu", "draws with the GPU 3D renderer on the windowless device", o.gpu);
    t.value("--workers", "N", "the software renderer's workers, 1 to 64 (as many as the board thread takes without it)",
            qdev::count(o.workers, 1, 64, "--workers needs a count from 1 to 64"))
        .excludes(gpu);
    t.value("--scale", "N", "the GPU's render scale, 1 to 8",
            qdev::count(o.scale, 1, 8, "--scale needs a render scale from 1 to 8"))
        .needs(gpu);
    t.value("--side", "S", "the GPU picture's side width, 0 to 1024",
            qdev::count(o.side, 0, 1024, "--side needs a width from 0 to 1024"))
        .needs(gpu);
    // Not tied to --gpu, since both renderers have whole_quads.
    t.flag("--quads", "draws whole quads, not triangles", o.quads);
    t.value("--repeat", "N", "draws N times and gives the median times, 1 to 100000",
            qdev::count(o.repeat, 1, 100000, "--repeat needs a count from 1 to 100000"));
}

int r3d_render(Options& o) {
    const std::string &dump_path = o.files.dump, &out_path = o.out, &vrom_path = o.files.vrom, &rom_path = o.files.rom;
    const uint64_t workers = o.workers, repeat = o.repeat, scale = o.scale, side = o.side;
    const bool quads = o.quads, gpu = o.gpu;

    qdev::LoadedDump loaded = qdev::load_frame_dump(dump_path, vrom_path, rom_path);
    if (!loaded.device) return 1;
    if (gpu) return render_on_gpu(loaded, out_path, int(scale), int(side), quads, repeat);

    // Without --workers, as many as the board thread would take.
    m3::Real3dRenderer renderer{int32_t(workers)};
    renderer.whole_quads = quads;
    std::vector<double> build, setup, rows;
    // One renderer serves all the frames, and its colour buffer holds the last one when the PNG is
    // written.
    for (uint64_t k = 0; k < repeat; ++k) {
        renderer.render(*loaded.device);
        build.push_back(renderer.times.build_ms);
        setup.push_back(renderer.times.setup_ms);
        rows.push_back(renderer.times.rows_ms);
    }
    // The software picture has a fixed size, without scale or side.
    if (!render::write_png(out_path, renderer.colour.data(), m3::Real3dRenderer::width, m3::Real3dRenderer::height)) {
        std::printf("%s: can't be written\n", out_path.c_str());
        return 1;
    }
    std::printf("build: %.3f ms, set-up: %.3f ms, rows: %.3f ms\n", median(build), median(setup), median(rows));
    return 0;
}

QDEV_COMMAND("r3d-render",
             "draws a Real3D frame dump with the software 3D renderer, or on the GPU, into a PNG and prints how long "
             "it took",
             Options, table, r3d_render);

}  // namespace
