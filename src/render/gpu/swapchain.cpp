// The GPU layer's window: the Vulkan surface of an SDL window (made with SDL_WINDOW_VULKAN), its
// swapchain in a non-sRGB UNORM format, FIFO or mailbox presentation, and rebuilding it when the window
// changes size. A minimised window gives no image.
#include "render/gpu/internal.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>

namespace gpu {

namespace {

// Any mode other than immediate and mailbox maps to FIFO, so the result is always a mode that
// surface_has_mode accepts or can look up.
VkPresentModeKHR vk_present_mode(PresentMode m) {
    switch (m) {
        case PresentMode::immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
        case PresentMode::mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
        default: return VK_PRESENT_MODE_FIFO_KHR;
    }
}

// Vulkan's two-call pattern: the first query gives only the count, the second fills a list of that
// size. A surface that lists no modes gives false for anything but FIFO.
bool surface_has_mode(Device* d, VkSurfaceKHR surface, VkPresentModeKHR mode) {
    if (mode == VK_PRESENT_MODE_FIFO_KHR) return true;  // every surface has it
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(d->physical, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(d->physical, surface, &n, modes.data());
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Frees the wrappers and per-image semaphores that build made, not the VkImages, which belong to
// the swapchain. The GPU must be done with them, so callers wait for idle first. Both lists end up
// empty, which lets build fill them again from index 0.
void drop_images(Device* d, Swapchain* s) {
    for (Texture* t : s->images) {
        for (auto* inst : t->instances) release_tracked(d, inst);
        delete t;
    }
    s->images.clear();
    for (auto sem : s->render_done) vkDestroySemaphore(d->device, sem, nullptr), d->live_objects--;
    s->render_done.clear();
}

// Makes a swapchain for the surface and replaces the old one, if there is one. It doesn't wait for
// the GPU itself, so once a swapchain exists it must be reached through rebuild. If the surface
// query fails or the extent is zero, the old swapchain stays as it was; if creation fails, the old
// one is gone and s->swapchain is null.
bool build(Device* d, Swapchain* s, int w, int h) {
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d->physical, s->surface, &caps) != VK_SUCCESS) {
        set_error("couldn't read the window surface's abilities");
        return false;
    }
    VkExtent2D extent = caps.currentExtent;
    // A width of UINT32_MAX means the surface has no size of its own and takes the swapchain's.
    // Only then do w and h count; otherwise the surface's current extent wins over them.
    if (extent.width == UINT32_MAX) extent = {uint32_t(w), uint32_t(h)};
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    if (extent.width == 0 || extent.height == 0) return false;  // minimised
    // Asks for three images within the surface's limits; a maxImageCount of 0 means no upper
    // limit. A minimum of 2 with no maximum gives 3, a minimum of 2 with a maximum of 2 gives 2,
    // and a minimum of 4 with a maximum of 8 gives 4.
    uint32_t count = std::max(caps.minImageCount, 3u);
    if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s->surface;
    ci.minImageCount = count;
    ci.imageFormat = s->format;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Colour attachment use is always asked for. The transfer bits are masked with what the
    // surface supports, since asking for an unsupported usage is invalid.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    // Without opaque support, x & -x keeps the lowest set bit, because exactly one mode may be
    // given. Supported bits 1010 in binary, for example, become 0010.
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    ci.presentMode = s->present_mode;
    ci.clipped = VK_TRUE;
    // Handing over the old swapchain retires it even when creation fails. That is why the block
    // after the call destroys it before the result is looked at.
    ci.oldSwapchain = s->swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    VkResult r = vkCreateSwapchainKHR(d->device, &ci, nullptr, &made);
    if (s->swapchain) {
        drop_images(d, s);
        vkDestroySwapchainKHR(d->device, s->swapchain, nullptr);
        d->live_objects--;
        // Cleared so that a failed creation leaves no dangling handle; acquire_window_image tests
        // for null to know it has to build again.
        s->swapchain = VK_NULL_HANDLE;
    }
    if (r != VK_SUCCESS) {
        set_error("couldn't make the window's swapchain (%s)", vk_result_text(r));
        return false;
    }
    d->live_objects++;
    s->swapchain = made;
    s->extent = extent;
    uint32_t n = 0;
    vkGetSwapchainImagesKHR(d->device, made, &n, nullptr);
    std::vector<VkImage> images(n);
    vkGetSwapchainImagesKHR(d->device, made, &n, images.data());
    for (VkImage image : images) {
        // Each swapchain image is wrapped as a Texture with a single instance, so the rest of the
        // layer can handle it like other colour targets. The wrappers keep Vulkan's order, because
        // acquire_window_image indexes s->images with the index Vulkan returns.
        auto* t = new Texture;
        t->info.format = s->texture_format;
        t->info.usage = texture_usage_color_target;
        t->info.width = extent.width;
        t->info.height = extent.height;
        t->format = s->format;
        t->swapchain = true;
        auto* inst = new TextureInstance;
        inst->owner = t;
        // The image goes away with vkDestroySwapchainKHR, so the instance must not count as its
        // owner.
        inst->owned = false;
        inst->image = image;
        // One mip level: a single view slot, still null, and a single access state, the one that
        // acquire_window_image resets.
        inst->level_views.assign(1, VK_NULL_HANDLE);
        inst->levels.assign(1, AccessState{});
        t->instances.push_back(inst);
        t->current = inst;
        s->images.push_back(t);
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore sem = VK_NULL_HANDLE;
        vkCreateSemaphore(d->device, &si, nullptr, &sem);
        d->live_objects++;
        // Pushed in step with s->images, so the same index in both lists means the same image.
        s->render_done.push_back(sem);
    }
    s->needs_rebuild = false;
    return true;
}

// Everything in flight may still use the old images: wait before replacing them.
bool rebuild(Device* d, Swapchain* s, int w, int h) {
    vkDeviceWaitIdle(d->device);
    poll_completed(d);
    return build(d, s, w, h);
}

}  // namespace

// Also the cleanup path for a claim that fails in build, so each handle may still be null. After
// the wait, things go in dependency order: wrappers and semaphores, then the swapchain, then the
// surface it was made from. The reset at the end frees the Swapchain, so pointers to it are dead
// afterwards.
void destroy_swapchain(Device* d) {
    Swapchain* s = d->swapchain.get();
    if (!s) return;
    vkDeviceWaitIdle(d->device);
    poll_completed(d);
    drop_images(d, s);
    for (auto sem : s->free_acquire) vkDestroySemaphore(d->device, sem, nullptr), d->live_objects--;
    if (s->swapchain) vkDestroySwapchainKHR(d->device, s->swapchain, nullptr), d->live_objects--;
    if (s->surface) vkDestroySurfaceKHR(d->instance, s->surface, nullptr), d->live_objects--;
    d->swapchain.reset();
}

// A device holds one window at a time, and claiming the same one twice is an error too. The claim
// can succeed without a swapchain when the window has no drawable area; the first acquire with a
// real size then builds it.
bool claim_window(Device* d, SDL_Window* window) {
    if (!d || !window) {
        set_error("no window to claim");
        return false;
    }
    if (d->swapchain) {
        set_error(d->swapchain->window == window ? "the window is already claimed" : "the device already has a window");
        return false;
    }
    if (!d->surface_support || !d->swapchain_support) {
        set_error("this GPU device was made without window support (no Vulkan video driver)");
        return false;
    }
    auto s = std::make_unique<Swapchain>();
    s->window = window;
    if (!SDL_Vulkan_CreateSurface(window, d->instance, &s->surface)) {
        set_error("%s", SDL_GetError());
        return false;
    }
    d->live_objects++;
    VkBool32 present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(d->physical, d->queue_family, s->surface, &present);
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(d->physical, s->surface, &n, nullptr);
    // The search goes through the wanted formats in the outer loop, so B8G8R8A8 wins over R8G8B8A8
    // whatever order the surface lists them in. The VK_FORMAT_UNDEFINED test stops later matches
    // from replacing the first.
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(d->physical, s->surface, &n, formats.data());
    // A UNORM format: the look program applies its own sRGB curve.
    for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM})
        for (auto& f : formats)
            if (s->format == VK_FORMAT_UNDEFINED && f.format == want && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
                s->format = want;
    // Until the Swapchain moves into the device, destroy_swapchain can't see it, so these early
    // failures must destroy the surface themselves.
    auto fail = [&](const char* text) {
        vkDestroySurfaceKHR(d->instance, s->surface, nullptr);
        d->live_objects--;
        set_error("%s", text);
        return false;
    };
    if (!present) return fail("the GPU can't present to this window");
    if (s->format == VK_FORMAT_UNDEFINED) return fail("the window offers no 8-bit UNORM swapchain format");
    s->texture_format = texture_format_of(s->format);
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    Swapchain* raw = s.get();
    d->swapchain = std::move(s);
    if (w > 0 && h > 0 && !build(d, raw, w, h)) {
        // Copied before the teardown, so that an error set on the way can't replace the reason for
        // the failure.
        std::string why = get_error();
        destroy_swapchain(d);
        set_error("%s", why.c_str());
        return false;
    }
    return true;
}

