// Pairing each draw with the previous frame's and the changes of its uniforms.
#include "velmor-gpu/src/interpolation/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/interpolation/block_analysis.hpp"
#include "velmor-gpu/src/interpolation/draw_fingerprint.hpp"
#include "velmor-gpu/src/interpolation/partner.hpp"

namespace velmor::gpu::interpolation {
namespace {

// Records the uniforms of each draw under its fingerprint, finds a partner among the previous
// frame's draws and turns the differences into deltas that can be blended at any t. match_draw
// does the pairing and the refusals, blend_uniforms applies the deltas to a copy of the current
// uniforms, and midpoint_uniforms chains the two. The maps current and previous carry the state
// between frames, so take_frame has to run once between frames; without it previous stays as it
// was and nothing newer can be paired.
constexpr float JUMP_LIMIT = 0.85F;
constexpr float JUMP_SHARE = 0.25F;
constexpr std::uint8_t HOLD_OFF = 4;

bool is_sixty_fourth(float v) {
  // 0.25 gives 16 and passes, 0.3 gives about 19.2 and fails; the finite test is needed because
  // floor leaves infinity equal to itself.
  const float scaled = v * 64.0F;
  return std::isfinite(scaled) && std::floor(scaled) == scaled;
}

// A change of one component that does not follow on from the partner's own change.
bool jumps(float previous, float current, float previous_delta) {
  const float jump = std::fabs((current - previous) - previous_delta);
  // Both limits must be exceeded. With a partner delta of 0, a step from 0 to 2 jumps (2 is above
  // 0.85 and 0.5), while 100 to 110 does not (10 is below 27.5).
  return jump > JUMP_LIMIT && jump > JUMP_SHARE * std::max(std::fabs(previous), std::fabs(current));
}

UniformDelta delta_of(std::uint8_t index, const shader::Vec4& previous, const shader::Vec4& current,
                      const std::array<bool, 4>& changed) {
  UniformDelta d;
  d.index = index;
  for (std::size_t c = 0; c < 4; ++c) {
    // A component marked unchanged takes the current value with a zero delta, so blending at any t
    // leaves it at the current value.
    d.base[c] = changed[c] ? previous[c] : current[c];
    d.delta[c] = changed[c] ? current[c] - previous[c] : 0.0F;
  }
  return d;
}

}  // namespace

std::size_t FeedKeyHash::operator()(const FeedKey& k) const noexcept {
  std::uint64_t h = k.program * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<std::uint64_t>(k.entry) << 32) ^ (static_cast<std::uint64_t>(k.bools) << 16);
  // Fields overlap after the shifts, so distinct keys may collide; the map still tells them apart
  // through FeedKey's equality.
  h ^= static_cast<std::uint64_t>(k.geometry_outputs) << 48 ^ k.texture_outputs;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
}

FeedMasks FeedMasks::from(const shader::FeedingUniforms& feeding) {
  FeedMasks m;
  m.direct = feeding.direct_placing;
  m.indexed_only = feeding.indexed_placing;
  m.shared_indexed = feeding.shared;
  for (std::size_t u = 0; u < shader::FLOAT_UNIFORMS; ++u) {
    UniformClass c = UniformClass::None;
    // The order decides when a uniform is in several masks: direct wins over indexed only, which
    // wins over shared.
    if (m.direct.test(u)) {
      c = UniformClass::Direct;
    } else if (m.indexed_only.test(u)) {
      c = UniformClass::IndexedOnly;
    } else if (m.shared_indexed.test(u)) {
      c = UniformClass::SharedIndexed;
    }
    m.classes[u] = c;
    if (c != UniformClass::None) m.compared[m.compared_count++] = static_cast<std::uint8_t>(u);
  }
  return m;
}

