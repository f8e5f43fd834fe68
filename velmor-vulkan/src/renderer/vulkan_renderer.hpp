// The Vulkan renderer of one Gpu: made on a device context of its own or shared with the
// presenter, it holds the fixed objects the draws use, the ring of batches and the scale.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/renderer.hpp"
#include "velmor-vulkan/src/renderer/batches.hpp"
#include "velmor-vulkan/src/renderer/compute_pass.hpp"
#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/draw_pipelines.hpp"
#include "velmor-vulkan/src/renderer/draw_renderings.hpp"
#include "velmor-vulkan/src/renderer/evictions.hpp"
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"
#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/host_vertices.hpp"
#include "velmor-vulkan/src/renderer/lut_upload.hpp"
#include "velmor-vulkan/src/renderer/pack_pictures.hpp"
#include "velmor-vulkan/src/renderer/part_cache.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"
#include "velmor-vulkan/src/renderer/renderer_limits.hpp"
#include "velmor-vulkan/src/renderer/replay_tape.hpp"
#include "velmor-vulkan/src/renderer/samplers.hpp"
#include "velmor-vulkan/src/renderer/stage_shading.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"
#include "velmor-vulkan/src/renderer/surface_keys.hpp"
#include "velmor-vulkan/src/renderer/surface_search.hpp"
#include "velmor-vulkan/src/renderer/surface_textures.hpp"
#include "velmor-vulkan/src/renderer/texture_uploads.hpp"
#include "velmor-vulkan/src/renderer/transfer_parameters.hpp"
#include "velmor-vulkan/src/renderer/translated_programs.hpp"

namespace velmor::gpu::pack {
struct MipChain;
}

namespace velmor::vulkan::renderer {

inline constexpr std::string_view NO_DEPTH_FORMAT =
    "the GPU can't draw into a depth and stencil format";

// The push-descriptor calls, loaded from the device.
struct PushDescriptorFunctions {
  PFN_vkCmdPushDescriptorSetKHR push = nullptr;
  PFN_vkCmdPushDescriptorSetWithTemplateKHR push_with_template = nullptr;
};

// Blend enable, equation and write mask set while recording.
struct DynamicBlendFunctions {
  PFN_vkCmdSetColorBlendEnableEXT set_blend_enable = nullptr;
  PFN_vkCmdSetColorBlendEquationEXT set_blend_equation = nullptr;
  PFN_vkCmdSetColorWriteMaskEXT set_write_mask = nullptr;
  PFN_vkCmdSetLogicOpEnableEXT set_logic_op_enable = nullptr;
};
struct DynamicLogicOpFunctions {
  PFN_vkCmdSetLogicOpEXT set_logic_op = nullptr;
};

// What the renderer read of its device and switches when it was made.
struct RendererTraits {
  std::string device_name;
  VkPhysicalDeviceType device_type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::uint32_t max_image_size = 0;
  std::uint64_t uniform_align = 16;
  std::uint64_t storage_align = 16;
  bool logic_op = false;
  bool depth_range_unrestricted = false;
  bool dynamic_blend = false;
  bool dynamic_logic_op = false;
  bool pipeline_libraries = false;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  bool color_blits = false;  // RGBA8 blits both ways
  bool depth_blits = false;
  bool shared_device = false;
  bool gpu_shaders = false;
  bool translate_shaders = false;
  bool wait_for_shaders = false;
  bool generic_shaders = false;
  std::uint32_t timestamp_valid_bits = 0;
  PictureBudget picture_budget;
};

// The fixed shader modules, in the order they are made.
struct FixedModules {
  VkShaderModule vertex = VK_NULL_HANDLE;  // the CPU's placed vertices passed on
  VkShaderModule fragment = VK_NULL_HANDLE;
  VkShaderModule fragment_depth = VK_NULL_HANDLE;  // also writes depth
  VkShaderModule generic_vertex = VK_NULL_HANDLE;  // runs the console's vertex programs
};

class VulkanRenderer final : public gpu::HardwareRenderer {
 public:
  // Every object made belongs to the renderer at once, so that a failing step destroys what
  // the steps before it made, never the device.
  [[nodiscard]] static gpu::RendererResult<std::unique_ptr<VulkanRenderer>> create(
      std::shared_ptr<gpu::VulkanContext> context, bool shared_device,
      std::optional<std::filesystem::path> cache_path);
  VulkanRenderer(const VulkanRenderer&) = delete;
  VulkanRenderer& operator=(const VulkanRenderer&) = delete;
  // Runs the shutdown: the device idle, then every object the renderer made destroyed.
  ~VulkanRenderer() override;

