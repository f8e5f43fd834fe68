/*
 * Draws a vertex shader's text as points with rasterization off and returns what it computed for
 * each vertex. The text's main is renamed and a new main calls it, then stores the position,
 * outputs and registers in a buffer the CPU reads back. Callers fill a Shading block, let
 * `float_inputs` pack the vertices and set the block's attributes, and take its bytes after that,
 * since the bytes are a snapshot. The runner's device and its last pipeline live across runs,
 * while buffers, pools and the fence belong to one run. Each run waits for its draw to end before
 * returning, so the next may replace the pipeline.
 */
#include "velmor-vulkan/testing/renderer/vertex_runner.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::testing::glsl {

using velmor::vulkan::device::vk_struct;

namespace {

// Vec4s per vertex in the result buffer: gl_Position, the six outputs, the 16 output registers.
constexpr std::uint32_t SLOTS = 23;
// The shader text in STORING_MAIN spells this number out, so the two change together.
constexpr std::uint32_t RESULT_BINDING = 9;
// Inputs, the Shading block as uniforms, the results; then the interpreting shader's program
// block and its storage view of the Shading block.
constexpr std::size_t BUFFERS = 5;
// Entry i here, in BINDINGS and in the `buffers` array of `run_with_program` describe the same
// buffer. The descriptor pool there is sized for this mix of four storage buffers and one uniform
// buffer.
constexpr VkDescriptorType TYPES[BUFFERS] = {
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
// Bindings 8 and 6 are given the same Shading buffer, once as uniforms and once as storage.
constexpr std::uint32_t BINDINGS[BUFFERS] = {7, 8, RESULT_BINDING, 5, 6};
// A bound for a hung draw only: lavapipe compiles the shader at its first draw, which takes a
// minute and more on a loaded machine.
constexpr std::uint64_t FENCE_TIMEOUT = 300'000'000'000;

// Matched to the character, so a text that spaces its main differently is refused by
// `storing_shader`.
constexpr std::string_view MAIN = "void main() {";

// The 23u is SLOTS, and the order of the slots is the one `run_with_program` decodes. Vertex 2
// starts at slot 46 and its output registers fill 53 to 68. Values shorter than a vec4 are padded
// with zeros to keep one stride of 16 bytes. The point size is written because the pipeline draws
// points.
constexpr std::string_view STORING_MAIN = R"(
layout(std430, set = 0, binding = 9) buffer Shaded {
    vec4 shaded[];
};

void main() {
    translated_main();
    gl_PointSize = 1.0;
    uint base = uint(gl_VertexIndex) * 23u;
    shaded[base] = gl_Position;
    shaded[base + 1u] = out_color;
    shaded[base + 2u] = out_texcoords01;
    shaded[base + 3u] = vec4(out_texcoord2, 0.0);
    shaded[base + 4u] = vec4(out_depth, 0.0, 0.0, 0.0);
    shaded[base + 5u] = out_quaternion;
    shaded[base + 6u] = vec4(out_view, 0.0);
    for (uint i = 0u; i < 16u; i++) {
        shaded[base + 7u + i] = outputs[i];
    }
}
)";

// Copies raw bytes with no check of either end; the callers' offsets and sizes must fit both the
// field and the destination.
void put(std::uint8_t* at, const void* value, std::size_t size) {
  std::memcpy(at, value, size);
}

// `step` reads on from "cannot", as in "cannot create a buffer, " followed by the result's name.
std::string failure(std::string_view step, VkResult result) {
  return fmt::format("cannot {}, {}", step, velmor::vulkan::device::vk_result_name(result));
}

}  // namespace

// Sets the floats, integers and flags and leaves the semantics, attributes and the rest as they
// were. The third integer component is taken as a signed byte, so 0xFE becomes -2, while the first
// two keep their values. The entry point travels in the second flag word.
void Shading::take_uniforms(const gpu::shader::ShaderUnit& unit) {
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = unit.float_uniforms[i];
  for (std::size_t i = 0; i < integers.size(); ++i) {
    const auto& u = unit.int_uniforms[i];
    integers[i] = {u[0], u[1], static_cast<std::int8_t>(u[2]), 0};
  }
  flags = {unit.bool_uniforms, unit.entry_point, 0, 0};
}

