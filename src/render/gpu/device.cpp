// The GPU layer's device: the Vulkan instance (with the validation layer when asked), the physical and
// logical device, the property strings SDL would report, errors, counters, and the bookkeeping that
// keeps objects alive until the command buffers using them have finished.
#include "render/gpu/internal.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef QUARREND_SANITIZED
#include <dlfcn.h>

// What the Vulkan loader, the driver, the validation layer and SDL's D-Bus connection allocate and
// never free is their own: the layer's checks at device destruction say whether every object of
// ours is gone. The list of what was suppressed stays out of the program's error output.
extern "C" [[gnu::used]] const char* __lsan_default_suppressions() {
    return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libVkLayer_khronos_validation.so\nleak:libdbus-1.so\n";
}
extern "C" [[gnu::used]] const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace gpu {

namespace {

thread_local std::string error_text;

// In sanitizer builds the Vulkan libraries stay loaded once used: unloaded, their memory could
// neither be told from ours nor named by the leak check at exit.
void keep_vulkan_loaded() {
#ifdef QUARREND_SANITIZED
    static void* const kept[] = {dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE)};
    (void)kept;
#endif
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                      VkDebugUtilsMessageTypeFlagsEXT,
                                                      const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        auto* device = static_cast<Device*>(user);
        device->validation_messages++;
        std::fprintf(stderr, "gpu: validation: %s\n", data && data->pMessage ? data->pMessage : "(no text)");
    }
    return VK_FALSE;
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

bool has_layer(const char* name) {
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    for (auto& l : layers)
        if (std::strcmp(l.layerName, name) == 0) return true;
    return false;
}

bool has_device_extension(VkPhysicalDevice physical, const char* name) {
    uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> exts(n);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &n, exts.data());
    for (auto& e : exts)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

int device_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
        default: return 0;
    }
}

// The driver version the way drivers number themselves.
std::string driver_version_text(const VkPhysicalDeviceProperties& p, VkDriverId id) {
    uint32_t v = p.driverVersion;
    char buf[64];
    if (id == VK_DRIVER_ID_NVIDIA_PROPRIETARY)
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (v >> 22) & 0x3FF, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F);
    else if (id == VK_DRIVER_ID_INTEL_PROPRIETARY_WINDOWS)
        std::snprintf(buf, sizeof buf, "%u.%u", v >> 14, v & 0x3FFF);
    else
        std::snprintf(buf, sizeof buf, "%u.%u.%u", VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v),
                      VK_API_VERSION_PATCH(v));
    return buf;
}

void destroy_record(Device* d, CommandRecord* r) {
    for (auto pool : r->pools) {
        vkDestroyDescriptorPool(d->device, pool, nullptr);
        d->live_objects--;
    }
    r->pools.clear();
    for (auto& block : r->uniform_blocks) block.buffer->destroy(d), delete block.buffer;
    r->uniform_blocks.clear();
    if (r->fence) vkDestroyFence(d->device, r->fence, nullptr), d->live_objects--;
    if (r->cb) vkFreeCommandBuffers(d->device, d->command_pool, 1, &r->cb), d->live_objects--;
    r->fence = VK_NULL_HANDLE;
    r->cb = VK_NULL_HANDLE;
    delete r->handle;
    r->handle = nullptr;
}

}  // namespace

void set_error(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    error_text = buf;
}

const char* get_error() { return error_text.c_str(); }

const char* vk_result_text(VkResult r) {
    switch (r) {
        case VK_SUCCESS: return "success";
        case VK_NOT_READY: return "not ready";
        case VK_TIMEOUT: return "timeout";
        case VK_SUBOPTIMAL_KHR: return "suboptimal swapchain";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
        case VK_ERROR_INITIALIZATION_FAILED: return "initialisation failed";
        case VK_ERROR_DEVICE_LOST: return "device lost";
        case VK_ERROR_MEMORY_MAP_FAILED: return "memory map failed";
        case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "incompatible driver";
        case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
        case VK_ERROR_SURFACE_LOST_KHR: return "surface lost";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "window already in use";
        case VK_ERROR_OUT_OF_DATE_KHR: return "swapchain out of date";
        case VK_ERROR_OUT_OF_POOL_MEMORY: return "out of pool memory";
        default: return "Vulkan error";
    }
}

