// The menu's render interface on the GPU layer. Uploads happen at once in a copy pass; draws,
// transforms, scissors and releases wait in a queue that EndFrame replays in one render pass, so a
// frame records at most one copy pass followed by one render pass.
#pragma once

#include "render/gpu/gpu.hpp"
#include "ui/doc/doc.hpp"

#include <memory>
#include <vector>

struct SDL_Window;

namespace ui {

class RenderInterface_SDL_GPU : public doc::RenderInterface {
public:
    // The pool owns these records through unique_ptr, while CompiledGeometry points at them
    // directly. Sorting or growing the pool moves only the owning pointers, so a record's address
    // holds until the record itself is destroyed.
    struct BufferRecord {
        gpu::TransferBuffer* transfer = nullptr;
        gpu::Buffer* buffer = nullptr;
        gpu::BufferUsage usage = 0;
        uint32_t size = 0;
        bool in_use = false;
    };
    // Borrows two buffer records and owns neither, so dropping this struct frees no buffer.
    struct CompiledGeometry {
        BufferRecord* vertices = nullptr;
        BufferRecord* indices = nullptr;
        uint32_t index_count = 0;
    };

    // One deferred step of the frame. The queue holds commands by unique_ptr to this base, so the
    // virtual destructor is needed for a derived command's own members to be destroyed. Execute is
    // handed the interface, so a command need not store a pointer to it.
    class Command {
    public:
        virtual ~Command() = default;
        virtual void Execute(RenderInterface_SDL_GPU& r) = 0;
    };
    class SetTransformCommand;
    class RenderGeometryCommand;
    class ReleaseGeometryCommand;
    class ReleaseTextureCommand;
    class SetScissorRegionCommand;
    class EnableScissorRegionCommand;

    RenderInterface_SDL_GPU(gpu::Device* device, SDL_Window* window);
    ~RenderInterface_SDL_GPU() override;

    doc::GeometryHandle compile_geometry(std::span<const doc::Vertex> vertices, std::span<const int> indices) override;
    void render_geometry(doc::GeometryHandle geometry, float tx, float ty, doc::TextureHandle texture) override;
    void release_geometry(doc::GeometryHandle geometry) override;
    doc::TextureHandle load_texture(int& width, int& height, const std::string& source) override;
    doc::TextureHandle generate_texture(std::span<const uint8_t> pixels, int width, int height) override;
    void release_texture(doc::TextureHandle texture) override;
    void enable_scissor_region(bool enable) override;
    void set_scissor_region(doc::ScissorRect region) override;
    void set_transform(const doc::Matrix4* transform) override;

    void BeginFrame(gpu::CommandBuffer* command_buffer, gpu::Texture* swapchain_texture, uint32_t width, uint32_t height);
    void EndFrame();
    void Shutdown();

    // Static and given its device, so it can be called without a constructed interface.
    static gpu::Shader* CreateShader(gpu::Device* device, int index);
    void CreatePipelines();
    BufferRecord* RequestBuffer(uint32_t size, gpu::BufferUsage usage);

    // For tests: what the frame recorded.
    struct Stats {
        uint64_t copy_passes = 0, render_passes = 0, draws = 0, own_uploads = 0, skipped_draws = 0;
    };
    // Refers to the live counters: a caller who compares two moments must copy the struct first.
    const Stats& stats() const { return stats_; }
    size_t pool_size() const { return pool_.size(); }
    // The index is not checked, so i must be below pool_size(). Because the pool is sorted by
    // size, the same index can name another record after an insertion.
    const BufferRecord* pool_entry(size_t i) const { return pool_[i].get(); }
    // True only when both pipelines exist; one alone counts as none.
    bool has_pipelines() const { return colour_pipeline_ && texture_pipeline_; }
    // Points at the 16 live floats, not at a copy, so a later change of the transform shows
    // through a pointer the caller kept.
    const float* transform_now() const { return transform_; }
    const int* scissor_now() const { return scissor_; }

private:
    void open_render_pass();
    void end_passes();
    bool upload_geometry(gpu::CopyPass* pass, CompiledGeometry* g, std::span<const doc::Vertex> v, std::span<const int> i);

    // This pointer and window_ have no default value, so any constructor added here must set both.
    gpu::Device* device_;
    SDL_Window* window_;
    gpu::GraphicsPipeline* texture_pipeline_ = nullptr;
    gpu::GraphicsPipeline* colour_pipeline_ = nullptr;
    gpu::Sampler* sampler_ = nullptr;
    gpu::CommandBuffer* command_buffer_ = nullptr;
    gpu::Texture* swapchain_texture_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    gpu::RenderPass* render_pass_ = nullptr;
    gpu::CopyPass* copy_pass_ = nullptr;
    int scissor_[4] = {0, 0, 0, 0};
    int last_region_[4] = {0, 0, 0, 0};
    bool has_region_ = false;
    float transform_[16] = {};
    float projection_[16] = {};
    // Owns the queued commands, so clearing the vector destroys them.
    std::vector<std::unique_ptr<Command>> commands_;
    std::vector<std::unique_ptr<BufferRecord>> pool_;  // sorted by size, smallest first
    bool shutting_down_ = false;
    Stats stats_;

    friend class SetTransformCommand;
    friend class RenderGeometryCommand;
    friend class ReleaseGeometryCommand;
    friend class ReleaseTextureCommand;
    friend class SetScissorRegionCommand;
    friend class EnableScissorRegionCommand;
};

// Premultiplies RGBA bytes in place: each colour becomes value x alpha / 255, rounded down.
void premultiply(std::vector<uint8_t>& rgba);

}  // namespace ui