  [[nodiscard]] const RendererTraits& traits() const { return traits_; }
  [[nodiscard]] const RendererDevice& device() const { return device_; }
  [[nodiscard]] Batches& batches() { return *batches_; }
  [[nodiscard]] VkDescriptorSetLayout set_layout() const { return set_layout_; }
  [[nodiscard]] VkPipelineLayout pipeline_layout() const { return pipeline_layout_; }
  [[nodiscard]] const FixedModules& modules() const { return modules_; }
  [[nodiscard]] const GpuImage& blank_image() const { return blank_image_; }
  [[nodiscard]] VkSampler default_sampler() const { return default_sampler_; }
  [[nodiscard]] const PushDescriptorFunctions& push_descriptors() const { return push_; }
  [[nodiscard]] const std::optional<DynamicBlendFunctions>& dynamic_blend_functions() const {
    return blend_functions_;
  }
  [[nodiscard]] const std::optional<DynamicLogicOpFunctions>& dynamic_logic_op_functions() const {
    return logic_op_functions_;
  }
  [[nodiscard]] const std::shared_ptr<const std::filesystem::path>& cache_path() const {
    return cache_path_;
  }
  [[nodiscard]] bool cache_dirty() const { return pipelines_ && pipelines_->cache_dirty(); }
  // Shared with whoever makes pipelines; none without pipeline libraries.
  [[nodiscard]] const std::shared_ptr<PartCache>& library_cache() const { return library_cache_; }
  [[nodiscard]] DrawPipelines& pipelines() { return *pipelines_; }
  // Takes the compiler threads' results that have arrived (every draw does first).
  void drain_compile_results() { pipelines_->drain_compile_results(); }
  // A draw's pipeline by its key (see DrawPipelines).
  [[nodiscard]] HardwareResult<VkPipeline> pipeline_for(const PipelineKey& key, bool translating) {
    return pipelines_->pipeline_for(key, translating);
  }
  [[nodiscard]] HardwareResult<VkPipeline> geometry_pipeline_for(const PipelineKey& key) {
    return pipelines_->geometry_pipeline_for(key);
  }
  // The vertex stage of a GPU-shaded draw without a geometry stage: its program's translation,
  // asked for the first time the program is met, or `shade.vert` meanwhile.
  [[nodiscard]] ProgramChoice program_for_draw(const gpu::GpuShadedVertices& draw);
  // A geometry draw's translated pair; none while it is pending or stays on the CPU.
  std::shared_ptr<const gpu::TranslatedProgram> translated_program(
      const gpu::shader::ShaderUnit& vertex_unit, const gpu::shader::ShaderUnit& geometry_unit,
      const gpu::GeometryLayout& geometry, const gpu::OutputLayout& outputs) override;
  [[nodiscard]] const TranslatedPrograms& translated_programs() const { return *programs_; }
  [[nodiscard]] const ProgramModules& program_modules() const { return *program_modules_; }
  [[nodiscard]] std::uint32_t scale() const { return scale_; }
  // Named by index everywhere; indices never change while the list exists.
  [[nodiscard]] std::vector<Surface>& surfaces() { return surfaces_; }
  [[nodiscard]] const std::vector<Surface>& surfaces() const { return surfaces_; }
  // Rows [first, end) of the surface were drawn: the others over their bytes (but `other` when
  // `spare`) are compared with guest memory again before their next use.
  void invalidate_overlapping_surfaces(std::size_t index, std::uint32_t first, std::uint32_t end,
                                       bool spare, std::size_t other);

  // The surface of the key, found or made, holding the guest bytes: drawn rows of other
  // surfaces over them written back or abandoned, guest memory compared with the kept bytes and
  // loaded when they differ. Valid on success; a refused key makes nothing.
  [[nodiscard]] gpu::RendererResult<std::size_t> surface_for(const gpu::MemoryContext& memory,
                                                             const SurfaceKey& key,
                                                             std::optional<RowWindow> window);
  [[nodiscard]] std::optional<SurfaceAt> find_surface(const TextureKey& key) const;
  [[nodiscard]] std::optional<TextureSurface> texture_surface_state(const TextureKey& key) const;
  // Bytes of the current batch's upload buffer in use.
  [[nodiscard]] std::uint64_t upload_used() const { return upload_used_; }
  // The indices, then the host vertices converted from `vertices` for a target of that size,
  // into the current batch's upload buffer; the converted list stays in the renderer.
  [[nodiscard]] HardwareResult<HostVertexOffsets> upload_host_vertices(
      std::span<const gpu::Screen> vertices, std::span<const std::uint32_t> indices, float width,
      float height, const gpu::DepthMap& depth);
  // The largest height among tiled depth surfaces of the address, bytes per pixel and width,
  // and `height`; its colour twin with a colour format.
  [[nodiscard]] std::uint32_t tallest_depth_height(std::uint32_t address, std::uint32_t bytes,
                                                   std::uint32_t width, std::uint32_t height) const;
  [[nodiscard]] std::uint32_t tallest_color_height(std::uint32_t address, gpu::ColorFormat format,
                                                   std::uint32_t width, std::uint32_t height) const;
  // The fragment uniform words to upload next and those last uploaded in this batch.
  [[nodiscard]] const UniformPair& fragment_uniforms() const { return fragment_uniforms_; }
  // The lookup-table block last uploaded in this batch.
  [[nodiscard]] const LutUploads& lut_uploads() const { return lut_uploads_; }
  // This batch's last converted host vertices.
  [[nodiscard]] const std::vector<HostVertex>& host_vertices() const { return host_vertices_; }
  // The program blocks, the last `Shading` words and the paired inputs of GPU-shaded draws.
  [[nodiscard]] const ShadingCache& shading_cache() const { return shading_; }
  // The four blocks of a GPU-shaded draw staged into the current batch (see stage_shading).
  [[nodiscard]] HardwareResult<std::array<UploadRange, 4>> stage_shading(
      const gpu::MemoryContext& memory, const gpu::GpuShadedVertices& draw, float depth_scale,
      float depth_offset, const gpu::shader::ShaderUnit* geometry = nullptr);

