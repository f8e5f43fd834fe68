// Texture-combiner set-up and per-fragment evaluation.
#include "velmor-gpu/src/raster/tev.hpp"

#include <algorithm>

namespace velmor::gpu::raster {
namespace {

// Decodes the combiner's register words into a TevConfig, then runs each fragment's vertex,
// texture and lighting colours through six stages, each able to read the output of the one before.
// Compiling also marks the stages that would merely hand on that output, and evaluation skips
// their arithmetic but still steps the combiner buffer. Evaluation leaves the config unchanged, so
// one config serves many fragments. The last config is kept in a cache owned by the caller, keyed
// on the register words that compiling reads.
constexpr std::array<std::uint32_t, TEV_STAGES> STAGE_BASES = {0xC0, 0xC8, 0xD0, 0xD8, 0xF0, 0xF8};
constexpr std::uint32_t REG_UPDATE_BUFFER = 0xE0;
constexpr std::uint32_t REG_BUFFER_COLOUR = 0xFD;

constexpr std::uint8_t OP_REPLACE = 0;
constexpr std::uint8_t OP_DOT3_RGB = 6;
constexpr std::uint8_t OP_DOT3_RGBA = 7;
constexpr std::uint8_t OP_LAST = 9;

// The lowest byte is red and the highest alpha: 0x80402010 gives red 16/255 and alpha 128/255.
// Dividing by 255 makes 0xFF exactly 1.
Rgba colour_from_word(std::uint32_t word) {
  Rgba c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c[i] = static_cast<float>((word >> (8 * i)) & 0xFF) / 255.0F;
  }
  return c;
}

// Only the low two bits count, so callers may pass a shifted word unmasked. Field 3 means 1, the
// same as 0.
float scale_from_field(std::uint32_t field) {
  switch (field & 3) {
    case 1:
      return 2.0F;
    case 2:
      return 4.0F;
    default:
      return 1.0F;
  }
}

// How many inputs an operation reads.
std::size_t inputs_used(std::uint8_t operation) {
  // These counts must agree with what combine_channel and dot3 read; one too low would make
  // uses_fragment_lighting miss a lighting colour.
  switch (operation) {
    case OP_REPLACE:
      return 1;
    case 4:
    case 8:
    case 9:
      return 3;
    default:
      return 2;
  }
}

bool reads_lighting(TevSource source) {
  return source.kind == TevSourceKind::PrimaryFragmentColor ||
         source.kind == TevSourceKind::SecondaryFragmentColor;
}

struct Rgb {
  float r, g, b;
};

// Odd codes give one minus the value of the even code below them, and codes from 2 up spread one
// channel over all three. For (0.2, 0.4, 0.6, 0.8), operand 3 gives 0.2 in each. Unlisted codes
// act as 0.
Rgb rgb_operand(const Rgba& c, std::uint32_t operand) {
  switch (operand) {
    case 1:
      return {1.0F - c[0], 1.0F - c[1], 1.0F - c[2]};
    case 2:
      return {c[3], c[3], c[3]};
    case 3:
      return {1.0F - c[3], 1.0F - c[3], 1.0F - c[3]};
    case 4:
      return {c[0], c[0], c[0]};
    case 5:
      return {1.0F - c[0], 1.0F - c[0], 1.0F - c[0]};
    case 8:
      return {c[1], c[1], c[1]};
    case 9:
      return {1.0F - c[1], 1.0F - c[1], 1.0F - c[1]};
    case 12:
      return {c[2], c[2], c[2]};
    case 13:
      return {1.0F - c[2], 1.0F - c[2], 1.0F - c[2]};
    default:
      return {c[0], c[1], c[2]};
  }
}

// The numbering differs from the RGB operands: 2 is red here but alpha there. The compiled field
// has three bits, so only 0 reaches the default.
float alpha_operand(const Rgba& c, std::uint32_t operand) {
  switch (operand) {
    case 1:
      return 1.0F - c[3];
    case 2:
      return c[0];
    case 3:
      return 1.0F - c[0];
    case 4:
      return c[1];
    case 5:
      return 1.0F - c[1];
    case 6:
      return c[2];
    case 7:
      return 1.0F - c[2];
    default:
      return c[3];
  }
}

// One channel of an operation; the dot products are handled by the caller.
float combine_channel(std::uint8_t operation, float x1, float x2, float x3) {
  switch (operation) {
    case 1:
      return x1 * x2;
    case 2:
      return std::min(x1 + x2, 1.0F);
    case 3:
      // The sum can leave the range at either end, so both are limited: 0.2 + 0.1 - 0.5 becomes 0.
      return clamp01(x1 + x2 - 0.5F);
    case 4:
      // x3 is the weight of x1: at 1 the result is x1, at 0 it is x2.
      return x1 * x3 + x2 * (1.0F - x3);
    case 5:
      return std::max(x1 - x2, 0.0F);
    case 8:
      return std::min(x1 * x2 + x3, 1.0F);
    case 9:
      // The sum is capped before the multiply: 0.8, 0.6 and 0.5 give 0.5, not 0.7.
      return std::min(x1 + x2, 1.0F) * x3;
    default:  // replace; a dot product as an alpha operation
      return x1;
  }
}

// Each channel is stretched from [0, 1] to [-1, 1] first, so 0.5 counts as zero. (1, 0.5, 0.5)
// with (0.75, 0.5, 0.5) gives 1 * 0.5 = 0.5, and a negative sum ends at 0.
float dot3(const Rgb& a, const Rgb& b) {
  const float d = (2.0F * a.r - 1.0F) * (2.0F * b.r - 1.0F) +
                  (2.0F * a.g - 1.0F) * (2.0F * b.g - 1.0F) +
                  (2.0F * a.b - 1.0F) * (2.0F * b.b - 1.0F);
  return clamp01(d);
}

// Checking the first input is enough because replace reads no other. Skipping such a stage is
// exact only while the running colour is already in [0, 1], since evaluating it would clamp.
bool is_pass_through(const TevStage& s) {
  return s.rgb_operation == OP_REPLACE && s.alpha_operation == OP_REPLACE &&
         s.rgb_inputs[0].kind == TevSourceKind::Previous &&
         s.alpha_inputs[0].kind == TevSourceKind::Previous && s.rgb_operands[0] == 0 &&
         s.alpha_operands[0] == 0 && s.rgb_scale == 1.0F && s.alpha_scale == 1.0F;
}

}  // namespace

