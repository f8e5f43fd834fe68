// The draw-kind log, the texture skip list and the depth-map log.
#include "velmor-vulkan/src/renderer/draw_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Reduces draws to a few log lines and tells the draw path which textures to leave out. A draw's
// state is folded into a 64-bit hash, and a shared set of hashes decides under a mutex whether its
// line is built. Depth classes go through three atomic counters instead, with no lock, and a line
// comes out once per period of a class. The functions return text and leave the logging to their
// caller.
constexpr std::uint64_t FNV_BASIS = 0xCBF29CE484222325;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3;

// lock guards hashes; both the size check and the insertion have to happen while it is held.
struct DrawKinds {
  std::mutex lock;
  std::unordered_set<std::uint64_t> hashes;
};

DrawKinds& draw_kinds() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive together.
  static DrawKinds kinds;
  return kinds;
}

// Indexed by the numeric value of DepthClass.
std::array<std::atomic<std::uint64_t>, 3>& depth_counts() {
  static std::array<std::atomic<std::uint64_t>, 3> counts{};
  return counts;
}

// Same order as the DepthClass values, since the class is used as the index.
constexpr std::array<std::string_view, 3> DEPTH_CLASS_NAMES = {"w-buffer", "past 0..1", "in range"};

// The constant colours of the six combiner stages change from draw to draw of one kind.
bool constant_colour(std::uint32_t reg) {
  // Eight registers match, 8 apart from 0xC3 to 0xFB.
  return reg == 0xC3 || reg == 0xCB || reg == 0xD3 || reg == 0xDB || reg == 0xE3 || reg == 0xEB ||
         reg == 0xF3 || reg == 0xFB;
}

std::uint32_t reg_at(std::span<const std::uint32_t> regs, std::uint32_t index) {
  // An index past the end reads as 0, so a short span hashes like one padded with zeros.
  return index < regs.size() ? regs[index] : 0;
}

std::string unit_text(const DrawKindUnit& u) {
  if (!u.enabled) return "-";
  // The first letter is the magnifying filter and the second the minifying one: 256x128Ln is
  // linear, then nearest.
  return fmt::format("{}x{}{}{}", u.width, u.height, u.mag_linear ? "L" : "n",
                     u.min_linear ? "l" : "n");
}

// NaN fails both comparisons and so counts as outside.
bool unit_range(float v) {
  return v >= 0.0F && v <= 1.0F;
}

}  // namespace

std::uint64_t draw_kind_hash(const DrawKind& kind) {
  std::uint64_t h = FNV_BASIS;
  const auto fold = [&](std::uint64_t v) { h = (h ^ v) * FNV_PRIME; };
  for (std::uint32_t reg = 0xC0; reg <= 0x103; ++reg) {
    if (!constant_colour(reg)) fold(reg_at(kind.regs, reg));
  }
  for (const DrawKindUnit& u : kind.units) {
    if (u.enabled) {
      fold(u.width);
      fold(u.height);
      // The filter bits are mixed in without a multiplication of their own; the one below
      // completes the step.
      h ^= (u.mag_linear ? 1U : 0U) + 2U * (u.min_linear ? 1U : 0U);
    }
    // Runs for disabled units too, so a unit's position matters. An enabled 0 x 0 unit still
    // differs from a disabled one through the two extra multiplications in fold.
    h *= FNV_PRIME;
  }
  fold((kind.proctex ? 4U : 0U) | (kind.fog ? 2U : 0U) | (kind.lighting ? 1U : 0U));
  // Packs the size into one word: 240 x 400 becomes 0xF00190.
  fold(static_cast<std::uint64_t>(kind.width) << 16 | kind.height);
  for (const std::uint32_t reg : {0x85U, 0x11CU, 0x11DU, 0x104U, 0x107U}) {
    fold(reg_at(kind.regs, reg));
  }
  return h;
}