  // Closes the open timing span and opens one of `category`; nothing without GPU timing.
  TimingCategory set_timing_category(TimingCategory category, bool force = false) {
    return batches_->set_timing_category(category, force);
  }
  // The GPU timing, when VELMOR_GPU_TIMES made one.
  [[nodiscard]] const GpuTiming* timing() const { return timing_.get(); }
  // Opens a rendering on the surfaces' scaled images (see DrawRenderings::begin_rendering).
  void begin_rendering(std::size_t color_surface, bool has_depth, std::size_t depth_surface);
  // Ends the open rendering and draws the queued twin draws; every command other than a draw
  // comes after it. `site` names the caller in the GPU timing's statistics.
  void flush_draws(FlushSite site);
  // One draw into the open rendering of the current batch.
  void record_draw(const DrawCall& draw, VkBuffer first, VkBuffer second) {
    renderings_->record_draw(draw, first, second);
  }
  [[nodiscard]] std::vector<DrawCall>& twin_draws() { return renderings_->twin_draws(); }
  [[nodiscard]] const std::optional<RenderTarget>& render_target() const {
    return renderings_->render_target();
  }
  // A compute pipeline was bound: the next draw binds its pipeline and sets all its state.
  void reset_bound_pipeline() { renderings_->reset_bound_pipeline(); }
  [[nodiscard]] const DrawRenderings& renderings() const { return *renderings_; }

  // A texture unit's view from its decoded texels or, once it is on the GPU, its pack picture,
  // with the level count of its sampler.
  [[nodiscard]] HardwareResult<UnitTexture> texture_from_texels(
      const gpu::raster::SampledTexture& texture);
  // Records the copy of a decoded pack picture into the current batch.
  [[nodiscard]] HardwareResult<GpuImage> upload_replacement(const gpu::pack::MipChain& picture);
  // The views and samplers of the draw's three units, the mask of those that got one and of
  // those sampled straight from a surface; with the draw's twin, those its twin draw samples.
  struct UnitBindings {
    std::array<std::uint64_t, 3> views{};
    std::array<std::uint64_t, 3> samplers{};
    std::array<std::uint64_t, 3> twin_views{};
    std::array<std::uint64_t, 3> twin_samplers{};
    std::uint32_t mask = 0;
    std::uint32_t direct = 0;
  };
  // How a draw's units are bound: its mode, and whether a twin draw follows it or it is
  // recorded on the current tape.
  struct UnitPasses {
    DrawMode mode = DrawMode::Normal;
    bool twin_draw = false;
    bool replay_twin = false;
  };
  // `color_address` is the colour buffer's address as register 0x11D gives it (times 8).
  [[nodiscard]] HardwareResult<UnitBindings> bind_textures(
      const std::array<gpu::raster::SampledTexture, 3>& textures, std::size_t color_surface,
      std::uint32_t color_address, UnitPasses passes);
  // Whether an enabled unit reads a surface whose twin is current, or one the current tape holds.
  [[nodiscard]] bool reads_current_twin(
      const std::array<gpu::raster::SampledTexture, 3>& textures) const;
  [[nodiscard]] bool reads_tape_twin(
      const std::array<gpu::raster::SampledTexture, 3>& textures) const;
  // A new entry of a surface-texture cache, its image width x height, current for no surface.
  [[nodiscard]] HardwareResult<SurfaceTextures::iterator> add_surface_texture(
      SurfaceTextures& cache, const gpu::TextureKey& key, std::uint32_t width, std::uint32_t height,
      std::uint64_t serial);
  // A unit's view of the texture the GPU drew: its rows copied out of the surface holding them
  // (its twin with `prefer_twin`, when current) into a cached image, copied again only when the
  // surface was drawn since, its scale changed or the texels past it are others.
  [[nodiscard]] HardwareResult<VkImageView> texture_from_surface(
      const gpu::raster::SampledTexture& texture, bool prefer_twin);
  // While a tape records: the twin texture of a texture read from a surface the tape holds,
  // its copy recorded on the tape for the replay (once per use count of the surface); else
  // `fallback`.
  [[nodiscard]] HardwareResult<VkImageView> twin_texture_for_recording(
      const gpu::raster::SampledTexture& texture, VkImageView fallback);
  // The surface a texture unit can sample without a copy: an RGBA8 colour surface of exactly the
  // texture's size holding it from row 0, not the draw's own target.
  [[nodiscard]] std::optional<std::size_t> direct_texture(
      const gpu::raster::SampledTexture& texture, std::size_t color_surface) const;
  [[nodiscard]] const SurfaceTextures& surface_textures() const { return surface_textures_; }
  [[nodiscard]] const SurfaceTextures& twin_textures() const { return twin_textures_; }
  // Copies made into the texture caches, and how many of them were blits or convert passes.
  [[nodiscard]] std::uint64_t surface_texture_copies() const { return surface_texture_copies_; }
  [[nodiscard]] std::uint64_t surface_texture_blits() const { return surface_texture_blits_; }
  [[nodiscard]] std::uint64_t surface_texture_converts() const { return surface_texture_converts_; }
  [[nodiscard]] const UploadedTextures& uploaded_textures() const { return uploaded_; }
  [[nodiscard]] PackPictures& pack_pictures() { return pictures_; }

