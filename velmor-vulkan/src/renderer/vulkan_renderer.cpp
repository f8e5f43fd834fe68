// The renderer's construction on a device context, and its shutdown.
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "velmor-gpu/src/shader_fingerprint.hpp"
#include "velmor-vulkan/src/device/device_choice.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/key_lists.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"
#include "velmor-vulkan/src/renderer/program_hooks.hpp"
#include "velmor-vulkan/src/renderer/renderer_layouts.hpp"
#include "velmor-vulkan/src/renderer/renderer_limits.hpp"
#include "velmor-vulkan/src/renderer/shader_modules.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Builds the renderer on a device context and takes it apart again. `create` makes an empty record
// and `build` fills it step by step: device and queue, batches, layouts and modules, formats and
// limits, pipeline cache, pipelines with their compiler threads, timing, and last a first batch
// with the blank image. Results go straight into members, so after a failed step the destructor's
// `shutdown` finds what exists. `shutdown` ends the compiler threads, waits for the device and
// then destroys users before what they use. In between, `reset_surfaces` changes the scale by
// dropping all surfaces.
template <class Pfn>
Pfn renderer_device_function(const gpu::VulkanContext& context, const char* name) {
  return reinterpret_cast<Pfn>(context.instance.v10.vkGetDeviceProcAddr(context.device, name));
}

}  // namespace

// The constructor is private, so the record comes from a plain `new`, owned by the pointer before
// `build` can fail.
gpu::RendererResult<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(
    std::shared_ptr<gpu::VulkanContext> context, bool shared_device,
    std::optional<std::filesystem::path> cache_path) {
  base::check(context != nullptr && context->device != VK_NULL_HANDLE, "a renderer needs a device");
  // On a failure the record goes at once, and its shutdown destroys what was made.
  std::unique_ptr<VulkanRenderer> renderer(new VulkanRenderer());
  VELMOR_TRY_STATUS(renderer->build(std::move(context), shared_device, std::move(cache_path)));
  return renderer;
}

// The order of the steps matters: many read members or traits that an earlier one filled, and the
// handles given to the pipelines have to exist by then.
HardwareStatus VulkanRenderer::build(std::shared_ptr<gpu::VulkanContext> context,
                                     bool shared_device,
                                     std::optional<std::filesystem::path> cache_path) {
  if (cache_path) {
    cache_path_ = std::make_shared<const std::filesystem::path>(std::move(*cache_path));
  }
  // Set before the first step that can fail: without a context `shutdown` returns at once and
  // would leave the objects made so far behind.
  context_ = std::move(context);
  const RendererSwitches switches = RendererSwitches::from_environment();
  // Fills `device_`, the queue, its lock and the dynamic-state traits, all of which the next steps
  // pass on.
  read_device(shared_device);
  VELMOR_TRY(batches_, Batches::create_slots(device_, queue_, queue_lock_, context_->queue_family));
  batches_->set_hooks(hooks_);
  // Makes `pipeline_layout_`, which the draw recorder is given just below.
  VELMOR_TRY_STATUS(make_fixed_objects());
  renderings_ = std::make_unique<DrawRenderings>(
      device_, *batches_,
      DrawRecorderSetup{.layout = pipeline_layout_,
                        .dynamic_blend = traits_.dynamic_blend,
                        .dynamic_logic_op = traits_.dynamic_logic_op});
  // Finds the depth format for the pipelines and the timestamp bits for the timing, so it comes
  // before both.
  VELMOR_TRY_STATUS(read_formats(switches));

  const gpu::VulkanContext& c = *context_;
  const auto& limits = c.properties.limits;
  traits_.gpu_shaders = shades_on_gpu(switches, c.properties.deviceType);
  traits_.translate_shaders = !switches.interpret_shaders;
  traits_.wait_for_shaders = switches.wait_for_shaders;
  // Has to exist before make_pipeline_state, which hands the pointer on; without pipeline
  // libraries it stays null.
  if (traits_.pipeline_libraries) library_cache_ = std::make_shared<PartCache>();

  // Without the feature the optional stays empty, so a caller can tell from it whether these
  // functions may be used.
  if (c.dynamic_blend) {
    blend_functions_ = DynamicBlendFunctions{
        .set_blend_enable = device_.extensions.vkCmdSetColorBlendEnableEXT,
        .set_blend_equation = device_.extensions.vkCmdSetColorBlendEquationEXT,
        .set_write_mask = device_.extensions.vkCmdSetColorWriteMaskEXT,
        .set_logic_op_enable = device_.extensions.vkCmdSetLogicOpEnableEXT,
    };
  }
  if (c.dynamic_logic_op) {
    logic_op_functions_ =
        DynamicLogicOpFunctions{.set_logic_op = device_.extensions.vkCmdSetLogicOpEXT};
  }
  traits_.uniform_align = offset_align(limits.minUniformBufferOffsetAlignment);
  traits_.storage_align = offset_align(limits.minStorageBufferOffsetAlignment);
  traits_.generic_shaders = switches.generic_shaders;
  traits_.max_image_size = limits.maxImageDimension2D;
  traits_.picture_budget =
      picture_budget(largest_device_local_heap(c.memory_properties),
                     c.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                     limits.maxMemoryAllocationCount);
  scale_ = 1;
  samplers_.set_anisotropy(1);
  bool cache_dirty = false;
  // The cache handle is copied into the pipeline setup on the next line, and `cache_dirty` carries
  // over whether the file needs writing anyway.
  VELMOR_TRY_STATUS(make_pipeline_cache(cache_dirty));
  make_pipeline_state(cache_dirty);

  timing_ = GpuTiming::when_switched_on(device_, traits_.timestamp_valid_bits,
                                        limits.timestampPeriod, c.pipeline_statistics);
  // The batches get a plain pointer while `timing_` stays the owner, so `shutdown` takes the
  // pointer back before it releases the timing.
  batches_->set_timing(timing_.get());
  VELMOR_TRY_STATUS(batches_->make_upload_buffers());
  VELMOR_TRY_STATUS(batches_->begin_batch());
  // Its move to GENERAL lands in the batch just begun.
  VELMOR_TRY(blank_image_, create_image(device_, *batches_,
                                        ImageShape{.width = 1,
                                                   .height = 1,
                                                   .mip_levels = 1,
                                                   .format = VK_FORMAT_R8G8B8A8_UNORM,
                                                   .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                            VK_IMAGE_USAGE_SAMPLED_BIT,
                                                   .aspect = VK_IMAGE_ASPECT_COLOR_BIT}));
  // The handle belongs to `samplers_`; this member only remembers it and must not be destroyed on
  // its own.
  VELMOR_TRY(default_sampler_, samplers_.sampler_for(device_, SamplerState{}));
  // This and the next call queue work for the compiler, so they come after make_pipeline_state,
  // which starts it.
  warm_up_stand_ins();
  request_listed_pipelines();
  return {};
}

