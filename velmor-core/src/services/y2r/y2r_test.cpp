// y2r:u's commands through the dispatcher: parameters set and read back, the fixed answers,
// the coefficient words, the end event and the reset.
#include "velmor-core/src/services/y2r/y2r.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-core/src/services/translate.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;

class Y2rCommands : public ServiceFixture {
 protected:
  // Sends through the dispatcher and returns the buffer from its header word on, so a reply reads
  // as header, result code, then values.
  Words ask(std::initializer_list<std::uint32_t> request, std::uint32_t reply_words) {
    send("y2r:u", request);
    return words(reply_words);
  }
  Y2r& state() { return system->service_states.y2r; }
};

TEST_F(Y2rCommands, SettingsReadBackThroughTheirGets) {
  struct Case {
    std::uint16_t set;
    std::uint32_t word;
    std::uint32_t read_back;  // by the get command set + 1
  };
  // The words carry stray upper bits to show the cut: 0x12345678 reads back as 0x5678, and flag
  // 0x07 stays off for 0x0100 because its low byte is zero.
  const std::vector<Case> cases = {
      {0x01, 0x1203, 0x03},     {0x03, 0xFF02, 0x02},       {0x05, 0x0101, 0x01},
      {0x07, 0x0100, 0},        {0x07, 0x0140, 1},          {0x09, 0x0307, 0x07},
      {0x0B, 0x0205, 0x05},     {0x0D, 0x0002, 1},          {0x1A, 0x12345678, 0x5678},
      {0x1C, 0xFFFF00F0, 0xF0}, {0x22, 0xABCD1234, 0x1234},
  };
  for (const Case& c : cases) {
    // Reply headers count their words in steps of 0x40, result code included: a set answers with
    // 0x40 and a get, with one value, with 0x80.
    EXPECT_EQ(ask({std::uint32_t{c.set} << 16 | 0x40, c.word}, 2),
              (Words{std::uint32_t{c.set} << 16 | 0x40, 0}))
        << c.set;
    const std::uint32_t get = c.set + 1u;
    EXPECT_EQ(ask({get << 16}, 3), (Words{get << 16 | 0x80, 0, c.read_back})) << c.set;
  }
}