  // The surface's twin, made on first use, holding its contents: cleared with the value of its
  // last whole clear while that is current (VELMOR_TWIN_CLEAR), else blitted between sizes or
  // copied.
  [[nodiscard]] HardwareStatus refresh_twin(std::size_t index);
  // Records the copy of a surface's image into an image of its twin's scale: a blit (nearest
  // for depth) when the scales differ, else a copy; true for a blit.
  bool record_twin_copy(const Surface& s, VkImage destination);
  // Records the clear of a whole one-level image to `value`'s colour, or depth and stencil.
  void record_image_clear(VkImage image, bool depth, const VkClearValue& value);
  // How the twins were started so far.
  struct TwinStarts {
    std::uint64_t clears = 0;
    std::uint64_t copies = 0;
    std::uint64_t blits = 0;
  };
  [[nodiscard]] const TwinStarts& twin_starts() const { return twin_starts_; }
  // The surface in the current tape: its twin made, the tape's copy of it taken (or its clear
  // value noted) and a twin-start step recorded, once per tape.
  [[nodiscard]] HardwareStatus ensure_replay_twin(std::size_t index);

  // The replay tapes.
  [[nodiscard]] const std::array<ReplayTape, 2>& tapes() const { return tapes_; }
  [[nodiscard]] std::size_t current_tape() const { return current_tape_; }
  [[nodiscard]] std::optional<std::size_t> ready_tape() const { return ready_tape_; }
  [[nodiscard]] std::optional<std::uint64_t> last_replay_serial() const {
    return last_replay_serial_;
  }
  // The tape and index of the last host-vertex draw recorded with a pairing.
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> last_recorded() const {
    return last_recorded_;
  }
  [[nodiscard]] bool replaying() const { return replaying_; }

  // Set when a surface is made or its images are written outside a draw.
  [[nodiscard]] bool texture_barrier_pending() const { return texture_barrier_pending_; }
  void clear_texture_barrier() { texture_barrier_pending_ = false; }

  // The seam's answers.
  [[nodiscard]] std::string device_name() const override { return traits_.device_name; }
  [[nodiscard]] bool shades_vertices_on_gpu() const override { return traits_.gpu_shaders; }
  [[nodiscard]] bool translates_shaders() const override { return traits_.translate_shaders; }
  [[nodiscard]] bool presents_straight() const override { return traits_.shared_device; }
  [[nodiscard]] bool can_blit_rgba8() const override { return traits_.color_blits; }
  [[nodiscard]] std::uint32_t max_image_side() const override { return traits_.max_image_size; }
  // Waits for the GPU, then destroys every surface's images and buffers and the textures
  // copied from them.
  void drop_surfaces() override;

  void set_anisotropy(std::uint8_t level) override { samplers_.set_anisotropy(level); }
  std::uint32_t reset_surfaces(std::uint32_t scale) override;