void release_window(Device* d, SDL_Window* window) {
    if (d && d->swapchain && d->swapchain->window == window) destroy_swapchain(d);
}

bool window_supports_present_mode(Device* d, SDL_Window* window, PresentMode mode) {
    if (!d || !d->swapchain || d->swapchain->window != window) {
        set_error("the window is not claimed by this GPU device");
        return false;
    }
    return surface_has_mode(d, d->swapchain->surface, vk_present_mode(mode));
}

bool window_supports_swapchain_composition(Device* d, SDL_Window* window, SwapchainComposition composition) {
    if (!d || !d->swapchain || d->swapchain->window != window) return false;
    return composition == SwapchainComposition::sdr;
}

// Nothing changes until the window, composition and mode have all been accepted.
bool set_swapchain_parameters(Device* d, SDL_Window* window, SwapchainComposition composition, PresentMode mode) {
    if (!d || !d->swapchain || d->swapchain->window != window) {
        set_error("the window is not claimed by this GPU device");
        return false;
    }
    if (composition != SwapchainComposition::sdr) {
        set_error("only SDR composition is supported");
        return false;
    }
    Swapchain* s = d->swapchain.get();
    VkPresentModeKHR m = vk_present_mode(mode);
    if (!surface_has_mode(d, s->surface, m)) {
        set_error("the window doesn't take that present mode");
        return false;
    }
    // An unchanged mode returns early and spares the wait for idle and the rebuild.
    if (m == s->present_mode) return true;
    s->present_mode = m;
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    if (w > 0 && h > 0) return rebuild(d, s, w, h);
    // With no drawable area there is nothing to build now, so the new mode is picked up by the
    // next acquire that finds a real size.
    s->needs_rebuild = true;
    return true;
}