// The fields lie back to back at fixed offsets, ending at 2000 + 256 = 2256. Sizes are literal, so
// a field that grows moves each one after it, here and in the shaders' declaration of the block.
std::array<std::uint8_t, Shading::SIZE> Shading::bytes() const {
  std::array<std::uint8_t, SIZE> out{};
  put(out.data(), floats.data(), 1536);
  put(out.data() + 1536, integers.data(), 64);
  put(out.data() + 1600, flags.data(), 16);
  put(out.data() + 1616, semantics.data(), 96);
  put(out.data() + 1712, depth_map.data(), 16);
  put(out.data() + 1728, viewport.data(), 16);
  put(out.data() + 1744, attributes.data(), 256);
  put(out.data() + 2000, defaults.data(), 256);
  return out;
}

// Goes through a temporary Shading so that the integers get the same sign handling. The bool
// uniforms are kept and the entry point is dropped; the `shading` member is not touched.
void GeometryShading::take_geometry_uniforms(const gpu::shader::ShaderUnit& unit) {
  Shading g;
  g.take_uniforms(unit);
  floats = g.floats;
  integers = g.integers;
  flags = {g.flags[0], 0, 0, 0};
}

// The vertex block comes first and fills 2256 bytes, which is why the geometry floats start there.
// The last field ends at 3856 + 16 = 3872, and SIZE must reach that far.
std::vector<std::uint8_t> GeometryShading::bytes() const {
  std::vector<std::uint8_t> out(SIZE);
  const auto first = shading.bytes();
  put(out.data(), first.data(), first.size());
  put(out.data() + 2256, floats.data(), 1536);
  put(out.data() + 3792, integers.data(), 64);
  put(out.data() + 3856, flags.data(), 16);
  return out;
}

// Packs the third word as `extra` from bit 0, the type from bit 8 and the count from bit 16, so a
// count of 4 adds 0x40000. `extra` is not masked: a value of 256 or more would run into the type's
// bits.
std::array<std::uint32_t, 4> attribute(std::uint32_t offset, std::uint32_t stride,
                                       std::uint32_t extra, ComponentType type,
                                       std::uint32_t count) {
  return {offset, stride, extra | static_cast<std::uint32_t>(type) << 8 | count << 16, 0};
}

// Overwrites the sixteen attributes of `shading` to describe the layout it packs, so call it
// before `shading.bytes()`. Each vertex takes 256 bytes, 16 a register: register 3 of vertex 2
// starts at 2 * 256 + 3 * 16 = 560. No vertices give an empty vector, with the attributes still
// set.
std::vector<std::uint8_t> float_inputs(Shading& shading,
                                       std::span<const std::array<Vec4, 16>> vertices) {
  constexpr std::uint32_t STRIDE = 16 * 16;
  for (std::uint32_t r = 0; r < 16; ++r) {
    shading.attributes[r] = attribute(r * 16, STRIDE, 0, ComponentType::Float, 4);
  }
  std::vector<std::uint8_t> bytes(vertices.size() * STRIDE);
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    put(bytes.data() + v * STRIDE, vertices[v].data(), STRIDE);
  }
  return bytes;
}

// Renames the one main to `translated_main` and appends the storing main, which calls it. Two
// matches are refused as well as none, because a second one would keep the name main and clash
// with the appended function.
base::Result<std::string, std::string> storing_shader(std::string_view translated) {
  const std::size_t at = translated.find(MAIN);
  if (at == std::string_view::npos || translated.find(MAIN, at + 1) != std::string_view::npos) {
    return std::unexpected(std::string("the translation has no single main"));
  }
  std::string text(translated.substr(0, at));
  text += "void translated_main() {";
  text += translated.substr(at + MAIN.size());
  text += STORING_MAIN;
  return text;
}

