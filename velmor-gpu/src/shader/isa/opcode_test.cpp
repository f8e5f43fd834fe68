// Opcode table, instruction fields, operand descriptors, swizzles and float24.
#include "velmor-gpu/src/shader/isa/opcode.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "velmor-gpu/src/shader/isa/instruction.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"

namespace velmor::gpu::shader::isa {
namespace {

// Puts raw in bits 26 to 31; rest must stay below bit 26 or it alters the opcode.
Instruction with_opcode(std::uint32_t raw, std::uint32_t rest = 0) {
  return Instruction{raw << 26 | rest};
}

TEST(OpCode, EveryRawValue) {
  struct Case {
    std::uint32_t first, last;
    OpCode::Kind kind;
  };
  // Both ends are inclusive. Cmp owns two raw values and each multiply-add form eight, because
  // operand fields reach into the low bits of those opcodes.
  const Case cases[] = {
      {0x00, 0x00, OpCode::Add},     {0x0F, 0x0F, OpCode::Rsq},  {0x12, 0x12, OpCode::Mova},
      {0x13, 0x13, OpCode::Mov},     {0x18, 0x18, OpCode::DphI}, {0x1B, 0x1B, OpCode::SltI},
      {0x20, 0x20, OpCode::Break},   {0x22, 0x22, OpCode::End},  {0x29, 0x29, OpCode::Loop},
      {0x2B, 0x2B, OpCode::SetEmit}, {0x2D, 0x2D, OpCode::JmpU}, {0x2E, 0x2F, OpCode::Cmp},
      {0x30, 0x37, OpCode::MadI},    {0x38, 0x3F, OpCode::Mad},
  };
  for (const auto& c : cases) {
    for (std::uint32_t raw = c.first; raw <= c.last; ++raw) {
      EXPECT_EQ(OpCode::from_raw(raw), OpCode(c.kind)) << raw;
    }
  }
  // The named values in order, one each, and the holes.
  const std::uint32_t holes[] = {0x10, 0x11, 0x14, 0x15, 0x16, 0x17, 0x1C, 0x1D, 0x1E, 0x1F};
  // Unknown opcodes are equal only when their raw values match too, so the second check shows that
  // the hole kept its own number.
  for (std::uint32_t raw : holes) {
    EXPECT_EQ(OpCode::from_raw(raw), OpCode::unknown(static_cast<std::uint8_t>(raw)));
    EXPECT_NE(OpCode::from_raw(raw), OpCode::unknown(0x3F));
  }
  // Up to 0x0F the raw value and the Kind are the same number.
  for (std::uint32_t raw = 0; raw <= 0x0F; ++raw) {
    EXPECT_EQ(OpCode::from_raw(raw).kind(), static_cast<OpCode::Kind>(raw));
  }
  // There are no holes from 0x20 to 0x2D, so one offset maps the block: 0x2D is Break + 13, which
  // is JmpU.
  for (std::uint32_t raw = 0x20; raw <= 0x2D; ++raw) {
    EXPECT_EQ(OpCode::from_raw(raw).kind(), static_cast<OpCode::Kind>(OpCode::Break + raw - 0x20));
  }
}

TEST(OpCode, TextsAndProperties) {
  EXPECT_EQ(to_string(OpCode::Add), "Add");
  EXPECT_EQ(to_string(OpCode::LitP), "LitP");
  EXPECT_EQ(to_string(OpCode::SetEmit), "SetEmit");
  EXPECT_EQ(to_string(OpCode::MadI), "MadI");
  EXPECT_EQ(to_string(OpCode::Mad), "Mad");
  // 17 is 0x11, one of the holes; the text shows it in decimal.
  EXPECT_EQ(to_string(OpCode::from_raw(17)), "Unknown(17)");
  // An instruction prints its whole word in decimal, although this one, 0x13 shifted up by 26,
  // would decode to Mov.
  EXPECT_EQ(to_string(Instruction{0x4C000000}), "Instruction(1275068416)");

  EXPECT_TRUE(OpCode(OpCode::Mov).writes());
  EXPECT_TRUE(OpCode(OpCode::MadI).writes());
  EXPECT_FALSE(OpCode(OpCode::Mova).writes());
  EXPECT_FALSE(OpCode(OpCode::Cmp).writes());
  EXPECT_FALSE(OpCode::unknown(0x10).writes());
  for (auto k : {OpCode::DphI, OpCode::DstI, OpCode::SgeI, OpCode::SltI}) {
    EXPECT_TRUE(OpCode(k).is_inverted());
  }
  EXPECT_FALSE(OpCode(OpCode::MadI).is_inverted());
  EXPECT_FALSE(OpCode(OpCode::Sge).is_inverted());
}

TEST(Instruction, FieldsByForm) {
  const Instruction mov = with_opcode(0x13);
  EXPECT_EQ(mov.opcode(), OpCode(OpCode::Mov));
  EXPECT_EQ(mov.destination(), 0U);
  EXPECT_EQ(mov.sources(), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(mov.descriptor_index(), 0U);

  // Inverted forms swap the widths of the two source fields.
  const std::uint32_t fields = 0x21U << 7 | 3U << 14;
  // The word 0xD080 reads as 3 and 0x21 under SgeI, with the 7-bit field at bit 7. Sge has its
  // 7-bit field at bit 12 and reads the same bits as 13 and 1.
  EXPECT_EQ(with_opcode(0x1A, fields).sources(), (std::array<std::uint32_t, 2>{3, 0x21}));
  EXPECT_EQ(with_opcode(0x09, fields).sources(),
            (std::array<std::uint32_t, 2>{(fields >> 12) & 0x7F, (fields >> 7) & 0x1F}));

  // 0x21 and 0x22 do not fit in 5 bits, so they show which source is the wide one: the second in
  // Mad, at bit 10, and the third in MadI, at bit 5.
  EXPECT_EQ(with_opcode(0x38, 0x21U << 10 | 1U << 5).mad_sources(),
            (std::array<std::uint32_t, 3>{0, 0x21, 1}));
  EXPECT_EQ(with_opcode(0x30, 1U << 12 | 0x22U << 5).mad_sources(),
            (std::array<std::uint32_t, 3>{0, 1, 0x22}));
  const Instruction mad{7U << 29 | 5U << 24 | 2U << 22 | 9U << 17 | 0x1FU};
  // The destination starts at bit 24 and shares bits 26 to 28 with the opcode. The 5 sets bit 26,
  // which makes the raw opcode 0x39, still a Mad.
  EXPECT_EQ(mad.mad_destination(), 5U);
  EXPECT_EQ(mad.mad_address_register_index(), 2U);
  EXPECT_EQ(mad.mad_sources()[0], 9U);
  EXPECT_EQ(mad.mad_descriptor_index(), 0x1FU);

  // The x compare mode's top bit is the opcode's low bit.
  const Instruction cmp{0x2EU << 26 | 5U << 24 | 3U << 21};
  // The 5 at bit 24 sets bit 26 as well, so the raw opcode here is 0x2F, the second Cmp value.
  EXPECT_EQ(cmp.opcode(), OpCode(OpCode::Cmp));
  EXPECT_EQ(cmp.compare_modes(), (std::array<std::uint32_t, 2>{5, 3}));

  // The two reference bits sit at 25 and 24 and the condition at 22. The bool index read below
  // overlays all four of these bits, which is why 13 fits there.
  const Instruction flow = with_opcode(0x28, 1U << 25 | 2U << 22 | 0xABCU << 10 | 0x7F);
  EXPECT_EQ(flow.flow_target(), (std::array<std::uint32_t, 2>{0xABC, 0x7F}));
  EXPECT_EQ(flow.condition_op(), 2U);
  EXPECT_EQ(flow.condition_reference(), (std::array<bool, 2>{true, false}));
  EXPECT_EQ(with_opcode(0x27, 13U << 22).bool_index(), 13U);
  EXPECT_EQ(with_opcode(0x29, 3U << 22).integer_index(), 3U);

  const Instruction setemit = with_opcode(0x2B, 3U << 24 | 1U << 23);
  EXPECT_EQ(setemit.emit_vertex(), 3U);
  EXPECT_TRUE(setemit.emit_primitive());
}

TEST(OperandDescriptor, MaskSourcesAndSwizzle) {
  // Each source takes nine bits, a negation bit followed by eight selector bits, starting at bits
  // 4, 13 and 22. The pattern 0x1B is 00 01 10 11, the identity, and 0xE4 is its reverse.
  const OperandDescriptor d{0xAU | 1U << 4 | 0x1BU << 5 | 0xE4U << 14 | 1U << 22 | 0x00U << 23};
  EXPECT_EQ(d.destination_mask(), 0xAU);
  EXPECT_EQ(d.source(1).selectors, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_TRUE(d.source(1).negate);
  EXPECT_EQ(d.source(2).selectors, (std::array<std::uint8_t, 4>{3, 2, 1, 0}));
  EXPECT_FALSE(d.source(2).negate);
  EXPECT_EQ(d.source(3).selectors, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(d.source(3).negate);
  EXPECT_EQ(d.source(7).selectors, d.source(3).selectors);

  const Vec4 v{1, 2, 3, 4};
  EXPECT_EQ(swizzle(v, 0x1B, false), (Vec4{1, 2, 3, 4}));
  EXPECT_EQ(swizzle(v, 0, false), (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(swizzle(v, 0xE4, false), (Vec4{4, 3, 2, 1}));
  EXPECT_EQ(swizzle(v, 0, true), (Vec4{-1, -1, -1, -1}));
  const Vec4 zero = swizzle(Vec4{0, 0, 0, 0}, 0x1B, true);
  // Negating 0 gives -0.0, which compares equal to 0, so only the sign bit can show it.
  EXPECT_TRUE(std::signbit(zero[0]));
}

TEST(Float24, EveryCase) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint32_t raw;
    float value;
  };
  // 0x413000 has exponent 0x41, which is 65 - 63 = 2, and mantissa 0x3000 / 0x10000 = 0.1875, so
  // it is 1.1875 * 4 = 4.75. With exponent 0 or 0x7F the mantissa is dropped, leaving a signed
  // zero or infinity.
  const Case cases[] = {
      {0x3F0000, 1.0F},
      {0x400000, 2.0F},
      {0x3E0000, 0.5F},
      {0xBF0000, -1.0F},
      {0x3F8000, 1.5F},
      {0x413000, 4.75F},
      {0, 0.0F},
      {0x800000, -0.0F},
      {0x00FFFF, 0.0F},
      {0x80FFFF, -0.0F},
      {0x7F0000, INF},
      {0x7FFFFF, INF},
      {0xFF0000, -INF},
      {0x7EFFFF, std::ldexp(2.0F - std::ldexp(1.0F, -16), 63)},
      {0x010000, std::ldexp(1.0F, -62)},
      {0xFF3F0000, 1.0F},  // the top byte is not read
  };
  for (const auto& c : cases) {
    const float f = decode_float24(c.raw);
    // Compared as bits, since 0.0F == -0.0F would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(c.value))
        << std::hex << c.raw;
  }
  // The step of 0x101 moves both low bytes at once, so about 65,000 samples cover all exponents
  // and both signs with varied mantissas.
  for (std::uint32_t raw = 0; raw < 0x1000000; raw += 0x101) {
    EXPECT_FALSE(std::isnan(decode_float24(raw))) << raw;
  }
}

}  // namespace
}  // namespace velmor::gpu::shader::isa
