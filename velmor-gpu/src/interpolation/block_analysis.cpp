// The matrix blocks of a paired draw, three rows at a time from uniform 0.
#include "velmor-gpu/src/interpolation/block_analysis.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/interpolation/affine_parts.hpp"

namespace velmor::gpu::interpolation {
namespace {

// Slides a window of three rows over the uniforms and judges whether the matrix in it moved
// rigidly between two frames. Rows that cannot form a block move the window by one, while an
// accepted or skipped block moves it by three. A block must pass tests of scale, rotation and
// translation, eased by the change one frame earlier. A failing direct block refuses the whole
// draw, except that one failing on scale is passed over. A failing indexed block is compared with
// blocks accepted before it, so the result depends on going from low rows to high.
constexpr std::size_t LAST_ROW = shader::FLOAT_UNIFORMS - 1;
constexpr float LOOSE_ERROR = 0.08F;
constexpr float LOOSE_ANISOTROPY = 2.0F;
constexpr float MAX_ROTATION_STEP = 0.85F;
constexpr float MIN_TURN_COSINE = -0.75F;
constexpr float RIGID_LIMIT = 25.0F;
constexpr float STILL_LIMIT = 160.0F;

enum class Group : std::uint8_t { Mixed, Direct, Indexed };

// Indexed allows a blend of the two indexed classes; one_class tells such blends apart. Reads rows
// t to t + 2, which must exist.
Group group_of(const FeedMasks& masks, std::size_t t) {
  bool direct = true;
  bool indexed = true;
  for (std::size_t r = t; r < t + 3; ++r) {
    const UniformClass c = masks.classes[r];
    direct = direct && c == UniformClass::Direct;
    indexed = indexed && (c == UniformClass::IndexedOnly || c == UniformClass::SharedIndexed);
  }
  return direct ? Group::Direct : (indexed ? Group::Indexed : Group::Mixed);
}

bool one_class(const FeedMasks& masks, std::size_t t) {
  return masks.classes[t] == masks.classes[t + 1] && masks.classes[t] == masks.classes[t + 2];
}

std::span<const shader::Vec4, 3> rows_of(const Uniforms& u, std::size_t t) {
  return std::span<const shader::Vec4, 3>(u.data() + t, 3);
}

bool scales_within(const Vector3& now, const Vector3& before) {
  for (std::size_t i = 0; i < 3; ++i) {
    // Both ends are inclusive, so 1 to 2 passes and 1 to 2.01 fails. A NaN would fail as well.
    if (!(now[i] >= 0.5F * before[i] && now[i] <= 2.0F * before[i])) return false;
  }
  return true;
}

float length(const Vector3& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vector3 minus(const Vector3& a, const Vector3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// a x transposed(b) x v.
Vector3 turned(const Matrix3& a, const Matrix3& b, const Vector3& v) {
  Vector3 back{};
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t i = 0; i < 3; ++i) back[j] += b[3 * i + j] * v[i];
  }
  Vector3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) out[i] += a[3 * i + j] * back[j];
  }
  return out;
}

float determinant(const Matrix3& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// trace(a x transposed(b)).
float trace_with(const Matrix3& a, const Matrix3& b) {
  float sum = 0.0F;
  for (std::size_t k = 0; k < 9; ++k) sum += a[k] * b[k];
  return sum;
}

// The two frames of an accepted block, for the fallback's comparisons.
struct Reference {
  AffinePair pair;
  std::size_t end = 0;  // one past its last row
};

// Accepts if any one measure is small. dt is the plain move and du what remains once the turn is
// taken out; with history both become changes of the change, compared with half the earlier
// amount. A block turned 30 degrees that jumps from 0 to 26 fails: dt and du are 26, above the
// limit of 25 and a quarter of 26.
bool translation_accepted(const AffinePair& pair, const std::optional<AffineParts>& earlier,
                          float r1, float r2) {
  const Vector3& tp = pair.previous.translation;
  const Vector3& tc = pair.current.translation;
  const Matrix3& rp = pair.previous.rotation;
  const Matrix3& rc = pair.current.rotation;
  const Vector3 u = minus(tc, turned(rc, rp, tp));
  float du = length(u);
  float dt = length(minus(tc, tp));
  float eu = 0.0F;
  float et = 0.0F;
  if (earlier) {
    const Vector3& te = earlier->translation;
    const Vector3 up = minus(tp, turned(rp, earlier->rotation, te));
    du = length(minus(u, up));
    dt = length(minus(minus(tc, tp), minus(tp, te)));
    eu = length(up) / 2.0F;
    et = length(minus(tp, te)) / 2.0F;
  }
  // Still means no turn this frame and a previous rotation close to identity, which widens the
  // limit from 25 to 160.
  const bool still = r1 < 1e-4F && std::fabs(rp[0] - 1.0F) <= 0.001F &&
                     std::fabs(rp[4] - 1.0F) <= 0.001F && std::fabs(rp[8] - 1.0F) <= 0.001F;
  const float limit = still ? STILL_LIMIT : RIGID_LIMIT;
  const float m = std::max(length(tp), length(tc));
  // The last term grows with the turn and with the distance from the origin, where a small
  // rotation error moves the translation far.
  const bool u_far = du > eu && du > limit && du > m / 4.0F && du > 1.2F * std::max(r1, r2) * m;
  const bool u_ok = !u_far || length(u) <= limit;
  return dt <= et || dt <= limit || dt <= m / 4.0F || u_ok || length(minus(tc, tp)) <= limit;
}

// Whether the block's mean scale and translation in one frame lie with the reference's.
bool near_reference(const AffineParts& block, const AffineParts& reference) {
  const float ref_scale = reference.mean_scale();
  const float scale = block.mean_scale();
  if (scale > 1.8F * ref_scale || scale < 0.55F * ref_scale) return false;
  return length(minus(block.translation, reference.translation)) <=
         100.0F * std::max(ref_scale, 1.0F);
}

}  // namespace

