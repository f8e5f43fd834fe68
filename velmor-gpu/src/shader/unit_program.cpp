// The unit's side of decoded programs: fingerprint, prepare and the kept-program map.
#include <bit>
#include <memory>

#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

// Keys decoded programs by a 64-bit hash of the program and descriptor words, so a unit going back
// to earlier words finds its decoding in the map. prepare leaves the result in decoded, which the
// other methods read; while that is null, inputs and uniforms are reported as all in use. Whatever
// changes those words must reset decoded, or prepare returns early with the old one.
constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  return (std::rotl(h, 5) ^ w) * 0x517CC1B727220A95ULL;
}

}  // namespace

std::uint64_t ShaderUnit::fingerprint() const {
  if (decoded) return decoded->fingerprint;
  // Four independent lanes, so the CPU hashes four words side by side.
  std::uint64_t lanes[4] = {0, 0, 0, 0};
  const auto feed = [&lanes](const std::vector<std::uint32_t>& words) {
    // Reads words[i + 3] unchecked, so both lengths must stay multiples of four.
    for (std::size_t i = 0; i < words.size(); i += 4) {
      lanes[0] = mix(lanes[0], words[i]);
      lanes[1] = mix(lanes[1], words[i + 1]);
      lanes[2] = mix(lanes[2], words[i + 2]);
      lanes[3] = mix(lanes[3], words[i + 3]);
    }
  };
  feed(program);
  feed(descriptors);
  return mix(mix(mix(mix(0, lanes[0]), lanes[1]), lanes[2]), lanes[3]);
}

void ShaderUnit::prepare() {
  // Comes before the early return: uniforms can change while the decoding stays valid.
  sync_wide_uniforms();
  if (decoded) return;
  const std::uint64_t f = fingerprint();
  if (auto it = decoded_before.find(f); it != decoded_before.end()) {
    decoded = it->second;
    return;
  }
  auto program_decoded = std::make_shared<const Program>(Program::decode(*this));
  // Emptied as a whole when full: titles switch among a few programs.
  if (decoded_before.size() >= DECODED_KEPT) decoded_before.clear();
  decoded_before.emplace(f, program_decoded);
  decoded = std::move(program_decoded);
}

std::uint16_t ShaderUnit::inputs_read() const {
  return decoded ? decoded->inputs : 0xFFFF;
}

FeedingUniforms ShaderUnit::uniforms_feeding(std::uint16_t outputs,
                                             std::uint16_t coordinates) const {
  if (!decoded) {
    UniformMask all;
    for (std::size_t u = 0; u < FLOAT_UNIFORMS; ++u) all.set(u);
    return FeedingUniforms{all, {}, {}};
  }
  const auto position = decoded->uniforms_feeding(entry_point, outputs, bool_uniforms);
  const auto textured = decoded->uniforms_feeding(entry_point, coordinates, bool_uniforms);
  FeedingUniforms f;
  f.direct_placing = position.direct;
  // A direct read for position wins: c5 read both ways there is only in direct_placing. Read by
  // index for both position and coordinates, it goes to shared instead.
  f.indexed_placing = position.indexed & ~(textured.direct | textured.indexed) & ~position.direct;
  f.shared = position.indexed & textured.indexed & ~textured.direct & ~position.direct;
  return f;
}

}  // namespace velmor::gpu::shader