const FeedMasks& FrameInterpolator::feed_masks_for(const shader::ShaderUnit& vertex,
                                                   std::uint16_t geometry_outputs,
                                                   std::uint16_t texture_outputs) {
  const FeedKey key{vertex.fingerprint(), vertex.entry_point, vertex.bool_uniforms,
                    geometry_outputs, texture_outputs};
  auto found = feed_masks.find(key);
  if (found == feed_masks.end()) {
    found =
        feed_masks
            .emplace(key,
                     FeedMasks::from(vertex.uniforms_feeding(geometry_outputs, texture_outputs)))
            .first;
  }
  // References to unordered_map elements survive later insertions, so the caller may hold this one
  // while other programs are added.
  return found->second;
}

std::optional<std::vector<UniformDelta>> FrameInterpolator::match_draw(
    std::span<const std::uint32_t> registers, const shader::ShaderUnit& vertex,
    const shader::ShaderUnit* geometry, bool pairing) {
  // Counted before the limit test, so draws past the limit still show up as seen.
  ++counts[COUNT_SEEN];
  if (frame_draws_ >= frame_draw_limit) {
    if (!overflow_logged_) {
      overflow_logged_ = true;
      gpu_log().warn(
          "frame interpolation keeps {} draws a frame; the draws past them have no in-between "
          "pictures until the title shows a new picture",
          frame_draw_limit);
    }
    return std::nullopt;
  }
  ++frame_draws_;
  base::check(vertex.float_uniforms.size() == shader::FLOAT_UNIFORMS,
              "the vertex unit holds 96 float uniforms");
  const std::uint64_t fingerprint = draw_fingerprint(registers, vertex, geometry);
  DrawHistory& now = current[fingerprint];
  // Snapshots, deltas and hold-offs grow together, so index k fits all three. This happens even
  // without pairing, which gives the next frame something to pair with.
  Uniforms& uniforms = now.snapshots.emplace_back();
  std::copy_n(vertex.float_uniforms.begin(), shader::FLOAT_UNIFORMS, uniforms.begin());
  now.deltas.emplace_back();
  now.hold_off.push_back(0);
  const std::size_t k = now.snapshots.size() - 1;
  if (!pairing) return std::nullopt;

  if (geometry != nullptr) {
    const auto found = previous.find(fingerprint);
    // With a geometry unit the pairing is by position alone, the k-th draw with the k-th, and it
    // is only counted: no deltas come back.
    if (found != previous.end() && found->second.snapshots.size() > k) ++counts[COUNT_PAIRED];
    return std::nullopt;
  }

  const OutputRegisters outputs = output_registers(registers);
  const FeedMasks& masks = feed_masks_for(vertex, outputs.geometry, outputs.texture);

  const auto found = previous.find(fingerprint);
  if (found == previous.end()) return std::nullopt;
  DrawHistory& before = found->second;
  const std::optional<std::size_t> partner = choose_partner(before, k, uniforms, masks);
  if (!partner) return std::nullopt;
  const std::size_t w = *partner;
  before.taken[w] = 1;
  const Uniforms& was = before.snapshots[w];
  const Uniforms& was_delta = before.deltas[w];
  const std::uint8_t partner_hold_off = before.hold_off[w];
  // The hold-off counts down along the chain of partners: a refusal stores 4, and the following
  // paired frames store 3, 2, 1 and 0 unless refused again.
  now.hold_off[k] = partner_hold_off > 0 ? partner_hold_off - 1 : 0;
  Uniforms& delta = now.deltas[k];
  bool all_equal = true;
  for (std::size_t i = 0; i < masks.compared_count; ++i) {
    const std::size_t u = masks.compared[i];
    for (std::size_t c = 0; c < 4; ++c) {
      // Stored before any refusal or early return below, because the next frame's jump test
      // compares against this change.
      delta[u][c] = uniforms[u][c] - was[u][c];
      // NaN is unequal to everything.
      all_equal = all_equal && uniforms[u][c] == was[u][c];
    }
  }
  ++counts[COUNT_PAIRED];
  if (all_equal) return std::nullopt;

  const auto refuse = [&]() -> std::optional<std::vector<UniformDelta>> {
    ++counts[partner_hold_off > 0 ? COUNT_REFUSED_HELD : COUNT_REFUSED];
    now.hold_off[k] = HOLD_OFF;
    return std::nullopt;
  };

  const BlockMarks blocks = analyse_blocks(was, uniforms, was_delta, masks);
  // A refused block rejects the whole draw before any single uniform is tested.
  if (blocks.refused) return refuse();

  std::vector<UniformDelta> list;
  for (std::size_t i = 0; i < masks.compared_count; ++i) {
    const std::uint8_t u = masks.compared[i];
    const BlockMark mark = blocks.marks[u];
    if (mark == BlockMark::Skipped) continue;
    const shader::Vec4& p = was[u];
    const shader::Vec4& c = uniforms[u];
    std::array<bool, 4> changed{};
    bool any = false;
    bool dropped = false;
    for (std::size_t j = 0; j < 4; ++j) {
      changed[j] = p[j] != c[j];
      // Components of an accepted block skip both the sixty-fourth and the jump test, so a large
      // change in them is still blended.
      if (!changed[j] || mark == BlockMark::Accepted) {
        any = any || changed[j];
        continue;
      }
      if (masks.classes[u] == UniformClass::SharedIndexed && is_sixty_fourth(p[j]) &&
          is_sixty_fourth(c[j])) {
        // Shared values on the 1/64 grid in both frames, such as 0.25 to 0.5, are not blended but
        // take the current value at once.
        changed[j] = false;
        continue;
      }
      any = true;
      if (!jumps(p[j], c[j], was_delta[u][j])) continue;
      // A jump in a direct uniform refuses the draw; in an indexed one it drops that uniform
      // alone, which then keeps its current value because blending starts from the current
      // uniforms.
      if (masks.classes[u] == UniformClass::Direct) return refuse();
      dropped = true;
    }
    if (any && !dropped) list.push_back(delta_of(u, p, c, changed));
  }
  if (list.empty()) return std::nullopt;
  ++counts[COUNT_DELTAS];
  return list;
}