// Copies out of the context what the later steps need. It cannot fail, and it has to run before
// anything is made on the device.
void VulkanRenderer::read_device(bool shared_device) {
  const gpu::VulkanContext& c = *context_;
  device_ = renderer_device(c);
  traits_.shared_device = shared_device;
  traits_.device_name = device_name_of(c.properties);
  traits_.device_type = c.properties.deviceType;
  traits_.logic_op = c.logic_op;
  traits_.depth_range_unrestricted = c.depth_range_unrestricted;
  traits_.dynamic_blend = c.dynamic_blend;
  traits_.dynamic_logic_op = c.dynamic_logic_op;
  traits_.pipeline_libraries = c.pipeline_libraries;

  // These extension commands are fetched by name. The cast checks nothing, so the type and the
  // name have to be kept in step by hand.
  push_.push =
      renderer_device_function<PFN_vkCmdPushDescriptorSetKHR>(c, "vkCmdPushDescriptorSetKHR");
  push_.push_with_template = renderer_device_function<PFN_vkCmdPushDescriptorSetWithTemplateKHR>(
      c, "vkCmdPushDescriptorSetWithTemplateKHR");
  queue_ = c.queue;
  queue_lock_ = c.queue_lock;
}

// The pipeline layout is made from the set layout, so that one comes first. When a step fails, the
// handles after it stay null and `shutdown` passes over them.
HardwareStatus VulkanRenderer::make_fixed_objects() {
  VELMOR_TRY(set_layout_, create_set_layout(device_));
  VELMOR_TRY(pipeline_layout_, create_pipeline_layout(device_, set_layout_));
  VELMOR_TRY(modules_.vertex, create_shader_module(device_, shaders::placed_vert()));
  VELMOR_TRY(modules_.fragment, create_shader_module(device_, shaders::fragment_frag()));
  VELMOR_TRY(modules_.fragment_depth,
             create_shader_module(device_, shaders::fragment_depth_frag()));
  VELMOR_TRY(modules_.generic_vertex, create_shader_module(device_, shaders::shade_vert()));
  return {};
}

