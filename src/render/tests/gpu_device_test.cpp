// The GPU device: which shader form a device gets, the description text, and creation without a window.
#include "render/gpu_device.hpp"
#include "render/shader_code.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// These bytes are never handed to a driver: the test compares just the pointer and the size that
// come back.
const uint8_t fake_spirv[8] = {0x03, 0x02, 0x23, 0x07, 0, 0, 0, 0};
const ShaderCode both{fake_spirv, sizeof fake_spirv, "fragment float4 main0() {}"};

// SPIR-V wins when a device takes both forms, and MSL is the second choice. The entry point
// follows the form, main or main0, and the MSL size is the text's length without its terminating
// zero.
TEST(GpuDevice, ShaderFormIsSpirvWheneverTakenThenMsl) {
    struct Case {
        gpu::ShaderFormat formats;
        bool found;
        gpu::ShaderFormat format;
        const char* entry;
        size_t size;
    } cases[] = {
        {gpu::shader_format_spirv | gpu::shader_format_msl, true, gpu::shader_format_spirv, "main", sizeof fake_spirv},
        {gpu::shader_format_spirv, true, gpu::shader_format_spirv, "main", sizeof fake_spirv},
        {gpu::shader_format_msl, true, gpu::shader_format_msl, "main0", std::strlen(both.msl)},
        {gpu::shader_format_dxil, false, 0, "", 0},
        {gpu::shader_format_dxbc | gpu::shader_format_metallib, false, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats);
        auto choice = choose_shader_code(c.formats, both);
        ASSERT_EQ(choice.has_value(), c.found);
        // A device that takes neither form gives an empty optional, which must not be dereferenced
        // below.
        if (!c.found) continue;
        EXPECT_EQ(choice->format, c.format);
        EXPECT_STREQ(choice->entrypoint, c.entry);
        EXPECT_EQ(choice->size, c.size);
        // Comparing addresses and not contents shows that the choice refers to the caller's code
        // and makes no copy.
        EXPECT_EQ(choice->code, c.format == gpu::shader_format_spirv ? fake_spirv
                                                                      : reinterpret_cast<const uint8_t*>(both.msl));
    }
}

// A default-constructed record has no device behind it. The text calls answer with a word and
// shader creation with null, so callers need no check of their own first.
TEST(GpuDevice, WithoutADeviceEverythingSaysNone) {
    GpuDevice none;
    EXPECT_EQ(gpu_driver_name(none), "none");
    EXPECT_EQ(describe_gpu_device(none), "none");
    EXPECT_EQ(create_shader(none, look_codes[0], gpu::ShaderStage::fragment, {1, 1, 0}), nullptr);
}

