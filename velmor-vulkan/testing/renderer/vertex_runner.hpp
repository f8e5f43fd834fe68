// Translated vertex shaders run on lavapipe: the `Shading` block and `Inputs` bytes filled as the
// renderer stages them, N vertices drawn with rasterisation discarded, and what each vertex
// produced read back from a storage buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::testing::glsl {

using gpu::shader::Vec4;

// The std140 uniform block at set 0, binding 8.
struct Shading {
  static constexpr std::size_t SIZE = 2256;

  std::array<Vec4, 96> floats{};
  std::array<std::array<std::int32_t, 4>, 4> integers{};  // count, start, increment
  std::array<std::uint32_t, 4> flags{};                   // x the bools, y the entry point, z 0
  std::array<std::uint32_t, 24> semantics{};
  Vec4 depth_map{1.0F, 0.0F, 0.0F, 0.0F};
  Vec4 viewport{0.0F, 0.0F, 400.0F, 240.0F};
  std::array<std::array<std::uint32_t, 4>, 16> attributes{};
  std::array<Vec4, 16> defaults{};

  // The unit's float, integer and bool uniforms and its entry point.
  void take_uniforms(const gpu::shader::ShaderUnit& unit);
  [[nodiscard]] std::array<std::uint8_t, SIZE> bytes() const;
};

// The block of a geometry draw: the vertex unit's members, then the geometry unit's uniforms.
struct GeometryShading {
  static constexpr std::size_t SIZE = 3872;

  Shading shading;
  std::array<Vec4, 96> floats{};
  std::array<std::array<std::int32_t, 4>, 4> integers{};
  std::array<std::uint32_t, 4> flags{};  // x the bools

  void take_geometry_uniforms(const gpu::shader::ShaderUnit& unit);
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
};

// Component types of an attribute word.
enum class ComponentType : std::uint32_t { Byte = 0, UnsignedByte = 1, Short = 2, Float = 3 };

// attributes[r]: x the offset for vertex 0, y the stride, z the extra offset, type and count.
[[nodiscard]] std::array<std::uint32_t, 4> attribute(std::uint32_t offset, std::uint32_t stride,
                                                     std::uint32_t extra, ComponentType type,
                                                     std::uint32_t count);

// Every input register a float vec4 of `vertices` vertices laid out one after the other
// (register r of vertex v at byte (v * 16 + r) * 16); gives the bytes.
[[nodiscard]] std::vector<std::uint8_t> float_inputs(
    Shading& shading, std::span<const std::array<Vec4, 16>> vertices);

// What one vertex produced: the interface's outputs, and the output registers the program left.
struct ShadedVertex {
  Vec4 position;  // gl_Position
  Vec4 color;
  Vec4 texcoords01;
  std::array<float, 3> texcoord2;
  float depth;
  Vec4 quaternion;
  std::array<float, 3> view;
  std::array<Vec4, 16> outputs;
};

// A device of its own on the harness's lavapipe, with stores from vertex shaders allowed.
class VertexRunner {
 public:
  [[nodiscard]] static base::Result<VertexRunner, std::string> create();
  VertexRunner(VertexRunner&&) noexcept;
  VertexRunner& operator=(VertexRunner&&) noexcept;
  ~VertexRunner();

  // `translated` is a whole translation; its main is renamed and called by one that stores the
  // results. Errors name the step that failed.
  [[nodiscard]] base::Result<std::vector<ShadedVertex>, std::string> run(
      std::string_view translated, const Shading& shading, std::span<const std::uint8_t> inputs,
      std::uint32_t vertices);
  // The same with the uniform block's bytes as given.
  [[nodiscard]] base::Result<std::vector<ShadedVertex>, std::string> run(
      std::string_view translated, std::span<const std::uint8_t> block,
      std::span<const std::uint8_t> inputs, std::uint32_t vertices);
  // The same with a program block at binding 5 and the uniform block also bound as storage at
  // binding 6, as the interpreting shader reads them. The last shader's pipeline is kept while
  // the text stays the same.
  [[nodiscard]] base::Result<std::vector<ShadedVertex>, std::string> run_with_program(
      std::string_view translated, std::span<const std::uint8_t> program,
      std::span<const std::uint8_t> block, std::span<const std::uint8_t> inputs,
      std::uint32_t vertices);

  struct Device;

 private:
  explicit VertexRunner(std::unique_ptr<Device> device);
  std::unique_ptr<Device> device_;
};

// The shader text `run` compiles: `translated` with its main renamed, and the storing main.
[[nodiscard]] base::Result<std::string, std::string> storing_shader(std::string_view translated);

}  // namespace velmor::testing::glsl