BlockMarks analyse_blocks(const Uniforms& previous, const Uniforms& current,
                          const Uniforms& previous_delta, const FeedMasks& masks) {
  BlockMarks out;
  bool accepted_direct = false;
  bool indexed_seen = false;  // a B | C row accepted or skipped
  std::optional<Reference> last_direct;
  std::optional<Reference> first_indexed;
  Uniforms earlier{};
  for (std::size_t u = 0; u < shader::FLOAT_UNIFORMS; ++u) {
    // Undoes the partner's own change to get the frame before it. With a zero delta this equals
    // the previous frame, so the second differences equal the first.
    for (std::size_t c = 0; c < 4; ++c) earlier[u][c] = previous[u][c] - previous_delta[u][c];
  }
  const auto mark = [&](std::size_t t, BlockMark m) {
    for (std::size_t r = t; r < t + 3; ++r) out.marks[r] = m;
  };

  std::size_t t = 0;
  while (t + 2 <= LAST_ROW) {
    const Group group = group_of(masks, t);
    if (group == Group::Mixed) {
      ++t;
      continue;
    }
    const std::optional<AffinePair> pair =
        read_affine_pair(rows_of(previous, t), rows_of(current, t));
    if (!pair) {
      ++t;
      continue;
    }
    // A poor fit may be a window one row too early. It moves on if the next window fits clearly
    // better: anisotropy 3 here against 2 there does, as 3 > 2.7. The bound on t + 3 keeps that
    // window inside the array.
    if ((pair->error > LOOSE_ERROR || pair->anisotropy > LOOSE_ANISOTROPY) && t + 3 <= LAST_ROW &&
        group_of(masks, t + 1) != Group::Mixed) {
      const auto next = read_affine_pair(rows_of(previous, t + 1), rows_of(current, t + 1));
      if (next &&
          (pair->anisotropy > 1.35F * next->anisotropy ||
           (1.1F * pair->anisotropy >= next->anisotropy && pair->error > next->error + 0.04F))) {
        ++t;
        continue;
      }
    }

    // Fails the draw for a class A block; a B | C block goes to the fallback.
    bool rigid = scales_within(pair->current.scales, pair->previous.scales);
    if (!rigid && group == Group::Direct) {
      ++t;
      continue;
    }
    if (rigid) {
      std::optional<AffineParts> history = read_affine(rows_of(earlier, t));
      // History whose scales differ too much from the partner's is dropped, as it likely describes
      // another matrix.
      if (history && !scales_within(pair->previous.scales, history->scales)) history.reset();
      float r1 = 0.0F;
      float r2 = 0.0F;
      for (std::size_t k = 0; k < 9; ++k) {
        const float step = pair->current.rotation[k] - pair->previous.rotation[k];
        r1 = std::max(r1, std::fabs(step));
        if (history) {
          r2 = std::max(r2, std::fabs(step - (pair->previous.rotation[k] - history->rotation[k])));
        }
      }
      // Left at 0, r2 would make the minimum below 0 and let any turn pass.
      if (!history) r2 = r1;
      // A steady spin passes on its second difference: at 7.5, 62.5 and 117.5 degrees r1 is about
      // 0.92 but r2 about 0.76, within 0.85.
      const float turn = std::min(r1, r2);
      if (group == Group::Direct || !accepted_direct) {
        rigid = turn <= MAX_ROTATION_STEP;
      } else {
        const bool same_hand = std::signbit(determinant(pair->previous.rotation)) ==
                               std::signbit(determinant(pair->current.rotation));
        // A rotation's trace is 1 + 2 cos(angle). A quarter turn from identity changes an entry by
        // 1, past the step limit, but has cosine 0 and passes; the limit of -0.75 is about 139
        // degrees.
        const float cosine =
            (trace_with(pair->previous.rotation, pair->current.rotation) - 1.0F) / 2.0F;
        rigid = same_hand && (turn <= MAX_ROTATION_STEP || cosine >= MIN_TURN_COSINE);
      }
      rigid = rigid && translation_accepted(*pair, history, r1, r2);
    }
    if (rigid) {
      mark(t, BlockMark::Accepted);
      // Advanced before the references are stored, so their end is the row after the block.
      t += 3;
      if (group == Group::Direct) {
        accepted_direct = true;
        last_direct = Reference{*pair, t};
      } else {
        indexed_seen = true;
        if (!first_indexed) first_indexed = Reference{*pair, t};
      }
      continue;
    }
    if (group == Group::Direct) {
      // Marks set so far stay in the result, so refused must be looked at first.
      out.refused = true;
      return out;
    }

    // The fallback of a B | C block.
    std::optional<Reference> reference = first_indexed;
    // A direct block serves only when it ends right where this one starts.
    if (!reference && last_direct && last_direct->end == t) reference = last_direct;
    if (!reference) {
      // With nothing to compare with, only the first indexed block can refuse the draw, and only
      // if its rows share one class.
      if (!indexed_seen && one_class(masks, t)) {
        out.refused = true;
        return out;
      }
    } else if (near_reference(pair->previous, reference->pair.previous) &&
               near_reference(pair->current, reference->pair.current)) {
      // Near the reference in both frames, the block is taken to belong with it, so its failure
      // counts against the draw. Beside a reference of mean scale 1, a scale of 1.79 refuses and
      // 1.81 is skipped.
      out.refused = true;
      return out;
    }
    mark(t, BlockMark::Skipped);
    // A skipped block counts as seen but never becomes a reference.
    indexed_seen = true;
    t += 3;
  }
  return out;
}

}  // namespace velmor::gpu::interpolation