// Owns the logical device and the cached pipeline. The undo steps in Made keep references to `f`,
// so a Device must stay at one address while a run is under way; the runner holds it by pointer
// and copying is deleted.
struct VertexRunner::Device {
  std::shared_ptr<gpu::VulkanContext> context;  // the harness's instance and GPU
  velmor::vulkan::device::DeviceFunctions10 f;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;

  // The last shader's pipeline and what it was made with, kept while the next run draws the
  // same text: lavapipe takes seconds over a long shader.
  struct Compiled {
    // The whole storing shader, compared in full to decide whether the pipeline can be used again.
    std::string text;
    VkShaderModule module = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  // Empty before the first run and after a run whose pipeline could not be made.
  std::optional<Compiled> compiled;

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // The device handle is still null when `create` gives up before making one, and then there is
  // nothing to destroy. Otherwise the pipeline objects must go before the device that made them,
  // and the GPU must be idle before either. `context` is a member, so it outlives this body.
  ~Device() {
    if (device != VK_NULL_HANDLE) {
      f.vkDeviceWaitIdle(device);
      forget_compiled();
      f.vkDestroyDevice(device, nullptr);
    }
  }

  // Does nothing when no pipeline is kept. The caller must know that no draw still uses it. The
  // reset comes last because `c` refers into the optional.
  void forget_compiled() {
    if (!compiled) return;
    const Compiled& c = *compiled;
    f.vkDestroyPipeline(device, c.pipeline, nullptr);
    f.vkDestroyFramebuffer(device, c.framebuffer, nullptr);
    f.vkDestroyRenderPass(device, c.pass, nullptr);
    f.vkDestroyPipelineLayout(device, c.layout, nullptr);
    f.vkDestroyDescriptorSetLayout(device, c.set_layout, nullptr);
    f.vkDestroyShaderModule(device, c.module, nullptr);
    compiled.reset();
  }