// A null window gets a fixed format, whereas a window this device hasn't claimed gets invalid.
TextureFormat get_swapchain_texture_format(Device* d, SDL_Window* window) {
    if (!window) return TextureFormat::b8g8r8a8_unorm;
    if (!d || !d->swapchain || d->swapchain->window != window) return TextureFormat::invalid;
    return d->swapchain->texture_format;
}

// True doesn't promise an image: with a minimised or zero-sized window it returns true and leaves
// *texture, *width and *height untouched. Callers should set *texture to null beforehand and test
// it afterwards. The device must already have a claimed window.
bool acquire_window_image(CommandRecord* r, Texture** texture, uint32_t* width, uint32_t* height) {
    Device* d = r->device;
    Swapchain* s = d->swapchain.get();
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s->window, &w, &h);
    if ((SDL_GetWindowFlags(s->window) & SDL_WINDOW_MINIMIZED) || w <= 0 || h <= 0) return true;
    // Compares the drawable size with the extent that was built: a 1280x720 swapchain under a
    // 1920x1080 drawable is rebuilt before any image is asked for.
    if (!s->swapchain || s->needs_rebuild || s->extent.width != uint32_t(w) || s->extent.height != uint32_t(h)) {
        if (!rebuild(d, s, w, h)) return !s->swapchain ? true : false;
    }
    // The second try is for a swapchain that went out of date and was rebuilt. If that one is out
    // of date as well, the loop ends and the call returns true with no image.
    for (int attempt = 0; attempt < 2; attempt++) {
        VkSemaphore sem = VK_NULL_HANDLE;
        if (!s->free_acquire.empty()) {
            sem = s->free_acquire.back();
            s->free_acquire.pop_back();
        } else {
            VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            if (vkCreateSemaphore(d->device, &si, nullptr, &sem) != VK_SUCCESS) {
                set_error("couldn't make a semaphore");
                return false;
            }
            d->live_objects++;
        }
        uint32_t index = 0;
        VkResult res = vkAcquireNextImageKHR(d->device, s->swapchain, UINT64_MAX, sem, VK_NULL_HANDLE, &index);
        if (res == VK_ERROR_OUT_OF_DATE_KHR) {
            // A failed acquire never signals the semaphore, so it can go straight back to the free
            // list. rebuild leaves that list alone, so the next pass can take it again.
            s->free_acquire.push_back(sem);
            if (!rebuild(d, s, w, h)) return true;
            continue;
        }
        if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) {
            s->free_acquire.push_back(sem);
            set_error("couldn't get the window's next image (%s)", vk_result_text(res));
            return false;
        }
        // Suboptimal still delivers an image and signals the semaphore, so this frame uses it and
        // the rebuild waits for the next acquire.
        if (res == VK_SUBOPTIMAL_KHR) s->needs_rebuild = true;
        r->swapchain = s;
        r->image_index = index;
        r->acquire_semaphore = sem;
        Texture* t = s->images[index];
        // Presented contents are gone; the semaphore wait covers every stage.
        t->current->levels[0] = AccessState{};
        t->current->levels[0].write_stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        reference(r, t->current);
        *texture = t;
        if (width) *width = s->extent.width;
        if (height) *height = s->extent.height;
        return true;
    }
    return true;
}

// Moves the image to the layout that presenting requires. The record must hold an image from
// acquire_window_image, and its drawing to that image must already be recorded.
void present_record(Device*, CommandRecord* r) {
    Texture* t = r->swapchain->images[r->image_index];
    access_image(r, t, t->current, 0, 1, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, true);
    flush_barriers(r);
}

}  // namespace gpu
