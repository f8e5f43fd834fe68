// Environment switches of the hardware renderer, each read once on first use and kept.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::vulkan::device {

// VELMOR_TWIN_SCALE: the render-scale cap of the surfaces flagged for it.
struct TwinScale {
  enum class Kind : std::uint8_t { Auto, Same, Cap };
  Kind kind = Kind::Auto;
  std::uint32_t cap = 0;  // 1-16 for Cap

  friend bool operator==(const TwinScale&, const TwinScale&) = default;
};

// Parsers of the raw values (nullptr: unset), the part of each switch with a rule of its own.
[[nodiscard]] TwinScale twin_scale_from(const char* raw);
[[nodiscard]] std::optional<float> mip_bias_from(const char* raw);
[[nodiscard]] bool direct_textures_from(const char* raw, const char* copy_alpha1_raw);

// Sampler level-of-detail bias; unset: the texture unit's own bias.
[[nodiscard]] std::optional<float> mip_bias();
[[nodiscard]] bool no_mips();
[[nodiscard]] TwinScale twin_scale();
[[nodiscard]] bool copy_log();
[[nodiscard]] bool copy_alpha1();
[[nodiscard]] bool direct_textures();
[[nodiscard]] bool transfer_probe();
[[nodiscard]] bool twin_clear();
[[nodiscard]] bool narrow_barrier();
[[nodiscard]] bool feedback_loop();
// Units sampling the draw's own colour buffer from a surface filter linearly.
[[nodiscard]] bool self_linear();
[[nodiscard]] bool hw_wbuffer();
[[nodiscard]] bool twin_bloom();
[[nodiscard]] bool one_x_bloom();
[[nodiscard]] bool depth_test_nowrite();
[[nodiscard]] bool keep_copy_blend();
// Lit draws drawn unlit; lit draws through the pipeline that reads the lighting set-up at run
// time.
[[nodiscard]] bool no_lighting();
[[nodiscard]] bool dynamic_lighting();
[[nodiscard]] bool transfer_blit();
// VELMOR_TRANSFER_BLIT read now: off only for "0". transfer_blit() keeps its first answer.
[[nodiscard]] bool transfer_blit_enabled();

}  // namespace velmor::vulkan::device
