// The draw path's diagnostics: each distinct kind of draw logged once (VELMOR_DRAW_LOG), draws
// whose first texture lies at listed addresses left out (VELMOR_SKIP_TEX), and draws counted by
// how their depth map fits the host's depth range (VELMOR_DEPTH_LOG). The set and counters are
// process-wide, shared by every renderer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::vulkan::renderer {

inline constexpr std::size_t DRAW_KINDS_KEPT = 600;
inline constexpr std::uint64_t DEPTH_LOG_PERIOD = 2000;

// What a draw's kind is made of, beside its registers (0x000 to 0x11D at least).
struct DrawKindUnit {
  bool enabled = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool mag_linear = false;
  bool min_linear = false;
};
struct DrawKind {
  std::span<const std::uint32_t> regs;
  std::array<DrawKindUnit, 3> units{};
  bool lighting = false;
  bool fog = false;
  bool proctex = false;
  std::uint32_t width = 0;  // the colour buffer's
  std::uint32_t height = 0;
};

// FNV-1a over 64 bits of the draw's combiner and output registers (not the constant colours),
// its units, flags, target size and the texture, buffer and test registers.
[[nodiscard]] std::uint64_t draw_kind_hash(const DrawKind& kind);
// The log line of a kind.
[[nodiscard]] std::string draw_kind_text(std::uint64_t hash, const DrawKind& kind);
// The line to log when the kind is new and the set has room (it is kept then); none otherwise.
// `format`: the line is wanted at all (the info level is on).
[[nodiscard]] std::optional<std::string> note_draw_kind(const DrawKind& kind, bool format);

// The skip list: the pieces between commas, trimmed and lower-cased, empty ones dropped.
[[nodiscard]] std::vector<std::string> skip_list_of(std::string_view text);
// Whether `list` holds texture 0's address (register 0x85 times 8) as eight hex digits.
[[nodiscard]] bool skips_texture(std::span<const std::string> list, std::uint32_t reg_0x85);

enum class DepthClass : std::uint8_t { WBuffer = 0, PastUnitRange = 1, InRange = 2 };
[[nodiscard]] DepthClass depth_class(bool w_buffer, bool placed, float scale, float offset);
// Counts the draw; the line to log when the class's count before it was a multiple of 2000.
[[nodiscard]] std::optional<std::string> note_depth_class(DepthClass c, float scale, float offset,
                                                          bool placed, bool format);

// The read-once switches: VELMOR_DRAW_LOG's cell is the draw entry's.
[[nodiscard]] bool depth_log_switch();
[[nodiscard]] const std::vector<std::string>& skip_tex_list();

// For tests: the kinds set and the depth counters emptied.
void reset_draw_diagnostics();

}  // namespace velmor::vulkan::renderer