// Just the low four bits are used, so compile can pass the source word shifted but unmasked.
// Fields 3 to 6 are textures 0 to 3; 7 to 12 and 15 mean the previous output.
TevSource tev_source(std::uint32_t field) {
  switch (field & 0xF) {
    case 0:
      return {TevSourceKind::PrimaryColor, 0};
    case 1:
      return {TevSourceKind::PrimaryFragmentColor, 0};
    case 2:
      return {TevSourceKind::SecondaryFragmentColor, 0};
    case 3:
    case 4:
    case 5:
    case 6:
      return {TevSourceKind::Texture, static_cast<std::uint8_t>((field & 0xF) - 3)};
    case 13:
      return {TevSourceKind::PreviousBuffer, 0};
    case 14:
      return {TevSourceKind::Constant, 0};
    default:
      return {TevSourceKind::Previous, 0};
  }
}

TevConfig TevConfig::compile(std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs) {
  TevConfig config;
  for (std::size_t s = 0; s < TEV_STAGES; ++s) {
    const std::uint32_t base = STAGE_BASES[s];
    const std::uint32_t source = regs[base];
    const std::uint32_t operand = regs[base + 1];
    const std::uint32_t combine = regs[base + 2];
    const std::uint32_t scale = regs[base + 4];
    TevStage& stage = config.stages[s];
    for (std::size_t i = 0; i < 3; ++i) {
      // The low half of the source word serves RGB and the high half alpha, four bits per input:
      // 0x00430043 selects textures 0 and 1 as the first two inputs of both.
      stage.rgb_inputs[i] = tev_source(source >> (4 * i));
      stage.alpha_inputs[i] = tev_source(source >> (16 + 4 * i));
      stage.rgb_operands[i] = (operand >> (4 * i)) & 0xF;
      // Alpha operands are three bits wide but still spaced four apart, starting at bit 12.
      stage.alpha_operands[i] = (operand >> (12 + 4 * i)) & 0x7;
    }
    // Values 10 to 15 become 9. Uncapped, they would reach combine_channel's default and act as
    // replace.
    stage.rgb_operation =
        static_cast<std::uint8_t>(std::min(combine & 0xF, std::uint32_t{OP_LAST}));
    stage.alpha_operation =
        static_cast<std::uint8_t>(std::min((combine >> 16) & 0xF, std::uint32_t{OP_LAST}));
    stage.constant = colour_from_word(regs[base + 3]);
    stage.rgb_scale = scale_from_field(scale);
    stage.alpha_scale = scale_from_field(scale >> 16);
    config.pass_through[s] = is_pass_through(stage) ? 1 : 0;
  }
  config.buffer_colour = colour_from_word(regs[REG_BUFFER_COLOUR]);
  const std::uint32_t update = regs[REG_UPDATE_BUFFER];
  for (std::size_t i = 0; i < 4; ++i) {
    // Bit 8 + i is the RGB update of stage i and bit 12 + i its alpha update: 0x1200 sets RGB for
    // stage 1 and alpha for stage 0.
    config.rgb_updates[i] = static_cast<std::uint8_t>((update >> (8 + i)) & 1);
    config.alpha_updates[i] = static_cast<std::uint8_t>((update >> (12 + i)) & 1);
  }
  return config;
}