std::string draw_kind_text(std::uint64_t hash, const DrawKind& kind) {
  const auto r = [&](std::uint32_t reg) { return reg_at(kind.regs, reg); };
  const std::string units = fmt::format("{} {} {}", unit_text(kind.units[0]),
                                        unit_text(kind.units[1]), unit_text(kind.units[2]));
  // Address registers hold units of 8 bytes, so 0x03E00000 prints as 1f000000. The line also shows
  // 0xC3, which the hash leaves out, so that value is merely the one from the draw that got
  // logged.
  return fmt::format(
      "draw kind {:016x}: target {}x{} tex [{}] light {} fog {} proc {} blend {:08x} {:08x} func "
      "{:08x} tev0 {:08x} {:08x} {:08x} {:08x} env {:08x} tex0 at {:08x} fmt {:x} depth buf "
      "{:08x} color buf {:08x} alpha {:08x} depthreg {:08x}",
      hash, kind.width, kind.height, units, kind.lighting, kind.fog, kind.proctex, r(0x100),
      r(0x101), r(0x102), r(0xC0), r(0xC1), r(0xC2), r(0xC3), r(0xC4), r(0x85) * 8U, r(0x8E) & 0xFU,
      r(0x11C) * 8U, r(0x11D) * 8U, r(0x104), r(0x107));
}

std::optional<std::string> note_draw_kind(const DrawKind& kind, bool format) {
  // Hashed before the lock is taken, which keeps the time spent holding it short.
  const std::uint64_t hash = draw_kind_hash(kind);
  DrawKinds& kinds = draw_kinds();
  std::lock_guard hold(kinds.lock);
  // The size is tested first, so a full set takes in nothing more. Otherwise insert reports
  // whether the hash was new.
  if (kinds.hashes.size() >= DRAW_KINDS_KEPT || !kinds.hashes.insert(hash).second) {
    return std::nullopt;
  }
  // Comes after the insertion: a kind first met without formatting is used up, and a later call
  // with formatting gets no line for it.
  if (!format) return std::nullopt;
  return draw_kind_text(hash, kind);
}

std::vector<std::string> skip_list_of(std::string_view text) {
  return base::parse_text_list(text);
}

bool skips_texture(std::span<const std::string> list, std::uint32_t reg_0x85) {
  // The match is on text, so the digits have to be lower case and padded to eight like the
  // entries.
  const std::string address = fmt::format("{:08x}", reg_0x85 * 8U);
  return std::find(list.begin(), list.end(), address) != list.end();
}

DepthClass depth_class(bool w_buffer, bool placed, float scale, float offset) {
  if (w_buffer) return DepthClass::WBuffer;
  // The map runs from offset at one end to offset - scale at the other. Scale -1 with offset 0.5
  // spans 0.5 to 1.5 and is past the range, unless placed is set.
  const float n = offset;
  const float f = offset - scale;
  if (placed || (unit_range(n) && unit_range(f))) return DepthClass::InRange;
  return DepthClass::PastUnitRange;
}

std::optional<std::string> note_depth_class(DepthClass c, float scale, float offset, bool placed,
                                            bool format) {
  auto& counts = depth_counts();
  const auto index = static_cast<std::size_t>(c);
  // fetch_add returns the count before this draw, so draws 1, 2001 and 4001 of a class hit the
  // period. Counting goes on when no line is wanted.
  const std::uint64_t before = counts[index].fetch_add(1, std::memory_order_relaxed);
  if (before % DEPTH_LOG_PERIOD != 0 || !format) return std::nullopt;
  // The three totals are loaded one by one, so draws on other threads can move them in between.
  return fmt::format(
      "depth map: w-buffer {} / past 0..1 {} / in range {} draws so far; this one {} scale {} "
      "offset {} placed {}",
      counts[0].load(std::memory_order_relaxed), counts[1].load(std::memory_order_relaxed),
      counts[2].load(std::memory_order_relaxed), DEPTH_CLASS_NAMES[index], scale, offset, placed);
}

bool depth_log_switch() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return gpu::presence(gpu::raw_env("VELMOR_DEPTH_LOG")); });
}

const std::vector<std::string>& skip_tex_list() {
  // The returned reference points into this static, so callers may hold on to it.
  static base::OnceCell<std::vector<std::string>> cell;
  return cell.get([] {
    const auto text = gpu::text_of(gpu::raw_env("VELMOR_SKIP_TEX"));
    // Without a text the list is empty and no texture matches.
    return text ? skip_list_of(*text) : std::vector<std::string>{};
  });
}

void reset_draw_diagnostics() {
  {
    DrawKinds& kinds = draw_kinds();
    // The lock covers just the set; the counters are atomic and are cleared one at a time after it
    // is released.
    std::lock_guard hold(kinds.lock);
    kinds.hashes.clear();
  }
  for (auto& c : depth_counts()) c.store(0);
}

}  // namespace velmor::vulkan::renderer