  // Throws every pack picture off the GPU once the device is idle; uploaded textures stay.
  void clear_replaced() override;
  // The pass marker: an in-between pass draws nothing while the renderer has no twins.
  [[nodiscard]] std::uint32_t in_between_pass() const override { return draw_mode_; }
  void set_draw_mode(std::uint32_t mode) override { draw_mode_ = mode; }
  [[nodiscard]] bool pairing() const override { return pairing_; }
  void set_pairing(bool on) override { pairing_ = on; }
  // Stores whether pictures in between are drawn; without `keep` the queued twin draws go and
  // no surface's twin is current any more.
  void discard_recording(bool keep = false) override;
  [[nodiscard]] bool interpolating() const { return interpolating_; }
  // On the presenter's device only: frames are recorded on the tapes. A change flushes the
  // queued draws and starts both tapes afresh.
  void set_recording(bool on) override;
  [[nodiscard]] bool records_frames() const override { return recording_tape_; }
  // Kept for the next recorded draw.
  void set_draw_deltas(std::vector<gpu::interpolation::UniformDelta> deltas) override;
  // The deltas of the last host-vertex draw recorded with a pairing.
  [[nodiscard]] std::optional<std::vector<gpu::interpolation::UniformDelta>> recorded_draw_items()
      override;
  // Every surface forgets what it recorded, and so do both tapes; nothing is written back.
  void forget_recordings() override;
  // The twin screen image of the framebuffer's surface when the last replay captured it; the
  // replay submitted its batch.
  gpu::RendererResult<std::optional<gpu::ScreenSurface>> replayed_screen_surface(
      const gpu::FramebufferDesc& framebuffer) override;
  // On the presenter's device, the screen image (the twin's with `in_between`) of the
  // framebuffer's surface with the rectangles to show; its batch is submitted first.
  gpu::RendererResult<std::optional<gpu::ScreenSurface>> screen_surface(
      const gpu::FramebufferDesc& framebuffer, bool in_between) override;
  // The view of a screen image of the surface with the rectangles that show the framebuffer.
  [[nodiscard]] static gpu::ScreenSurface shown_rectangles(const Surface& surface,
                                                           const gpu::FramebufferDesc& framebuffer,
                                                           const ScreenImage& image,
                                                           std::uint32_t scale);
  // The framebuffer a linear colour surface holds; none for other surfaces.
  [[nodiscard]] std::optional<gpu::FramebufferDesc> screen_frame(
      std::size_t surface) const override;
  // The picture of the surface's last read-back, cut to the framebuffer's rows: read back now
  // when no finished one is kept (submitting and waiting for its batch); none on a shared device.
  gpu::RendererResult<std::optional<gpu::ScreenPixels>> screen_pixels(
      const gpu::FramebufferDesc& framebuffer) override;
  // The surface's filled screen copy kept as a shared picture of its serial.
  [[nodiscard]] HardwareStatus finish_capture(std::size_t index);
  // The linear colour surface that holds the framebuffer (its columns as rows), if any.
  [[nodiscard]] std::optional<std::size_t> screen_surface_index(
      const gpu::FramebufferDesc& framebuffer) const;
  // The ready tape replayed into the twins at t (clamped to 0-1): true when it was.
  gpu::RendererResult<bool> replay_interpolated_frame(double t) override;
  // The ready tape and the last replay forgotten, the current tape emptied.
  void reset_replay_slot() override;
  // Hands a whole recorded tape over as the ready one and records on the other.
  gpu::RendererResult<bool> finish_replay_tape_batch() override;
  // One draw of CPU-shaded triangles; what the GPU cannot draw is an error, drawn on the CPU.
  base::Status<std::string> draw(const gpu::MemoryContext& memory,
                                 const gpu::RendererRequest& request) override;
  base::Status<std::string> submit_batch() override { return batches_->submit_batch(); }
  base::Status<std::string> wait_for_batch() override { return batches_->wait_for_batch(); }