Device* create_device(const DeviceCreateInfo& info) {
    if (!(info.shader_formats & shader_format_spirv)) {
        set_error("no GPU back end takes the offered shader formats (Vulkan takes SPIR-V)");
        return nullptr;
    }
    auto d = std::make_unique<Device>();
    d->validation = info.validation || info.debug_mode || env_on("QUARREND_GPU_VALIDATION");

    std::vector<const char*> extensions;
    std::vector<const char*> sdl_names;
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_Vulkan_LoadLibrary(nullptr) == 0) {
        d->sdl_vulkan_loaded = true;
        unsigned n = 0;
        if (SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr) && n > 0) {
            sdl_names.resize(n);
            if (SDL_Vulkan_GetInstanceExtensions(nullptr, &n, sdl_names.data())) {
                extensions.insert(extensions.end(), sdl_names.begin(), sdl_names.begin() + n);
                d->surface_support = true;
            }
        }
    }
    std::vector<const char*> layers;
    VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = on_validation_message;
    messenger.pUserData = d.get();
    if (d->validation) {
        if (!has_layer("VK_LAYER_KHRONOS_validation")) {
            set_error("the Vulkan validation layer is not installed");
            if (d->sdl_vulkan_loaded) SDL_Vulkan_UnloadLibrary();
            return nullptr;
        }
        layers.push_back("VK_LAYER_KHRONOS_validation");
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
        features.pNext = &messenger;
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Quarrend";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pNext = d->validation ? &features : nullptr;
    ici.pApplicationInfo = &app;
    ici.enabledLayerCount = uint32_t(layers.size());
    ici.ppEnabledLayerNames = layers.data();
    ici.enabledExtensionCount = uint32_t(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    keep_vulkan_loaded();
    VkResult r = vkCreateInstance(&ici, nullptr, &d->instance);
    if (r != VK_SUCCESS) {
        set_error("couldn't start Vulkan (%s)", vk_result_text(r));
        if (d->sdl_vulkan_loaded) SDL_Vulkan_UnloadLibrary();
        return nullptr;
    }
    auto fail = [&](std::string text) -> Device* {
        destroy_device(d.release());
        set_error("%s", text.c_str());
        return nullptr;
    };
    if (d->validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(d->instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create) create(d->instance, &messenger, nullptr, &d->messenger);
    }

    uint32_t n = 0;
    vkEnumeratePhysicalDevices(d->instance, &n, nullptr);
    std::vector<VkPhysicalDevice> physicals(n);
    vkEnumeratePhysicalDevices(d->instance, &n, physicals.data());
    int best = -1;
    for (auto p : physicals) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(p, &props);
        if (props.apiVersion < VK_API_VERSION_1_1) continue;
        uint32_t qn = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, nullptr);
        std::vector<VkQueueFamilyProperties> queues(qn);
        vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, queues.data());
        for (uint32_t q = 0; q < qn; q++) {
            if (!(queues[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            if (device_rank(props.deviceType) > best) {
                best = device_rank(props.deviceType);
                d->physical = p;
                d->queue_family = q;
            }
            break;
        }
    }
    if (!d->physical) return fail("no Vulkan device with graphics was found");
    vkGetPhysicalDeviceProperties(d->physical, &d->properties);
    vkGetPhysicalDeviceMemoryProperties(d->physical, &d->memory);

    VkPhysicalDeviceFeatures have;
    vkGetPhysicalDeviceFeatures(d->physical, &have);
    if (!have.independentBlend) return fail("the Vulkan device lacks independent blending");
    VkPhysicalDeviceFeatures want{};
    want.independentBlend = VK_TRUE;
    want.depthClamp = have.depthClamp;
    want.fillModeNonSolid = have.fillModeNonSolid;
    want.samplerAnisotropy = have.samplerAnisotropy;
    d->depth_clamp = have.depthClamp;

    std::vector<const char*> device_exts;
    if (d->surface_support && has_device_extension(d->physical, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
        device_exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        d->swapchain_support = true;
    }
    bool driver_props = d->properties.apiVersion >= VK_API_VERSION_1_2 ||
                        has_device_extension(d->physical, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);
    if (driver_props && d->properties.apiVersion < VK_API_VERSION_1_2)
        device_exts.push_back(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);

    // Relaxed interface matching: a full-screen vertex program's uv may go unread by a fragment program.
    VkPhysicalDeviceMaintenance4Features maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES};
    maintenance4.maintenance4 = VK_TRUE;
    bool has_maintenance4 = has_device_extension(d->physical, VK_KHR_MAINTENANCE_4_EXTENSION_NAME);
    if (has_maintenance4) device_exts.push_back(VK_KHR_MAINTENANCE_4_EXTENSION_NAME);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = d->queue_family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = uint32_t(device_exts.size());
    dci.ppEnabledExtensionNames = device_exts.data();
    dci.pEnabledFeatures = &want;
    dci.pNext = has_maintenance4 ? &maintenance4 : nullptr;
    r = vkCreateDevice(d->physical, &dci, nullptr, &d->device);
    if (r != VK_SUCCESS) return fail(std::string("couldn't open the Vulkan device (") + vk_result_text(r) + ")");
    vkGetDeviceQueue(d->device, d->queue_family, 0, &d->queue);

    d->strings.name = d->properties.deviceName;
    d->strings.cpu = d->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    if (driver_props) {
        VkPhysicalDeviceDriverProperties dp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
        VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        p2.pNext = &dp;
        vkGetPhysicalDeviceProperties2(d->physical, &p2);
        d->strings.driver_name = dp.driverName;
        d->strings.driver_info = dp.driverInfo;
        d->strings.driver_version = driver_version_text(d->properties, dp.driverID);
    } else {
        d->strings.driver_version = driver_version_text(d->properties, VkDriverId(0));
    }

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = d->queue_family;
    if (vkCreateCommandPool(d->device, &pci, nullptr, &d->command_pool) != VK_SUCCESS)
        return fail("couldn't make a Vulkan command pool");
    d->live_objects++;
    return d.release();
}

void destroy_device(Device* d) {
    if (!d) return;
    if (d->device) {
        if (d->init_record) {
            CommandRecord* init = d->init_record;
            d->init_record = nullptr;
            vkEndCommandBuffer(init->cb);
            init->phase = CommandRecord::Phase::submitted;
            VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            si.commandBufferCount = 1;
            si.pCommandBuffers = &init->cb;
            vkResetFences(d->device, 1, &init->fence);
            vkQueueSubmit(d->queue, 1, &si, init->fence);
            d->in_flight.push_back(init);
        }
        vkDeviceWaitIdle(d->device);
        poll_completed(d);
        destroy_swapchain(d);
        if (d->offscreen) release_texture(d, d->offscreen), d->offscreen = nullptr;
        // Objects the caller never released go with the device.
        for (auto* t : std::vector<Texture*>(d->textures.begin(), d->textures.end())) release_texture(d, t);
        for (auto* b : std::vector<Buffer*>(d->buffers.begin(), d->buffers.end())) release_buffer(d, b);
        for (auto* b : std::vector<TransferBuffer*>(d->transfer_buffers.begin(), d->transfer_buffers.end()))
            release_transfer_buffer(d, b);
        for (auto& r : d->records) {
            if (r->phase != CommandRecord::Phase::free) finish_record(d, r.get());
            destroy_record(d, r.get());
        }
        d->records.clear();
        for (auto& [key, pass] : d->render_passes) vkDestroyRenderPass(d->device, pass, nullptr), d->live_objects--;
        for (auto& [key, layout] : d->set_layouts) vkDestroyDescriptorSetLayout(d->device, layout, nullptr), d->live_objects--;
        if (d->command_pool) vkDestroyCommandPool(d->device, d->command_pool, nullptr), d->live_objects--;
        vkDestroyDevice(d->device, nullptr);
    }
    if (d->messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(d->instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(d->instance, d->messenger, nullptr);
    }
    if (d->instance) vkDestroyInstance(d->instance, nullptr);
    if (d->sdl_vulkan_loaded) SDL_Vulkan_UnloadLibrary();
    delete d;
}

const char* get_device_driver(Device*) { return "vulkan"; }

DeviceProperties get_device_properties(Device* d) {
    if (d->properties_override) return *d->properties_override;
    return d->strings;
}

ShaderFormat get_shader_formats(Device* d) { return d->formats_override ? d->formats_override : shader_format_spirv; }

void override_shader_formats(Device* d, ShaderFormat formats) { d->formats_override = formats; }

void override_device_properties(Device* d, const DeviceProperties* p) {
    d->properties_override = p ? std::make_unique<DeviceProperties>(*p) : nullptr;
}

void refuse_texture_format(Device* d, TextureFormat format) { d->refused_format = format; }

void fail_allocation_after(Device* d, int64_t successes) { d->allocations_before_failure = successes; }

bool texture_supports_format(Device* d, TextureFormat format, TextureType, TextureUsage usage) {
    VkFormat f = vk_format(format);
    if (f == VK_FORMAT_UNDEFINED || format == d->refused_format) return false;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(d->physical, f, &fp);
    VkFormatFeatureFlags need = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (usage & texture_usage_sampler) need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    if (usage & texture_usage_color_target) need |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    if (usage & texture_usage_depth_stencil_target) need |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return (fp.optimalTilingFeatures & need) == need;
}

uint64_t validation_message_count(Device* d) { return d->validation_messages; }
uint64_t live_object_count(Device* d) { return d->live_objects; }
uint64_t device_memory_bytes(Device* d) { return d->memory_bytes; }

void set_offscreen_swapchain_size(Device* d, uint32_t width, uint32_t height) {
    width = std::max(1u, width), height = std::max(1u, height);
    if (width == d->offscreen_width && height == d->offscreen_height) return;
    d->offscreen_width = width;
    d->offscreen_height = height;
    if (d->offscreen) release_texture(d, d->offscreen), d->offscreen = nullptr;  // remade at the next acquire
}

// ---- memory -------------------------------------------------------------------------------------

uint32_t find_memory_type(Device* d, uint32_t bits, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags preferred) {
    for (int pass = 0; pass < 2; pass++) {
        VkMemoryPropertyFlags need = pass == 0 ? wanted | preferred : wanted;
        for (uint32_t i = 0; i < d->memory.memoryTypeCount; i++)
            if ((bits & (1u << i)) && (d->memory.memoryTypes[i].propertyFlags & need) == need) return i;
    }
    return UINT32_MAX;
}

bool allocate_memory(Device* d, VkMemoryRequirements req, VkMemoryPropertyFlags wanted,
                     VkMemoryPropertyFlags preferred, VkDeviceMemory* out) {
    if (d->allocations_before_failure >= 0 && d->allocations_before_failure-- == 0) {
        set_error("couldn't allocate %llu bytes of GPU memory (a test's failure)", (unsigned long long)req.size);
        return false;
    }
    uint32_t type = find_memory_type(d, req.memoryTypeBits, wanted, preferred);
    if (type == UINT32_MAX) {
        set_error("no suitable GPU memory type");
        return false;
    }
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkResult r = vkAllocateMemory(d->device, &mai, nullptr, out);
    if (r != VK_SUCCESS) {
        set_error("couldn't allocate %llu bytes of GPU memory (%s)", (unsigned long long)req.size, vk_result_text(r));
        return false;
    }
    d->live_objects++;
    d->memory_bytes += req.size;
    return true;
}

void free_memory(Device* d, VkDeviceMemory memory, VkDeviceSize size) {
    if (!memory) return;
    vkFreeMemory(d->device, memory, nullptr);
    d->live_objects--;
    d->memory_bytes -= size;
}

// ---- lifetimes ----------------------------------------------------------------------------------

void reference(CommandRecord* r, Tracked* object) {
    if (!object || object->last_cb == r->serial) return;
    object->last_cb = r->serial;
    object->refs++;
    r->refs.push_back(object);
}

void release_tracked(Device* d, Tracked* object) {
    if (!object) return;
    object->orphaned = true;
    if (object->refs == 0) {
        object->destroy(d);
        delete object;
    }
}

void finish_record(Device* d, CommandRecord* r) {
    if (r->init_child) {
        CommandRecord* child = r->init_child;
        r->init_child = nullptr;
        finish_record(d, child);
    }
    for (Tracked* t : r->refs) {
        t->refs--;
        if (t->last_cb == r->serial) t->last_cb = 0;
        if (t->refs == 0 && t->orphaned) {
            t->destroy(d);
            delete t;
        }
    }
    r->refs.clear();
    for (auto fb : r->framebuffers) vkDestroyFramebuffer(d->device, fb, nullptr), d->live_objects--;
    r->framebuffers.clear();
    for (auto pool : r->pools) vkResetDescriptorPool(d->device, pool, 0);
    r->pool_index = 0;
    for (auto& block : r->uniform_blocks) {
        block.used = 0;
        for (auto& stage : block.sets)
            for (auto& set : stage) set = VK_NULL_HANDLE;  // their pools were just reset
    }
    r->uniform_index = 0;
    if (r->acquire_semaphore && d->swapchain) d->swapchain->free_acquire.push_back(r->acquire_semaphore);
    r->acquire_semaphore = VK_NULL_HANDLE;
    r->swapchain = nullptr;
    r->offscreen_present = false;
    r->in_render_pass = r->in_copy_pass = false;
    r->pass_textures.clear();
    r->pass_buffers.clear();
    r->barriers.clear();
    r->journal.clear();
    if (r->fence_held) {
        r->done = true;
        r->phase = CommandRecord::Phase::submitted;
    } else {
        r->done = false;
        r->phase = CommandRecord::Phase::free;
    }
}

void poll_completed(Device* d) {
    for (size_t i = 0; i < d->in_flight.size();) {
        CommandRecord* r = d->in_flight[i];
        if (vkGetFenceStatus(d->device, r->fence) == VK_SUCCESS) {
            finish_record(d, r);
            d->in_flight.erase(d->in_flight.begin() + long(i));
            auto it = std::find(d->frames.begin(), d->frames.end(), r);
            if (it != d->frames.end()) d->frames.erase(it);
        } else {
            i++;
        }
    }
}

// After a wait for idle nothing is in flight: give back the pooled command buffers and the spare
// instances of cycled resources, so the counters return to what the live objects need.
void trim_when_idle(Device* d) {
    poll_completed(d);
    for (size_t i = 0; i < d->records.size();) {
        CommandRecord* r = d->records[i].get();
        if (r->phase == CommandRecord::Phase::free) {
            destroy_record(d, r);
            d->records.erase(d->records.begin() + long(i));
        } else {
            i++;
        }
    }
    auto trim = [&](std::vector<BufferInstance*>& list, BufferInstance* current) {
        for (size_t i = 0; i < list.size();) {
            if (list[i] != current && list[i]->refs == 0) {
                list[i]->destroy(d);
                delete list[i];
                list.erase(list.begin() + long(i));
            } else {
                i++;
            }
        }
    };
    for (auto* b : d->buffers) trim(b->instances, b->current);
    for (auto* b : d->transfer_buffers) trim(b->instances, b->current);
    for (auto* t : d->textures) {
        for (size_t i = 0; i < t->instances.size();) {
            TextureInstance* inst = t->instances[i];
            if (inst != t->current && inst->refs == 0) {
                inst->destroy(d);
                delete inst;
                t->instances.erase(t->instances.begin() + long(i));
            } else {
                i++;
            }
        }
    }
}

bool wait_for_idle(Device* d) {
    if (!d || !d->device) return false;
    VkResult r = vkDeviceWaitIdle(d->device);
    if (r != VK_SUCCESS) {
        set_error("waiting for the GPU failed (%s)", vk_result_text(r));
        return false;
    }
    trim_when_idle(d);
    return true;
}

// ---- caches -------------------------------------------------------------------------------------

CommandRecord* take_record(Device* d) {
    poll_completed(d);
    CommandRecord* r = nullptr;
    for (auto& rec : d->records)
        if (rec->phase == CommandRecord::Phase::free) {
            r = rec.get();
            break;
        }
    if (!r) {
        auto rec = std::make_unique<CommandRecord>();
        rec->device = d;
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = d->command_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkResult res = vkAllocateCommandBuffers(d->device, &ai, &rec->cb);
        if (res != VK_SUCCESS) {
            set_error("couldn't make a command buffer (%s)", vk_result_text(res));
            return nullptr;
        }
        d->live_objects++;
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        if (vkCreateFence(d->device, &fi, nullptr, &rec->fence) != VK_SUCCESS) {
            vkFreeCommandBuffers(d->device, d->command_pool, 1, &rec->cb);
            d->live_objects--;
            set_error("couldn't make a fence");
            return nullptr;
        }
        d->live_objects++;
        r = rec.get();
        d->records.push_back(std::move(rec));
    }
    r->serial = d->next_serial++;
    r->phase = CommandRecord::Phase::recording;
    r->done = false;
    r->fence_held = false;
    r->init_child = nullptr;
    r->pipeline = nullptr;
    for (auto& st : r->stages) st = StageBindings{};
    for (auto& stage : r->uniforms)
        for (auto& slot : stage) slot = CommandRecord::UniformSlot{};
    r->uniforms_dirty[0] = r->uniforms_dirty[1] = true;
    vkResetCommandBuffer(r->cb, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(r->cb, &bi);
    return r;
}

VkCommandBuffer init_commands(Device* d) {
    if (!d->init_record) d->init_record = take_record(d);
    return d->init_record ? d->init_record->cb : VK_NULL_HANDLE;
}

// Ends and submits a record (with the pending image-init batch ahead of it); presents when asked.
bool submit_record(Device* d, CommandRecord* r, bool present) {
    if (present) present_record(d, r);  // records the move to the present layout
    vkEndCommandBuffer(r->cb);
    VkCommandBuffer cbs[2];
    uint32_t n = 0;
    if (d->init_record && d->init_record != r) {
        vkEndCommandBuffer(d->init_record->cb);
        d->init_record->phase = CommandRecord::Phase::submitted;
        r->init_child = d->init_record;
        d->init_record = nullptr;
        cbs[n++] = r->init_child->cb;
    }
    cbs[n++] = r->cb;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = n;
    si.pCommandBuffers = cbs;
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSemaphore signal = VK_NULL_HANDLE;
    if (r->swapchain && r->acquire_semaphore) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &r->acquire_semaphore;
        si.pWaitDstStageMask = &wait_stage;
        signal = r->swapchain->render_done[r->image_index];
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &signal;
    }
    vkResetFences(d->device, 1, &r->fence);
    VkResult res = vkQueueSubmit(d->queue, 1, &si, r->fence);
    if (res != VK_SUCCESS) {
        // Nothing was queued, so no fence will come: give everything back now.
        set_error("the GPU refused the commands (%s)", vk_result_text(res));
        vkDeviceWaitIdle(d->device);
        r->fence_held = false;
        finish_record(d, r);
        return false;
    }
    r->phase = CommandRecord::Phase::submitted;
    d->in_flight.push_back(r);
    if (r->swapchain && r->acquire_semaphore) {
        VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &signal;
        pi.swapchainCount = 1;
        pi.pSwapchains = &r->swapchain->swapchain;
        pi.pImageIndices = &r->image_index;
        VkResult pr = vkQueuePresentKHR(d->queue, &pi);
        if (pr == VK_ERROR_OUT_OF_DATE_KHR || pr == VK_SUBOPTIMAL_KHR) r->swapchain->needs_rebuild = true;
    }
    if (r->swapchain || r->offscreen_present) d->frames.push_back(r);
    return true;
}

VkDescriptorSetLayout set_layout(Device* d, uint32_t set, uint32_t samplers, uint32_t storage, uint32_t uniforms) {
    std::array<uint32_t, 4> key{set, samplers, storage, uniforms};
    auto it = d->set_layouts.find(key);
    if (it != d->set_layouts.end()) return it->second;
    VkShaderStageFlags stage = set < 2 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    if (set == 0 || set == 2) {
        for (uint32_t i = 0; i < samplers; i++)
            bindings.push_back({i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stage, nullptr});
        for (uint32_t i = 0; i < storage; i++)
            bindings.push_back({samplers + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stage, nullptr});
    } else {
        for (uint32_t i = 0; i < uniforms; i++)
            bindings.push_back({i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, stage, nullptr});
    }
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = uint32_t(bindings.size());
    ci.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(d->device, &ci, nullptr, &layout) != VK_SUCCESS) {
        set_error("couldn't make a descriptor set layout");
        return VK_NULL_HANDLE;
    }
    d->live_objects++;
    d->set_layouts[key] = layout;
    return layout;
}

VkRenderPass render_pass_for(Device* d, const RenderPassKey& key) {
    auto it = d->render_passes.find(key);
    if (it != d->render_passes.end()) return it->second;
    static const VkAttachmentLoadOp loads[] = {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                               VK_ATTACHMENT_LOAD_OP_DONT_CARE};
    static const VkAttachmentStoreOp stores[] = {VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_DONT_CARE};
    VkAttachmentDescription att[max_color_targets + 1] = {};
    VkAttachmentReference colour_refs[max_color_targets] = {};
    VkAttachmentReference depth_ref{};
    uint32_t n = key.count + (key.depth ? 1 : 0);
    for (uint32_t i = 0; i < n; i++) {
        bool depth = key.depth && i == key.count;
        VkImageLayout layout =
            depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        att[i].format = key.formats[i];
        att[i].samples = VK_SAMPLE_COUNT_1_BIT;
        att[i].loadOp = loads[key.load[i]];
        att[i].storeOp = stores[key.store[i]];
        att[i].stencilLoadOp = depth ? loads[key.stencil_load] : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[i].stencilStoreOp = depth ? stores[key.stencil_store] : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att[i].initialLayout = layout;
        att[i].finalLayout = layout;
        if (depth)
            depth_ref = {i, layout};
        else
            colour_refs[i] = {i, layout};
    }
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = key.count;
    sub.pColorAttachments = colour_refs;
    sub.pDepthStencilAttachment = key.depth ? &depth_ref : nullptr;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = n;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(d->device, &ci, nullptr, &pass) != VK_SUCCESS) {
        set_error("couldn't make a Vulkan render pass");
        return VK_NULL_HANDLE;
    }
    d->live_objects++;
    d->render_passes[key] = pass;
    return pass;
}

}  // namespace gpu