// Runs the text through combinations of empty fields. The driver's version is preferred to its
// info string, which stands in when the version is empty; with no driver field at all the driver
// part is dropped, and an empty name becomes "unknown card".
TEST(GpuDevice, DescriptionFromThePropertyStrings) {
    gpu_test::ValidatedDevice dev;
    ASSERT_TRUE(dev.get());
    struct Case {
        gpu::DeviceProperties props;
        const char* text;
    } cases[] = {
        {{"GeForce X", "NVIDIA", "1.2.3", "info"}, "GeForce X (vulkan; driver NVIDIA 1.2.3)"},
        {{"GeForce X", "", "", ""}, "GeForce X (vulkan)"},
        {{"GeForce X", "NVIDIA", "", "Mesa 23"}, "GeForce X (vulkan; driver NVIDIA Mesa 23)"},
        {{"GeForce X", "", "", "Mesa 23"}, "GeForce X (vulkan; driver Mesa 23)"},
        {{"GeForce X", "", "4.5", ""}, "GeForce X (vulkan; driver 4.5)"},
        {{"", "radv", "", ""}, "unknown card (vulkan; driver radv)"},
    };
    for (const auto& c : cases) {
        gpu::override_device_properties(dev.get(), &c.props);
        EXPECT_EQ(describe_gpu_device(dev.gpu), c.text);
    }
    // Null lifts the override, so the lines below see the device's own strings.
    gpu::override_device_properties(dev.get(), nullptr);
    // The real device: its own name and driver from Vulkan's properties.
    gpu::DeviceProperties real = gpu::get_device_properties(dev.get());
    EXPECT_FALSE(real.name.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test; the driver part
    // that follows depends on the machine.
    EXPECT_EQ(describe_gpu_device(dev.gpu).rfind(real.name + " (vulkan", 0), 0u) << describe_gpu_device(dev.gpu);
    EXPECT_EQ(gpu_driver_name(dev.gpu), "vulkan");
}

TEST(GpuDevice, ShadersFollowTheDeviceFormats) {
    gpu_test::ValidatedDevice dev;
    ASSERT_TRUE(dev.get());
    gpu::Shader* s = create_shader(dev.gpu, look_codes[0], gpu::ShaderStage::fragment, {1, 1, 0});
    EXPECT_NE(s, nullptr) << dev.gpu.error;
    if (s) gpu::release_shader(dev.get(), s);

    gpu::override_shader_formats(dev.get(), gpu::shader_format_dxil);
    EXPECT_EQ(create_shader(dev.gpu, look_codes[0], gpu::ShaderStage::fragment, {1, 1, 0}), nullptr);
    EXPECT_EQ(dev.gpu.error, "no shader format this device takes");
    // The pipeline helper reports the same text as the shader call, so the reason for the failure
    // reaches the caller through it.
    EXPECT_EQ(make_fullscreen_pipeline(dev.gpu, look_codes[0], 1), nullptr);
    EXPECT_EQ(dev.gpu.error, "no shader format this device takes");

    // An MSL-only device is offered the (empty) MSL text, which this layer refuses in its own words.
    dev.gpu.error.clear();
    gpu::override_shader_formats(dev.get(), gpu::shader_format_msl);
    EXPECT_EQ(create_shader(dev.gpu, look_codes[0], gpu::ShaderStage::fragment, {1, 1, 0}), nullptr);
    EXPECT_FALSE(dev.gpu.error.empty());
    gpu::override_shader_formats(dev.get(), 0);
}

TEST(GpuDevice, WindowlessDeviceMakesTheFullScreenPipelines) {
    gpu_test::ValidatedDevice dev;
    ASSERT_TRUE(dev.get());
    EXPECT_TRUE(dev.gpu.started_video);
    EXPECT_EQ(dev.gpu.window, nullptr);
    EXPECT_FALSE(dev.gpu.mailbox);
    // Every variant of the look programs.
    std::vector<std::pair<const ShaderCode*, unsigned>> programs;
    // The second value is the sampler count: one for a finished picture, three for the layered
    // programs. It has to fit what the shader declares.
    for (const ShaderCode& code : look_codes) programs.push_back({&code, 1u});
    for (const ShaderCode& code : layered_look_codes) programs.push_back({&code, 3u});
    for (auto [code, samplers] : programs) {
        gpu::GraphicsPipeline* p = make_fullscreen_pipeline(dev.gpu, *code, samplers);
        EXPECT_NE(p, nullptr) << dev.gpu.error;
        if (p) gpu::release_graphics_pipeline(dev.get(), p);
    }
    // Without a window the device cannot be given one it never asked SDL's video for.
    EXPECT_FALSE(gpu::claim_window(dev.get(), nullptr));
}

TEST(GpuDevice, DestroyLeavesTheRecordEmpty) {
    gpu_test::want_validation();
    GpuDevice g;
    ASSERT_TRUE(create_windowless_gpu_device(g)) << g.error;
    // A leftover message is planted so that the last check proves the record's error is cleared
    // along with the device.
    g.error = "old";
    destroy_gpu_device(g);
    EXPECT_EQ(g.device, nullptr);
    EXPECT_FALSE(g.started_video);
    EXPECT_TRUE(g.error.empty());
}

}  // namespace