  // Bit i of `bits` says that memory type i suits the resource: with 0b110, type 0 is passed over
  // even if it is host-visible. The first type with both properties wins. Coherent memory is
  // required because the runs write and read mapped memory without flushing or invalidating it.
  [[nodiscard]] base::Result<std::uint32_t, std::string> host_memory(std::uint32_t bits) const {
    const auto& m = context->memory_properties;
    constexpr VkMemoryPropertyFlags WANTED =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (std::uint32_t i = 0; i < m.memoryTypeCount; ++i) {
      if ((bits & (1U << i)) != 0 && (m.memoryTypes[i].propertyFlags & WANTED) == WANTED) return i;
    }
    return std::unexpected(std::string("no host-visible coherent memory"));
  }
};

namespace {

// What one run made, destroyed in the reverse order of making.
class Made {
 public:
  Made() = default;
  // A copy would run the same undo steps twice.
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  ~Made() {
    // Later objects may depend on earlier ones, such as a pipeline on its layout, so the newest
    // goes first.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  }
  // Called right after each successful creation, so an early return undoes just what exists by
  // then.
  void add(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  // What was made is kept.
  void release() { undo_.clear(); }

 private:
  std::vector<std::function<void()>> undo_;
};

// Owns nothing: the handle and the mapping are valid while the Made that recorded them lives.
// `size` is the size asked for, which the allocation may exceed.
struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint8_t* mapped = nullptr;
  VkDeviceSize size = 0;
};

// Makes a mapped, zeroed buffer whose parts are recorded in `made`; on failure, what was already
// created is left for `made` to destroy. `size` must not be 0, which Vulkan forbids for a buffer.
base::Result<HostBuffer, std::string> host_buffer(const VertexRunner::Device& d, Made& made,
                                                  VkDeviceSize size, VkBufferUsageFlags usage) {
  const auto& f = d.f;
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  HostBuffer out;
  out.size = size;
  VkResult r = f.vkCreateBuffer(d.device, &info, nullptr, &out.buffer);
  if (r != VK_SUCCESS) return std::unexpected(failure("create a buffer", r));
  made.add([&f, device = d.device, b = out.buffer] { f.vkDestroyBuffer(device, b, nullptr); });
  VkMemoryRequirements needs{};
  f.vkGetBufferMemoryRequirements(d.device, out.buffer, &needs);
  const auto type = d.host_memory(needs.memoryTypeBits);
  if (!type) return std::unexpected(type.error());
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver may ask for more than `size` for alignment, and the allocation must cover what it
  // asks.
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  r = f.vkAllocateMemory(d.device, &alloc, nullptr, &memory);
  if (r != VK_SUCCESS) return std::unexpected(failure("allocate buffer memory", r));
  // Freeing the memory also ends its mapping, so no unmap step is recorded.
  made.add([&f, device = d.device, memory] { f.vkFreeMemory(device, memory, nullptr); });
  r = f.vkBindBufferMemory(d.device, out.buffer, memory, 0);
  if (r != VK_SUCCESS) return std::unexpected(failure("bind buffer memory", r));
  void* mapped = nullptr;
  r = f.vkMapMemory(d.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
  if (r != VK_SUCCESS) return std::unexpected(failure("map buffer memory", r));
  out.mapped = static_cast<std::uint8_t*>(mapped);
  // Fresh memory has undefined contents. Zeroing it makes input padding and result slots that no
  // draw wrote read as 0.
  std::memset(out.mapped, 0, size);
  return out;
}

}  // namespace

// This and the three members below are defined here, where Device is a complete type, as
// destroying the unique_ptr needs.
VertexRunner::VertexRunner(std::unique_ptr<Device> device) : device_(std::move(device)) {}
VertexRunner::VertexRunner(VertexRunner&&) noexcept = default;
VertexRunner& VertexRunner::operator=(VertexRunner&&) noexcept = default;
VertexRunner::~VertexRunner() = default;

base::Result<VertexRunner, std::string> VertexRunner::create() {
  auto context = velmor::vulkan::device::pick_gpu();
  if (!context) return std::unexpected(std::move(context.error()));
  auto d = std::make_unique<Device>();
  d->context = std::move(*context);
  const auto& c = *d->context;

  VkPhysicalDeviceFeatures offered{};
  c.instance.v10.vkGetPhysicalDeviceFeatures(c.physical_device, &offered);
  // The results leave the shader through storage writes in the vertex stage. Vulkan makes that an
  // optional feature, which must be both offered and enabled at device creation.
  if (offered.vertexPipelineStoresAndAtomics != VK_TRUE) {
    return std::unexpected(std::string("the GPU cannot store from vertex shaders"));
  }
  const float priority = 1.0F;
  auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = c.queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures features{};
  features.vertexPipelineStoresAndAtomics = VK_TRUE;
  auto info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.pEnabledFeatures = &features;
  const VkResult r = c.instance.v10.vkCreateDevice(c.physical_device, &info, nullptr, &d->device);
  if (r != VK_SUCCESS) return std::unexpected(failure("create a device", r));
  // The functions are loaded for this device, so they can be had only after it exists. Destroying
  // a Device relies on them, too.
  d->f = velmor::vulkan::device::load_device_functions(c.instance, d->device).v10;
  d->f.vkGetDeviceQueue(d->device, c.queue_family, 0, &d->queue);
  return VertexRunner(std::move(d));
}

base::Result<std::vector<ShadedVertex>, std::string> VertexRunner::run(
    std::string_view translated, const Shading& shading, std::span<const std::uint8_t> inputs,
    std::uint32_t vertices) {
  const auto block = shading.bytes();
  return run(translated, block, inputs, vertices);
}

namespace {

// The pipeline that draws `text` (a whole storing shader), made unless the last run's was.
base::Status<std::string> prepare_pipeline(VertexRunner::Device& d, const std::string& text) {
  if (d.compiled && d.compiled->text == text) return {};
  // The old pipeline goes before the new text is compiled, so a failure leaves an empty cache and
  // not a pipeline of another text. The last run waited for its draw, so nothing is still using
  // it.
  d.forget_compiled();
  const auto words = gpu::shader::glsl::compile(text);
  if (!words) return std::unexpected(words.error());
  const auto& f = d.f;
  const VkDevice device = d.device;
  // Kept only once everything is made; a failure destroys what was.
  Made made;

  auto module_info =
      vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan counts the code in bytes, while the compiler returned 32-bit words.
  module_info.codeSize = words->size() * 4;
  module_info.pCode = words->data();
  VkShaderModule module = VK_NULL_HANDLE;
  VkResult r = f.vkCreateShaderModule(device, &module_info, nullptr, &module);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the shader module", r));
  made.add([&f, device, module] { f.vkDestroyShaderModule(device, module, nullptr); });

  // The five bindings are declared for each shader, whether or not it reads them, so one way of
  // filling the descriptor set serves translations and the interpreting shader alike.
  VkDescriptorSetLayoutBinding bindings[BUFFERS] = {};
  for (std::size_t i = 0; i < BUFFERS; ++i) {
    bindings[i].binding = BINDINGS[i];
    bindings[i].descriptorType = TYPES[i];
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
  }
  auto set_info = vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = BUFFERS;
  set_info.pBindings = bindings;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  r = f.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the set layout", r));
  made.add(
      [&f, device, set_layout] { f.vkDestroyDescriptorSetLayout(device, set_layout, nullptr); });
  auto layout_info =
      vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  r = f.vkCreatePipelineLayout(device, &layout_info, nullptr, &layout);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the pipeline layout", r));
  made.add([&f, device, layout] { f.vkDestroyPipelineLayout(device, layout, nullptr); });

  // The pass and its 1 by 1 framebuffer have no attachments. They exist because a graphics draw
  // has to happen inside a render pass.
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  auto pass_info = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  r = f.vkCreateRenderPass(device, &pass_info, nullptr, &pass);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the render pass", r));
  made.add([&f, device, pass] { f.vkDestroyRenderPass(device, pass, nullptr); });
  auto framebuffer_info =
      vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  framebuffer_info.renderPass = pass;
  framebuffer_info.width = 1;
  framebuffer_info.height = 1;
  framebuffer_info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  r = f.vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the framebuffer", r));
  made.add([&f, device, framebuffer] { f.vkDestroyFramebuffer(device, framebuffer, nullptr); });

  auto stage = vk_struct<VkPipelineShaderStageCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
  stage.module = module;
  stage.pName = "main";
  // No vertex attributes are declared, as the input bytes are bound as a storage buffer.
  auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  // Points make a primitive of each vertex, so any vertex count is valid and none is left over as
  // with triangles.
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // With rasterization discarded, the viewport, multisample, depth and blend states may stay null,
  // and no fragment shader is needed. The line width is set to 1 because other widths need a
  // device feature.
  raster.rasterizerDiscardEnable = VK_TRUE;
  raster.lineWidth = 1.0F;
  auto pipeline_info =
      vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  pipeline_info.stageCount = 1;
  pipeline_info.pStages = &stage;
  pipeline_info.pVertexInputState = &vertex_input;
  pipeline_info.pInputAssemblyState = &assembly;
  pipeline_info.pRasterizationState = &raster;
  pipeline_info.layout = layout;
  pipeline_info.renderPass = pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  r = f.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the pipeline", r));
  made.add([&f, device, pipeline] { f.vkDestroyPipeline(device, pipeline, nullptr); });
  // From here the cache owns the objects. The initialiser below lists them in the order of
  // Compiled's fields, where several handle types follow one another.
  made.release();
  d.compiled =
      VertexRunner::Device::Compiled{text, module, set_layout, layout, pass, framebuffer, pipeline};
  return {};
}

}  // namespace

// An empty program makes `run_with_program` bind one zero word at binding 5.
base::Result<std::vector<ShadedVertex>, std::string> VertexRunner::run(
    std::string_view translated, std::span<const std::uint8_t> block,
    std::span<const std::uint8_t> inputs, std::uint32_t vertices) {
  return run_with_program(translated, {}, block, inputs, vertices);
}

// `block` must not be empty, since its buffer takes exactly its size. A text that cannot be
// wrapped, a compile error or a failed Vulkan step comes back as an error string, and what the run
// made is destroyed on the way out.
base::Result<std::vector<ShadedVertex>, std::string> VertexRunner::run_with_program(
    std::string_view translated, std::span<const std::uint8_t> program,
    std::span<const std::uint8_t> block, std::span<const std::uint8_t> inputs,
    std::uint32_t vertices) {
  const auto text = storing_shader(translated);
  if (!text) return std::unexpected(text.error());
  Device& d = *device_;
  if (auto prepared = prepare_pipeline(d, *text); !prepared) {
    return std::unexpected(prepared.error());
  }
  const auto& f = d.f;
  const VkDevice device = d.device;
  const Device::Compiled& compiled = *d.compiled;
  const VkDescriptorSetLayout set_layout = compiled.set_layout;
  const VkPipelineLayout layout = compiled.layout;
  const VkRenderPass pass = compiled.pass;
  const VkFramebuffer framebuffer = compiled.framebuffer;
  const VkPipeline pipeline = compiled.pipeline;
  Made made;
  VkResult r = VK_SUCCESS;

  // A storage buffer is never empty: a draw without vertex bytes still binds one word.
  const auto input_size = std::max<VkDeviceSize>(4, (inputs.size() + 3) & ~std::size_t{3});
  // The size is rounded up to whole words: 0 bytes give 4, 5 give 8 and 256 stay 256. The bytes
  // past the input stay zero.
  auto input_buffer = host_buffer(d, made, input_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!input_buffer) return std::unexpected(input_buffer.error());
  if (!inputs.empty()) std::memcpy(input_buffer->mapped, inputs.data(), inputs.size());
  // Both usages are needed because this one buffer is bound as uniforms and as storage.
  auto shading_buffer =
      host_buffer(d, made, block.size(),
                  VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!shading_buffer) return std::unexpected(shading_buffer.error());
  std::memcpy(shading_buffer->mapped, block.data(), block.size());
  // The program block of an interpreting shader; one word for a translation, which reads none.
  auto program_buffer = host_buffer(d, made, std::max<VkDeviceSize>(4, program.size()),
                                    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!program_buffer) return std::unexpected(program_buffer.error());
  if (!program.empty()) std::memcpy(program_buffer->mapped, program.data(), program.size());
  // A vertex takes 23 * 16 = 368 bytes, so 3 vertices need 1104. Zero vertices still get room for
  // one, as a buffer cannot be empty.
  const VkDeviceSize result_size = std::max<std::uint32_t>(1, vertices) * SLOTS * 16;
  auto result_buffer = host_buffer(d, made, result_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!result_buffer) return std::unexpected(result_buffer.error());

  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  auto pool_info =
      vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = 2;
  pool_info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  r = f.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the descriptor pool", r));
  // The descriptor set is freed with its pool and needs no undo step of its own; the command
  // buffer below goes with its pool in the same way.
  made.add([&f, device, pool] { f.vkDestroyDescriptorPool(device, pool, nullptr); });
  auto set_alloc =
      vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  set_alloc.descriptorPool = pool;
  set_alloc.descriptorSetCount = 1;
  set_alloc.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  r = f.vkAllocateDescriptorSets(device, &set_alloc, &set);
  if (r != VK_SUCCESS) return std::unexpected(failure("allocate the descriptor set", r));
  // The order follows BINDINGS, with the Shading buffer at index 1 for binding 8 and again at
  // index 4 for binding 6.
  const HostBuffer* buffers[BUFFERS] = {&*input_buffer, &*shading_buffer, &*result_buffer,
                                        &*program_buffer, &*shading_buffer};
  VkDescriptorBufferInfo buffer_infos[BUFFERS] = {};
  VkWriteDescriptorSet writes[BUFFERS] = {};
  for (std::size_t i = 0; i < BUFFERS; ++i) {
    buffer_infos[i] = {buffers[i]->buffer, 0, buffers[i]->size};
    writes[i] = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = BINDINGS[i];
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = TYPES[i];
    // The write keeps a pointer, so `buffer_infos` is an array that lives until the update call
    // and not a variable of the loop.
    writes[i].pBufferInfo = &buffer_infos[i];
  }
  f.vkUpdateDescriptorSets(device, BUFFERS, writes, 0, nullptr);

  auto command_pool_info =
      vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  command_pool_info.queueFamilyIndex = d.context->queue_family;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  r = f.vkCreateCommandPool(device, &command_pool_info, nullptr, &command_pool);
  if (r != VK_SUCCESS) return std::unexpected(failure("create the command pool", r));
  made.add([&f, device, command_pool] { f.vkDestroyCommandPool(device, command_pool, nullptr); });
  auto command_alloc =
      vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  command_alloc.commandPool = command_pool;
  command_alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_alloc.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  r = f.vkAllocateCommandBuffers(device, &command_alloc, &commands);
  if (r != VK_SUCCESS) return std::unexpected(failure("allocate the command buffer", r));

  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  f.vkBeginCommandBuffer(commands, &begin);
  auto pass_begin = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  pass_begin.renderPass = pass;
  pass_begin.framebuffer = framebuffer;
  pass_begin.renderArea.extent = {1, 1};
  f.vkCmdBeginRenderPass(commands, &pass_begin, VK_SUBPASS_CONTENTS_INLINE);
  f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0,
                            nullptr);
  // The first vertex is 0, so gl_VertexIndex runs from 0 to vertices - 1 and gives each vertex its
  // own slots in the result buffer.
  f.vkCmdDraw(commands, vertices, 1, 0, 0);
  f.vkCmdEndRenderPass(commands);
  // Makes the shader's writes visible to the CPU, which the fence alone does not promise. It is
  // recorded after the pass ends, because a barrier inside one would need a subpass dependency to
  // match.
  auto barrier = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  f.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
  r = f.vkEndCommandBuffer(commands);
  if (r != VK_SUCCESS) return std::unexpected(failure("record the draw", r));

  auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  r = f.vkCreateFence(device, &fence_info, nullptr, &fence);
  if (r != VK_SUCCESS) return std::unexpected(failure("create a fence", r));
  made.add([&f, device, fence] { f.vkDestroyFence(device, fence, nullptr); });
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  r = f.vkQueueSubmit(d.queue, 1, &submit, fence);
  if (r != VK_SUCCESS) return std::unexpected(failure("submit the draw", r));
  // The bound is 300 seconds in nanoseconds. A timeout is reported as VK_TIMEOUT, which is not an
  // error code in Vulkan but is handled as a failure here.
  r = f.vkWaitForFences(device, 1, &fence, VK_TRUE, FENCE_TIMEOUT);
  if (r != VK_SUCCESS) {
    // Nothing the draw uses goes before it ends.
    f.vkDeviceWaitIdle(device);
    return std::unexpected(failure("wait for the draw", r));
  }

  // The memory is coherent and the draw has ended, so the mapping can be read directly. The values
  // are copied out before `made` frees the buffer on return.
  std::vector<ShadedVertex> out(vertices);
  for (std::uint32_t v = 0; v < vertices; ++v) {
    // Slot n of vertex v as floats: slot 7 of vertex 2, its first output register, is at byte (2 *
    // 23 + 7) * 16 = 848.
    const auto slot = [&](std::uint32_t n) {
      Vec4 value;
      std::memcpy(value.data(), result_buffer->mapped + (v * SLOTS + n) * 16, 16);
      return value;
    };
    ShadedVertex& s = out[v];
    s.position = slot(0);
    s.color = slot(1);
    s.texcoords01 = slot(2);
    // The fourth component is the padding the shader added, so it is dropped; the view vector in
    // slot 6 is treated the same way.
    const Vec4 t2 = slot(3);
    s.texcoord2 = {t2[0], t2[1], t2[2]};
    s.depth = slot(4)[0];
    s.quaternion = slot(5);
    const Vec4 view = slot(6);
    s.view = {view[0], view[1], view[2]};
    // Slots 7 to 22, the last of the vertex's 23.
    for (std::uint32_t i = 0; i < 16; ++i) s.outputs[i] = slot(7 + i);
  }
  return out;
}

}  // namespace velmor::testing::glsl