TEST_F(Y2rCommands, FixedAnswers) {
  struct Case {
    std::uint16_t id;
    Words reply;
  };
  const std::vector<Case> cases = {
      {0x14, {0x00140080, 0, 1}}, {0x15, {0x00150080, 0, 1}},
      {0x16, {0x00160080, 0, 1}}, {0x17, {0x00170080, 0, 1}},
      {0x19, {0x00190080, 0, 1}}, {0x24, {0x00240040, 0}},
      {0x27, {0x00270040, 0}},    {0x28, {0x00280080, 0, 0}},
      {0x2A, {0x002A0080, 0, 0}}, {0x25, {0x00250240, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The sevens fill the words that the reply must overwrite, so zeros and ones in the answer
    // cannot be leftovers. For 0x25, eight zeros and the result make nine words, hence 0x240 in
    // its header.
    EXPECT_EQ(ask({std::uint32_t{c.id} << 16, 7, 7, 7}, static_cast<std::uint32_t>(c.reply.size())),
              c.reply)
        << c.id;
  }
}

TEST_F(Y2rCommands, IdsOutsideTheServiceGetTheDispatchersAnswer) {
  // The ids just below and just above the command range, and one far beyond it.
  for (const std::uint32_t id : {0x00u, 0x2Eu, 0x100u}) {
    EXPECT_FALSE(Y2r::handle_request(*system, buffer(), id << 16)) << id;
    // The dispatcher's success with its words cleared.
    EXPECT_EQ(ask({id << 16, 7}, 3), (Words{id << 16 | 0x40, 0, 0})) << id;
  }
}

TEST_F(Y2rCommands, PlanesAndDestinationTakeAddressUnitAndGap) {
  const struct {
    std::uint16_t id;
    YuvPlane Y2r::* plane;
  } cases[] = {{0x10, &Y2r::y},
               {0x11, &Y2r::u},
               {0x12, &Y2r::v},
               {0x13, &Y2r::yuyv},
               {0x18, &Y2r::destination}};
  std::uint32_t address = 0x14000000;
  for (const auto& c : cases) {
    // A new address for each case, so a value left by an earlier command cannot pass for this
    // one's.
    address += 0x100;
    // 0x9999 stands in the word that the command skips, and the upper halves 0x0003 and 0x0005
    // must be dropped.
    EXPECT_EQ(ask({std::uint32_t{c.id} << 16 | 0x102, address, 0x9999, 0x00030010, 0x00050020}, 2),
              (Words{std::uint32_t{c.id} << 16 | 0x40, 0}));
    EXPECT_EQ(state().*c.plane, (YuvPlane{address, 0x0010, 0x0020})) << c.id;
  }
}

TEST_F(Y2rCommands, CoefficientWords) {
  // A standard set, packed two to a word with the first in the low half.
  EXPECT_EQ(ask({0x00200040, 2}, 2), (Words{0x00200040, 0}));
  // In set 2, c0 is 298 (0x012A) and c1 is 408 (0x0198), which pack to 0x0198012A. The negative
  // offset c5, -7134, appears as 0xE422 in the upper half of the third value.
  EXPECT_EQ(ask({0x001F0000}, 6),
            (Words{0x001F0140, 0, 0x0198012A, 0x006400D0, 0xE4220204, 0xDD6510F2}));
  // Set by hand: signed halves, c0 the low half of the first word.
  EXPECT_EQ(ask({0x001E0100, 0xFFFF0100, 0x80007FFF, 0x00000001, 0x12345678}, 2),
            (Words{0x001E0040, 0}));
  // 0x80007FFF covers both ends of the signed range: the low half is 32767 and the high half
  // -32768.
  EXPECT_EQ(state().coefficients.c,
            (std::array<std::int32_t, 8>{256, -1, 32767, -32768, 1, 0, 0x5678, 0x1234}));
  EXPECT_EQ(ask({0x001F0000}, 6),
            (Words{0x001F0140, 0, 0xFFFF0100, 0x80007FFF, 0x00000001, 0x12345678}));
  // 0x21 reports a set without choosing it; the index is masked.
  EXPECT_EQ(ask({0x00210040, 7}, 6),
            (Words{0x00210140, 0, 0x01CA012A, 0x00360088, 0xE0FC021C, 0xDBDF099C}));
  // Index 7 reports set 3, whose c0 is 298, so finding 256 here shows that the hand-set values are
  // still in use.
  EXPECT_EQ(state().coefficients.c[0], 256);
  // The index is kept as given and masked when the set is chosen.
  EXPECT_EQ(ask({0x00200040, 5}, 2), (Words{0x00200040, 0}));
  EXPECT_EQ(state().coefficients, STANDARD_COEFFICIENTS[1]);
  EXPECT_EQ(state().standard_coefficient, 5u);
}

TEST_F(Y2rCommands, AllParametersAtOnce) {
  // The second word, 0x00F00140, is 240 lines of 320 pixels. In the third, 0x00800006, the low
  // byte 6 selects set 6 & 3 = 2 and the upper half is alpha 0x80.
  EXPECT_EQ(ask({0x00290100, 0x01030104, 0x00F00140, 0x00800006}, 2), (Words{0x00290040, 0}));
  const Y2r& s = state();
  EXPECT_EQ(s.input_format, 4u);
  EXPECT_EQ(s.output_format, 1u);
  EXPECT_EQ(s.rotation, 3u);
  EXPECT_TRUE(s.block_alignment);
  EXPECT_EQ(s.input_line_width, 0x140u);
  EXPECT_EQ(s.input_lines, 0xF0u);
  EXPECT_EQ(s.standard_coefficient, 6u);
  EXPECT_EQ(s.alpha, 0x80u);
  EXPECT_EQ(s.coefficients, STANDARD_COEFFICIENTS[2]);
  EXPECT_EQ(ask({0x002D0000}, 5), (Words{0x002D0100, 0, 0x01030104, 0x00F00140, 0x00800006}));
  // Any non-zero fourth byte is the block layout, read back as 1.
  send("y2r:u", {0x00290100, 0x80000000, 0, 0});
  // The fourth byte was 0x80, but the field is a bool, so only 1 comes back in that byte.
  EXPECT_EQ(ask({0x002D0000}, 3), (Words{0x002D0100, 0, 0x01000000}));
}

TEST_F(Y2rCommands, TheEndEventIsMadeOnceAndHandedOutAgain) {
  send("y2r:u", {0x000F0000});
  // The header's 0x42 stands for one plain word, the result, and two translated words: the
  // descriptor and the handle. That puts the handle in word 3.
  EXPECT_EQ(words(3), (Words{0x000F0042, 0, COPY_HANDLE_DESCRIPTOR}));
  const std::uint32_t first = word(3);
  send("y2r:u", {0x000F0000});
  const std::uint32_t second = word(3);
  // Each request gives the title a new handle; the checks below show that both lead to the same
  // object slot.
  EXPECT_NE(first, second);
  kernel::Kernel& k = *system->kernel;
  EXPECT_EQ(k.handles.name_of(first), "y2r:u end event");
  const auto index = k.handles.get(first);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(k.handles.get(second), index);
  EXPECT_EQ(state().end_event, index);
  const kernel::Event* event = k.objects.as<kernel::Event>(*index);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->name, "y2r:u end");
  EXPECT_FALSE(event->signalled);
  EXPECT_EQ(event->reset_type, kernel::ResetType::OneShot);
  // The service's reference outlives the title's handles.
  k.handles.remove(k, first);
  k.handles.remove(k, second);
  // Both handles are gone by now, so this rests on the retain in held_end_event.
  EXPECT_NE(k.objects.as<kernel::Event>(*index), nullptr);
}

TEST_F(Y2rCommands, TheResetKeepsOnlyTheEvent) {
  // Asked for before the reset so that there is a slot to keep; two empty optionals would compare
  // equal and prove nothing.
  send("y2r:u", {0x000F0000});
  const std::optional<std::uint32_t> event = state().end_event;
  send("y2r:u", {0x00290100, 0x01030104, 0x00F00140, 0x00800006});
  send("y2r:u", {0x00220040, 0x12});
  send("y2r:u", {0x00180102, 0x14000000, 0, 8, 8});
  send("y2r:u", {0x00090040, 1});
  send("y2r:u", {0x000D0040, 1});
  // Gives the buffer real storage, because the capacity check below must tell released memory from
  // a vector that was merely emptied.
  state().scratch.output.resize(4096);
  for (const std::uint32_t reset : {0x2Bu, 0x2Cu}) {
    EXPECT_EQ(ask({reset << 16}, 2), (Words{reset << 16 | 0x40, 0}));
    EXPECT_EQ(ask({0x00230000}, 3), (Words{0x00230080, 0, 0xFF}));
    EXPECT_EQ(ask({0x001F0000}, 6),
              (Words{0x001F0140, 0, 0x01660100, 0x005800B6, 0xE99101C5, 0xE3A510EE}));
    // The last word is the default alpha 0xFF in the upper half over standard index 0.
    EXPECT_EQ(ask({0x002D0000}, 5), (Words{0x002D0100, 0, 0, 0, 0x00FF0000}));
    const Y2r& s = state();
    EXPECT_EQ(s.destination, YuvPlane{});
    EXPECT_EQ(s.spatial_dithering, 0u);
    EXPECT_FALSE(s.transfer_end_interrupt);
    EXPECT_EQ(s.scratch.output.capacity(), 0u);
    EXPECT_EQ(s.end_event, event);
  }
}

}  // namespace
}  // namespace velmor::core::services