// Gathers the handles made so far into the pipelines' setup, then adds the translated programs and
// starts the compiler. Layout, modules, pipeline cache and depth format must be final by now,
// since the setup is given their present values.
void VulkanRenderer::make_pipeline_state(bool cache_dirty) {
  // One bit for each feature the device has: with dynamic blending alone the flags are just
  // DYNAMIC_BLEND.
  const std::uint32_t dynamic_flags = (traits_.dynamic_blend ? DYNAMIC_BLEND : 0) |
                                      (traits_.dynamic_logic_op ? DYNAMIC_LOGIC_OP : 0) |
                                      (traits_.pipeline_libraries ? PIPELINE_LIBRARIES : 0);
  pipelines_ = std::make_unique<DrawPipelines>(DrawPipelineSetup{
      .handles =
          CreationHandles{
              .device = PipelineDevice{.functions = device_.v10,
                                       .device = device_.device,
                                       .cache = pipeline_cache_,
                                       .layout = pipeline_layout_,
                                       .dynamic_flags = dynamic_flags,
                                       .depth_format = traits_.depth_format},
              .fragment_module = modules_.fragment,
              .fragment_depth_module = modules_.fragment_depth,
              .library_cache = library_cache_,
          },
      .vertex_module = modules_.vertex,
      .generic_vertex_module = modules_.generic_vertex,
      .generic_shaders = traits_.generic_shaders,
      .wait_for_shaders = traits_.wait_for_shaders,
      .cache_path = cache_path_,
  });
  // Carried over so that the cache file is written later even if no new pipeline is made.
  if (cache_dirty) pipelines_->mark_cache_dirty();
  program_modules_ = std::make_unique<ProgramModules>(device_module_maker(device_));
  // Stays empty without a cache path. Otherwise the folder depends on the translation version as
  // well as on the path.
  std::optional<std::filesystem::path> programs;
  if (cache_path_) programs = programs_folder(*cache_path_, gpu::translation_version());
  programs_ = std::make_unique<TranslatedPrograms>(std::move(programs));
  // Connected before the compiler starts, so that no work runs without the hooks. Programs and
  // modules are passed by reference, and `shutdown` releases the pipelines before either.
  connect_program_hooks(pipelines_->hooks, *programs_, *program_modules_);
  start_compiler();
}

// Chooses the depth format, then reads what the GPU can blit and how many timestamp bits the queue
// family has. Only a missing depth format is an error; missing blits just turn a trait off.
HardwareStatus VulkanRenderer::read_formats(const RendererSwitches& switches) {
  const gpu::VulkanContext& c = *context_;
  const auto format_properties = c.instance.v10.vkGetPhysicalDeviceFormatProperties;
  const device::DepthFormatChoice depth =
      device::choose_depth_format(format_properties, c.physical_device);
  if (!depth.found) return std::unexpected(std::string(NO_DEPTH_FORMAT));
  traits_.depth_format = static_cast<VkFormat>(depth.format);
  if (depth.format == device::FORMAT_D32S8) {
    hardware_log().info(
        "depth buffers are drawn in 32-bit floats standing for the console's 24 bits");
  }

  VkFormatProperties color{};
  format_properties(c.physical_device, VK_FORMAT_R8G8B8A8_UNORM, &color);
  // Without colour blits reset_surfaces refuses every change, and the scale stays at the 1 that
  // `build` set.
  traits_.color_blits = blits_both_ways(color.optimalTilingFeatures);
  VkFormatProperties depth_features{};
  format_properties(c.physical_device, traits_.depth_format, &depth_features);
  // Both the format and the switch must allow it, so the switch can turn depth blits off but never
  // force them on.
  traits_.depth_blits =
      blits_both_ways(depth_features.optimalTilingFeatures) && switches.depth_blits;
  if (!traits_.depth_blits) {
    hardware_log().info(
        "the GPU can't blit depth buffers, they are scaled on the CPU on their way to and from "
        "memory");
  }

  // The context's family is always among those listed.
  std::uint32_t families = 0;
  // The usual pair of Vulkan calls: with a null array the first gives only the count, and the
  // second fills an array of that size.
  c.instance.v10.vkGetPhysicalDeviceQueueFamilyProperties(c.physical_device, &families, nullptr);
  std::vector<VkQueueFamilyProperties> properties(families);
  c.instance.v10.vkGetPhysicalDeviceQueueFamilyProperties(c.physical_device, &families,
                                                          properties.data());
  // Guards the index. The trait would otherwise keep its 0, which in Vulkan means that the queue
  // has no timestamps.
  if (c.queue_family < families) {
    traits_.timestamp_valid_bits = properties[c.queue_family].timestampValidBits;
  }
  return {};
}