// When this is false, combine gives the same colour whatever lighting it is handed.
bool TevConfig::uses_fragment_lighting() const {
  for (std::size_t s = 0; s < TEV_STAGES; ++s) {
    if (pass_through[s] != 0) continue;
    const TevStage& stage = stages[s];
    const std::size_t rgb_n = inputs_used(stage.rgb_operation);
    for (std::size_t i = 0; i < rgb_n; ++i) {
      if (reads_lighting(stage.rgb_inputs[i])) return true;
    }
    // The dot product overwrites alpha here, so the alpha inputs cannot affect the result.
    if (stage.rgb_operation == OP_DOT3_RGBA) continue;
    const std::size_t alpha_n = inputs_used(stage.alpha_operation);
    for (std::size_t i = 0; i < alpha_n; ++i) {
      if (reads_lighting(stage.alpha_inputs[i])) return true;
    }
  }
  return false;
}

Rgba TevConfig::combine(const Rgba& vertex, const std::array<Rgba, 4>& textures,
                        const FragmentLighting& lighting) const {
  const Rgba primary_fragment = lighting.present ? lighting.primary : vertex;
  const Rgba secondary_fragment = lighting.present ? lighting.secondary : Rgba{0, 0, 0, 1};
  Rgba output = vertex;
  // Two copies delay the updates: stage 0 reads zeros, stage 1 reads buffer_colour, and what stage
  // s stores is first seen by stage s + 2.
  Rgba buffer{0, 0, 0, 0};
  Rgba next_buffer = buffer_colour;

  for (std::size_t s = 0; s < TEV_STAGES; ++s) {
    const TevStage& stage = stages[s];
    if (pass_through[s] == 0) {
      const auto fetch = [&](TevSource source) -> const Rgba& {
        switch (source.kind) {
          case TevSourceKind::PrimaryColor:
            return vertex;
          case TevSourceKind::PrimaryFragmentColor:
            return primary_fragment;
          case TevSourceKind::SecondaryFragmentColor:
            return secondary_fragment;
          case TevSourceKind::Texture:
            return textures[source.texture & 3];
          case TevSourceKind::PreviousBuffer:
            return buffer;
          case TevSourceKind::Constant:
            return stage.constant;
          case TevSourceKind::Previous:
            break;
        }
        return output;
      };
      // All the operands are copied out before output is assigned, because fetch may return a
      // reference to output itself. Inputs the operation ignores are fetched too, without effect.
      const Rgb c1 = rgb_operand(fetch(stage.rgb_inputs[0]), stage.rgb_operands[0]);
      const Rgb c2 = rgb_operand(fetch(stage.rgb_inputs[1]), stage.rgb_operands[1]);
      const Rgb c3 = rgb_operand(fetch(stage.rgb_inputs[2]), stage.rgb_operands[2]);
      const float a1 = alpha_operand(fetch(stage.alpha_inputs[0]), stage.alpha_operands[0]);
      const float a2 = alpha_operand(fetch(stage.alpha_inputs[1]), stage.alpha_operands[1]);
      const float a3 = alpha_operand(fetch(stage.alpha_inputs[2]), stage.alpha_operands[2]);

      Rgb rgb{};
      float a = 0.0F;
      if (stage.rgb_operation == OP_DOT3_RGB || stage.rgb_operation == OP_DOT3_RGBA) {
        const float d = dot3(c1, c2);
        rgb = {d, d, d};
        a = stage.rgb_operation == OP_DOT3_RGBA
                ? d
                : combine_channel(stage.alpha_operation, a1, a2, a3);
      } else {
        rgb = {combine_channel(stage.rgb_operation, c1.r, c2.r, c3.r),
               combine_channel(stage.rgb_operation, c1.g, c2.g, c3.g),
               combine_channel(stage.rgb_operation, c1.b, c2.b, c3.b)};
        a = combine_channel(stage.alpha_operation, a1, a2, a3);
      }
      // Clamping after the scale keeps every stage's output in [0, 1]: 0.7 scaled by 2 is handed
      // on as 1.
      output = {clamp01(rgb.r * stage.rgb_scale), clamp01(rgb.g * stage.rgb_scale),
                clamp01(rgb.b * stage.rgb_scale), clamp01(a * stage.alpha_scale)};
    }
    // The buffer a stage reads is the one before the previous stage's update.
    buffer = next_buffer;
    // This runs for skipped stages as well, since their update bits still store the running
    // colour. The last two stages have no flags, so the check also keeps the index in range.
    if (s < 4) {
      if (rgb_updates[s] != 0) {
        next_buffer[0] = output[0];
        next_buffer[1] = output[1];
        next_buffer[2] = output[2];
      }
      if (alpha_updates[s] != 0) next_buffer[3] = output[3];
    }
  }
  return output;
}

// Six stages of five words plus two fill the 32 slots exactly. Any further register that compile
// comes to read must be added here, or the cache would return a stale config.
TevKey tev_key(std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs) {
  TevKey key{};
  std::size_t k = 0;
  for (const std::uint32_t base : STAGE_BASES) {
    for (std::uint32_t w = 0; w < 5; ++w) key[k++] = regs[base + w];
  }
  key[k++] = regs[REG_UPDATE_BUFFER];
  key[k] = regs[REG_BUFFER_COLOUR];
  return key;
}

// There is a single entry, so alternating between two set-ups recompiles each time. The config is
// returned by value and stays valid after the entry is replaced.
TevConfig compile_tev_cached(TevCache& cache,
                             std::span<const std::uint32_t, TEV_REGISTER_COUNT> regs) {
  const TevKey key = tev_key(regs);
  if (cache.entry && cache.entry->key == key) return cache.entry->config;
  cache.entry = TevCache::Entry{key, TevConfig::compile(regs)};
  return cache.entry->config;
}

}  // namespace velmor::gpu::raster