  [[nodiscard]] bool skip_screen_sync() const override { return false; }
  [[nodiscard]] std::optional<gpu::SurfaceView> surface_view(std::size_t surface) const override;
  [[nodiscard]] bool write_matches_contents(std::size_t surface, std::uint64_t first,
                                            std::uint64_t end, base::Bytes bytes) const override;
  [[nodiscard]] std::vector<std::size_t> dirty_surfaces() const override;
  [[nodiscard]] std::vector<std::size_t> dirty_surfaces_overlapping(std::uint32_t start,
                                                                    std::uint32_t length) override;
  std::vector<std::size_t> surfaces_overlapping_range(const std::vector<std::size_t>& surfaces,
                                                      std::uint32_t start, std::uint32_t length,
                                                      std::uint32_t pattern_width) override;
  [[nodiscard]] std::vector<std::size_t> depth_surfaces_overlapping(
      std::uint32_t start, std::uint32_t len) const override;
  [[nodiscard]] std::vector<std::size_t> dirty_overlapping(const std::vector<std::size_t>& surfaces,
                                                           std::uint32_t start,
                                                           std::uint32_t len) const override;
  [[nodiscard]] std::vector<std::string> describe_surfaces(
      const std::vector<std::size_t>& surfaces) const override;
  [[nodiscard]] std::vector<std::size_t> surfaces_with_dirty_rows(
      std::span<const gpu::GuestRange> ranges) const override;
  // Copies the surfaces' drawn rows (all rows of a clean one) into guest memory, keeping what
  // the CPU wrote there since they were kept, or dropping a surface the title reused.
  base::Status<std::string> write_back_surfaces(memory::GuestMemory& memory,
                                                std::uint32_t linear_heap_base,
                                                const std::vector<std::size_t>& surfaces) override;
  // Every surface drawn over the range is written back; those over it are compared again.
  base::Status<std::string> write_back_range(const gpu::MemoryContext& memory, std::uint32_t start,
                                             std::uint32_t length) override;
  // Records a guest-size RGBA8 copy of a colour surface into its `cpu_copy`.
  [[nodiscard]] HardwareStatus download_surface(std::size_t index);
  // The surface's picture turned to screen orientation into the screen image of the slot (0 at
  // its scale, 1 at its twin scale), made on first use; recorded in the current batch.
  [[nodiscard]] HardwareStatus capture_surface(std::size_t index, std::uint32_t slot);
  // The same picture as packed RGBA8 words into `screen_copy` for the CPU; with a shared device
  // the presenter reads the surfaces itself and slot 0's screen image is made instead.
  [[nodiscard]] HardwareStatus capture_surface_for_cpu(std::size_t index);
  // A display transfer by the convert pass, `parameters` already scaled; `width` x `rows` output
  // pixels.
  [[nodiscard]] HardwareStatus convert_with_shader(VkImageView source, VkImageView destination,
                                                   const TransferParameters& parameters,
                                                   std::uint32_t width, std::uint32_t rows);
  // A depth surface's region from `first_row` (guest rows and pixels) as the RGBA8 picture the
  // guest sees when it samples a depth buffer of `bytes` a pixel as colour, into `destination`.
  [[nodiscard]] HardwareStatus convert_depth_surface(std::size_t index, std::uint32_t first_row,
                                                     std::uint32_t bytes, VkImageView destination,
                                                     std::uint32_t region_width,
                                                     std::uint32_t region_height, bool use_twin);
  // Rows [first, end) of the surface cleared to one pixel of `pattern` in `view` (the image or
  // its twin, at `scale`), inside a rendering of their own.
  void clear_surface_rows(std::size_t index, VkImageView view, std::uint32_t first,
                          std::uint32_t end, std::span<const std::uint8_t> pattern,
                          std::uint32_t scale);
  [[nodiscard]] std::uint64_t row_clears() const { return row_clears_; }
  // The display transfer repeated from the source's current picture into the destination's
  // twin: a blit, else the convert pass at the destination's twin scale (the source's twin
  // brought to that scale first).
  [[nodiscard]] HardwareStatus transfer_twins(std::size_t source, std::size_t destination,
                                              const TransferParameters& parameters,
                                              const gpu::DisplayTransferRequest& request);
  // A transfer's picture in between could not be made: logged, and interpolation goes off.
  void in_between_transfer_failed(const std::string& error);
  // A display transfer by one blit (`parameters` in guest pixels, `width` x `rows` of them);
  // false, with nothing recorded, when a blit cannot do it.
  [[nodiscard]] bool transfer_surfaces(std::size_t source, std::size_t destination,
                                       const TransferParameters& parameters, std::uint32_t width,
                                       std::uint32_t rows, bool destination_tiled, bool twins);
  [[nodiscard]] std::uint64_t transfer_blits() const { return transfer_blits_; }
  // Between two surfaces of equal scale, recorded and submitted; declined when no surface holds
  // the input, the bytes overlap or the scales differ.
  gpu::RendererResult<gpu::TransferOutcome> display_transfer(
      const gpu::MemoryContext& memory, const gpu::DisplayTransferRequest& request) override;
  // The filled bytes, already in guest memory, repeated in every surface that can hold them
  // exactly; the others over them are compared with guest memory again.
  base::Status<std::string> fill_memory(std::uint32_t start, base::Bytes filled) override;
  [[nodiscard]] const BuiltInPasses& passes() const { return passes_; }
  [[nodiscard]] const std::optional<GpuBuffer>& depth_staging() const { return depth_staging_; }
  // The surface is compared with guest memory again before its next use.
  void clear_write_back_pending(std::size_t surface) override;
  // The seam's order: (address, minimum width, rows, width, format code, the rows' bytes).
  [[nodiscard]] std::optional<gpu::SurfaceMatch> write_matches_surface(
      std::uint32_t address, std::uint32_t min_width, std::uint32_t rows, std::uint32_t width,
      std::uint32_t format, base::Bytes bytes) override;
  std::optional<gpu::TextureSurfaceState> texture_surface_state(std::uint32_t address,
                                                                std::uint32_t width,
                                                                std::uint32_t height,
                                                                gpu::ColorFormat format) override;
  // Colour formats only, for one row.
  std::optional<std::size_t> find_surface(std::uint32_t address, std::uint32_t width,
                                          gpu::SurfaceFormat format) override;