// Returns the scale in force, which may not be the one asked for. Going from 1 to a clamped 3
// drops every surface and returns 3; asking for 3 again returns 3 and drops nothing.
std::uint32_t VulkanRenderer::reset_surfaces(std::uint32_t scale) {
  const std::uint32_t wanted = clamp_scale(scale, traits_.max_image_size);
  if (!traits_.color_blits || wanted == scale_) return scale_;
  // Every surface was drawn at the old scale: they are made again on demand.
  drop_surfaces();
  scale_ = wanted;
  return scale_;
}

VulkanRenderer::~VulkanRenderer() {
  shutdown();
}

// Also runs on a renderer whose `build` stopped halfway, hence the tests for null pointers and
// handles. The order is what counts: threads, then the wait for the device, then the objects, each
// before what it was made from.
void VulkanRenderer::shutdown() {
  if (!context_) return;
  // The compiler threads end first: they use the objects destroyed below.
  const StoppedCompiler stopped = pipelines_ ? pipelines_->stop_compiler() : StoppedCompiler{};
  // The compiler hands back its key records when it stops, so they can be appended only now, and
  // only when there is a cache path to write to.
  if (cache_path_) append_key_records(*cache_path_, stopped.records_32, stopped.records_str);
  const RendererDevice& d = device_;
  if (queue_lock_) {
    // Vulkan wants no other thread on the device's queues during this wait, and a presenter
    // sharing the device may use the same queue.
    std::lock_guard lock(*queue_lock_);
    d.v10.vkDeviceWaitIdle(d.device);
  }
  // Needs the compiler's final answer on whether pipelines were made since the last save. It also
  // destroys the pipeline cache, which Vulkan allows while pipelines made with it still exist.
  save_pipeline_cache_at_shutdown(stopped.made_since_save);
  // The device is idle: nothing made here is in use any more.
  // Textures: uploaded, copied out of surfaces, and the packs' pictures.
  for (auto& [key, texture] : uploaded_) destroy_image(d, texture.image);
  uploaded_.clear();
  destroy_surface_textures();
  pictures_.destroy_all(picture_side_);
  // With the device idle, objects whose release was put off need not wait for their batch any
  // longer.
  if (batches_) batches_->free_all_deferred();
  // Images and buffers: the surfaces', the blank image, upload and write-back staging.
  for (Surface& s : surfaces_) destroy_surface_objects(d, s);
  surfaces_.clear();
  for (ReplayTape& tape : tapes_) destroy_replay_buffer(d, tape.copy);
  destroy_image(d, blank_image_);
  if (batches_) batches_->destroy_upload_buffers();
  if (write_back_buffer_) destroy_buffer(d, *write_back_buffer_);
  write_back_buffer_.reset();
  // Passes, pipelines and what they were made with.
  destroy_passes(d, passes_);
  if (depth_staging_) destroy_buffer(d, *depth_staging_);
  depth_staging_.reset();
  // Pipelines first (those of results never taken too), then the parts they were linked from.
  if (pipelines_) pipelines_->destroy_pipelines();
  pipelines_.reset();
  // The pipelines were given a share of this cache, so it is let go only after they have released
  // theirs.
  library_cache_.reset();
  samplers_.destroy(d);
  // Destroyed along with `samplers_` on the line before, so the handle is only cleared.
  default_sampler_ = VK_NULL_HANDLE;
  // Goes through pointers to the members so that each is set to null as well; those a failed
  // `build` never made are skipped.
  for (VkShaderModule* module :
       {&modules_.vertex, &modules_.fragment, &modules_.fragment_depth, &modules_.generic_vertex}) {
    if (*module != VK_NULL_HANDLE) d.v10.vkDestroyShaderModule(d.device, *module, nullptr);
    *module = VK_NULL_HANDLE;
  }
  // The translated programs' modules, once the pipelines made with them are gone.
  programs_.reset();
  if (program_modules_) {
    for (const VkShaderModule module : program_modules_->take_modules()) {
      d.v10.vkDestroyShaderModule(d.device, module, nullptr);
    }
  }
  program_modules_.reset();
  // The reverse of make_fixed_objects: the pipeline layout goes before the set layout it was made
  // from.
  if (pipeline_layout_ != VK_NULL_HANDLE) {
    d.v10.vkDestroyPipelineLayout(d.device, pipeline_layout_, nullptr);
  }
  if (set_layout_ != VK_NULL_HANDLE) {
    d.v10.vkDestroyDescriptorSetLayout(d.device, set_layout_, nullptr);
  }
  pipeline_layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  // Records into the batches and was given a reference to them, so it goes first.
  renderings_.reset();
  // Fences and the command pool, which frees the command buffers; then the query pools those
  // command buffers named.
  if (batches_) batches_->set_timing(nullptr);
  batches_.reset();
  timing_.reset();
}

}  // namespace velmor::vulkan::renderer