UniformBlock FrameInterpolator::blend_uniforms(std::span<const UniformDelta> deltas,
                                               std::span<const shader::Vec4> current_uniforms,
                                               float t) {
  UniformBlock block = spare ? std::move(*spare) : UniformBlock{};
  // A moved-from optional still holds a value, so without the reset the next blend would take the
  // emptied block as a spare.
  spare.reset();
  block.assign(current_uniforms.begin(), current_uniforms.end());
  for (const UniformDelta& d : deltas) {
    base::check(d.index < shader::FLOAT_UNIFORMS && d.index < block.size(),
                "a uniform delta's index is below 96");
    // At t 0.5, a base of 2 with a delta of 4 gives 4; t 0 gives the previous value and t 1 the
    // current one, up to rounding.
    for (std::size_t c = 0; c < 4; ++c) block[d.index][c] = d.base[c] + d.delta[c] * t;
  }
  return block;
}

std::optional<UniformBlock> FrameInterpolator::midpoint_uniforms(
    std::span<const std::uint32_t> registers, const shader::ShaderUnit& vertex,
    const shader::ShaderUnit* geometry, bool pairing) {
  const auto deltas = match_draw(registers, vertex, geometry, pairing);
  if (!deltas) return std::nullopt;
  return blend_uniforms(*deltas, vertex.float_uniforms, 0.5F);
}

InterpolationCounts FrameInterpolator::take_frame() {
  // Swapping first makes the clear below release the older frame and not the one just recorded.
  std::swap(previous, current);
  current.clear();
  // match_draw indexes taken by the partner's position, so it must have one zeroed entry per
  // snapshot before the next draw is paired.
  for (auto& [key, history] : previous) history.taken.assign(history.snapshots.size(), 0);
  frame_draws_ = 0;
  return std::exchange(counts, InterpolationCounts{});
}

void FrameInterpolator::forget() {
  // The cached feed masks, the spare block and the flag for the logged overflow warning are kept;
  // the draws recorded next find no partner until another take_frame.
  current.clear();
  previous.clear();
  counts = {};
  frame_draws_ = 0;
}

}  // namespace velmor::gpu::interpolation