 private:
  VulkanRenderer() = default;
  HardwareStatus build(std::shared_ptr<gpu::VulkanContext> context, bool shared_device,
                       std::optional<std::filesystem::path> cache_path);
  void read_device(bool shared_device);
  HardwareStatus make_fixed_objects();
  HardwareStatus read_formats(const RendererSwitches& switches);
  // The driver's pipeline cache, seeded from the title's cache file when it is this device's;
  // `cache_dirty` when the file needs writing even without new pipelines.
  [[nodiscard]] HardwareStatus make_pipeline_cache(bool& cache_dirty);
  void make_pipeline_state(bool cache_dirty);
  // The shader compiler threads, with the pipelines' handles.
  void start_compiler();
  // Queues the generic stand-ins a draw can need, with dynamic blending and not waiting.
  void warm_up_stand_ins();
  // Queues the pipelines of the title's key lists in one step; the list's last is built first.
  void request_listed_pipelines();
  // The title's translated programs made into modules before it draws; the keys of "keystr"
  // whose program is among them join `listed`.
  void read_back_translations(std::vector<PipelineKey>& listed);
  // Hands new translations to the compilers (or does them now, without them).
  [[nodiscard]] TranslationSink translation_sink();
  // Writes the cache file when pipelines were made since its last save or it is out of date,
  // then destroys the pipeline cache. The compiler threads are stopped.
  void save_pipeline_cache_at_shutdown(bool made_since_save);
  void shutdown();
  // Both texture caches' images destroyed; nothing in flight may read them.
  void destroy_surface_textures();
  [[nodiscard]] gpu::RendererResult<std::size_t> make_surface(const SurfaceKey& key,
                                                              SurfaceScales scales);
  // The shape of a surface's drawn image (or its twin) at `scale`.
  [[nodiscard]] ImageShape surface_shape(const Surface& surface, std::uint32_t scale) const;
  // Other surfaces whose drawn rows overlap the tested bytes: those of the same layout to be
  // written back, the others' drawn rows abandoned.
  [[nodiscard]] std::vector<std::size_t> settle_overlaps(std::size_t index,
                                                         std::optional<RowWindow> window);
  [[nodiscard]] HardwareStatus load_surface(const gpu::MemoryContext& memory, std::size_t index);
  // The guest bytes converted into the surface's images, scaled.
  [[nodiscard]] HardwareStatus upload_surface(Surface& surface, base::Bytes bytes);
  [[nodiscard]] HardwareStatus upload_depth(Surface& surface, base::Bytes bytes,
                                            const GpuImage& target, std::uint32_t scale);
  // The staged surfaces copied through `write_back_buffer_`, then stored.
  [[nodiscard]] HardwareStatus stage_write_backs(memory::GuestMemory& memory,
                                                 const std::vector<std::size_t>& staged);
  // Converts a guest-size read-back and stores what the decision allows.
  void store_surface(memory::GuestMemory& memory, Surface& surface, base::Bytes read_back);
  // The built-in pass of the slot, made now when it is missing.
  [[nodiscard]] HardwareResult<const ComputePass*> built_in_pass(
      std::optional<ComputePass>& slot, std::span<const std::uint8_t> spirv,
      std::span<const VkDescriptorType> bindings, std::uint32_t push_size);
  // `depth_staging_` of at least `size` bytes; growing it waits until nothing is in flight.
  [[nodiscard]] HardwareStatus ensure_depth_staging(std::uint64_t size);
  // Both tapes emptied, the ready one and the last replay forgotten, no twin current.
  void restart_tapes();
  void forget_ready_tape();
  // The twin-draw queue, the pairing, the current tape, the ready tape and the last replay go;
  // no twin is current.
  void drop_current_recording();
  // The twin and tape twin of a surface the tape holds are made and started.
  [[nodiscard]] HardwareStatus start_tape_twin(std::size_t index, std::size_t tape);
  // What a recorded draw uploaded and wrote.
  struct RecordedUploads {
    bool luts = false;
    bool color_written = false;
    bool depth_written = false;
  };
  // The draw recorded on the current tape (the draw path's last step), its offsets moved into
  // the tape's replay buffer.
  void record_draw_step(DrawCall twin_call,
                        std::optional<std::vector<gpu::interpolation::UniformDelta>> pairing,
                        const RecordedUploads& uploads);
  // A capture draw's vertices, converted, become the last recorded draw's captured list when
  // they are as many as its copied ones.
  void capture_vertices(std::span<const gpu::Screen> vertices, float width, float height,
                        const gpu::DepthMap& depth);
  // A display transfer's twin steps while a tape records; false when the tape gave up.
  [[nodiscard]] bool prepare_transfer_twins(std::size_t source, std::size_t destination);
  // Replay's steps.
  [[nodiscard]] HardwareStatus replay_steps(ReplayTape& tape, std::size_t tape_index,
                                            std::vector<DrawRecord>& steps, float t);
  [[nodiscard]] HardwareStatus replay_twin_start(const TwinStartStep& step, std::size_t tape);
  // The caches' images the draws of `steps` sample count as used by batch `serial`, so that a
  // tape replayed for many batches never names an evicted image.
  void count_tape_uses(const std::vector<DrawRecord>& steps, std::uint64_t serial);
  [[nodiscard]] HardwareStatus replay_texture_copy(const TextureCopyStep& step);
  [[nodiscard]] HardwareStatus replay_transfer(const TransferStep& step);
  [[nodiscard]] HardwareStatus replay_fill(const FillStep& step);
  // The step's call at t, and whether its interpolated data went into the upload buffer.
  [[nodiscard]] HardwareResult<std::pair<DrawCall, bool>> replayed_call(const DrawStep& step,
                                                                        float t);
  // Rows [rows, height) of the texture image from the texels' uploaded image, at scale `s`.
  void blit_texel_rows(const GpuImage& uploaded, const GpuImage& image, std::uint32_t rows,
                       std::uint32_t width, std::uint32_t height, std::uint32_t s);
  // Rows [0, rows) of a texture (`width` x `height` of format `format`) from row `offset` of
  // the surface (its twin with `use_twin`) into `image`, at scale `s`.
  [[nodiscard]] HardwareStatus copy_surface_rows(std::size_t index, std::uint32_t offset,
                                                 std::uint32_t rows, std::uint32_t width,
                                                 std::uint32_t height, gpu::ColorFormat format,
                                                 const GpuImage& image, bool use_twin,
                                                 std::uint32_t s);
  // `size` bytes of the current batch's upload buffer at the next multiple of `align`.
  [[nodiscard]] HardwareResult<std::uint64_t> reserve_upload(std::uint64_t size,
                                                             std::uint64_t align);

  // What the renderer keeps per batch: the upload space in use, the surfaces' validity.
  class Hooks final : public BatchHooks {
   public:
    explicit Hooks(VulkanRenderer& renderer) : renderer_(renderer) {}
    [[nodiscard]] std::uint64_t upload_used() const override { return renderer_.upload_used_; }
    ReplayCopySlot* replay_copy_slot() override;
    HardwareStatus batch_begun(VkCommandBuffer command_buffer) override;
    HardwareStatus flush_draws() override;
    void batch_ending(VkCommandBuffer command_buffer) override;
    HardwareStatus batch_results(const GpuBatch& batch, BatchCounters counters) override;
    void waited(bool for_work, double milliseconds) override;
    void batch_swapped() override;
    void evict(std::uint64_t serial) override;
    // Taken screen copies the batch filled become pictures.
    HardwareStatus batch_retired(std::uint64_t serial) override;

   private:
    VulkanRenderer& renderer_;
  };

  // What the pack pictures ask of the renderer.
  class PictureSide final : public PictureDevice {
   public:
    explicit PictureSide(VulkanRenderer& renderer) : renderer_(renderer) {}
    HardwareResult<GpuImage> upload_replacement(const gpu::pack::MipChain& picture) override {
      return renderer_.upload_replacement(picture);
    }
    void destroy_picture(GpuImage& image) override;
    HardwareStatus wait_idle() override;

   private:
    VulkanRenderer& renderer_;
  };

  // The context outlives everything below it: it is released last.
  std::shared_ptr<gpu::VulkanContext> context_;
  std::shared_ptr<const std::filesystem::path> cache_path_;
  RendererDevice device_;
  PushDescriptorFunctions push_;
  std::optional<DynamicBlendFunctions> blend_functions_;
  std::optional<DynamicLogicOpFunctions> logic_op_functions_;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::shared_ptr<std::mutex> queue_lock_;
  RendererTraits traits_;

  std::unique_ptr<Batches> batches_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  FixedModules modules_;
  GpuImage blank_image_;
  SamplerCache samplers_;
  VkSampler default_sampler_ = VK_NULL_HANDLE;  // held by `samplers_`

  // Records into `batches_`: made after it, released before it.
  std::unique_ptr<DrawRenderings> renderings_;
  std::vector<HostVertex> host_vertices_;
  UniformPair fragment_uniforms_;
  LutUploads lut_uploads_;
  ShadingCache shading_;
  // With VELMOR_GPU_TIMES: the query pools and sums; it also counts the renderings each call
  // site ended. Destroyed at the shutdown after the command buffers that name its pools.
  std::unique_ptr<GpuTiming> timing_;

  std::shared_ptr<PartCache> library_cache_;
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;
  std::unique_ptr<DrawPipelines> pipelines_;
  // Made with the pipelines; the modules outlive every pipeline made with them.
  std::unique_ptr<ProgramModules> program_modules_;
  std::unique_ptr<TranslatedPrograms> programs_;

  std::vector<Surface> surfaces_;
  // Holds guest bytes during a load; reused, so loads allocate only for a larger buffer.
  std::vector<std::uint8_t> scratch_;
  // Staging for write-backs: kept between them, replaced by a larger one when one needs more.
  std::optional<GpuBuffer> write_back_buffer_;
  BuiltInPasses passes_;
  std::uint64_t row_clears_ = 0;
  std::uint64_t transfer_blits_ = 0;
  // Device-local: the depth and stencil planes of a depth surface read as colour. Only grows.
  std::optional<GpuBuffer> depth_staging_;
  std::uint64_t upload_used_ = 0;
  std::uint32_t scale_ = 1;
  bool texture_barrier_pending_ = false;
  std::uint32_t draw_mode_ = 0;
  bool interpolating_ = false;  // pictures in between are drawn into the twins
  TwinStarts twin_starts_;
  bool pairing_ = false;  // the frame boundary's pairing flag for the frame interpolator
  // The frame interpolator's pairing of the next draw, taken by every draw.
  std::optional<std::vector<gpu::interpolation::UniformDelta>> draw_deltas_;
  bool recording_tape_ = false;
  bool replaying_ = false;
  std::array<ReplayTape, 2> tapes_;
  std::size_t current_tape_ = 0;
  std::optional<std::size_t> ready_tape_;
  std::optional<std::uint64_t> last_replay_serial_;
  std::optional<std::pair<std::size_t, std::size_t>> last_recorded_;
  // The interpolated vertices of a replayed draw; reused.
  std::vector<HostVertex> replay_vertices_;
  UploadedTextures uploaded_;
  // Textures copied out of surfaces' main images and out of their twins.
  SurfaceTextures surface_textures_;
  SurfaceTextures twin_textures_;
  std::uint64_t surface_texture_copies_ = 0;
  std::uint64_t surface_texture_blits_ = 0;
  std::uint64_t surface_texture_converts_ = 0;
  PackPictures pictures_;
  PictureSide picture_side_{*this};
  Hooks hooks_{*this};
};

}  // namespace velmor::vulkan::renderer
