// The keyboard's request read from the title's configuration and shared memory, and the answer
// written back: the text in the block, the result in the configuration, the closing parameter;
// the object the request names outlives the title's handle until the answer.
#include "velmor-core/src/services/keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/keyboard/keyboard_format.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

// Failures show the request in its debug form.
void PrintTo(const Request& request, std::ostream* out) {
  *out << debug_string(request);
}

namespace {

// The configuration fields a title sets; the rest stays zero.
struct Configuration {
  // Stored as the count less one: 1 asks for two buttons. The table expects 7 to end up as three.
  std::uint32_t buttons_minus_one = 1;
  // The raw number as the title writes it. The cases expect 2 to read as NotEmptyNotBlank, 3 as
  // NotBlank, 4 as FixedLength and 9 as Anything.
  std::uint32_t valid = 0;
  // Zero leaves the limit to the block: 0x1000 bytes hold 2048 units, less one for the closing
  // zero, so 2047. Without a block the expected limit is 64.
  std::uint16_t max_length = 0;
  // Slots, not button numbers: two buttons read slots 0 and 2, and a single button prefers slot 2
  // to slot 0.
  std::array<std::u16string, 3> labels{};
  std::u16string hint{};
  // In bytes from the start of the block, not in units.
  std::uint32_t text_offset = 0;
  // How many bytes parse_request receives. A smaller value cuts the configuration short, which
  // tests that the missing fields read as zero.
  std::size_t size = KEYBOARD_CONFIGURATION_SIZE;
};

// Writes two little-endian bytes per unit and no closing zero. Nothing is checked here, so the
// caller must provide offset + 2 * text.size() bytes.
void put_units(Bytes& bytes, std::size_t offset, const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    base::store_le(bytes.data() + offset + 2 * i, static_cast<std::uint16_t>(text[i]));
  }
}

Bytes configuration_bytes(const Configuration& c) {
  // Starts at the full size even for a short configuration, since the writes below reach byte 291
  // whatever c.size says.
  Bytes bytes(std::max(c.size, KEYBOARD_CONFIGURATION_SIZE), 0);
  base::store_le(bytes.data() + 4, c.buttons_minus_one);
  base::store_le(bytes.data() + 8, c.valid);
  base::store_le(bytes.data() + 32, c.max_length);
  // Each slot is 34 bytes, or 17 units, so the labels start at 38, 72 and 106. A 17-letter label
  // fills its slot and leaves no room for a zero.
  for (std::size_t s = 0; s < 3; ++s) put_units(bytes, 38 + 34 * s, c.labels[s]);
  // The longest hint in the table, 65 units, ends at byte 274 and so stays clear of the text
  // offset at 288.
  put_units(bytes, 144, c.hint);
  base::store_le(bytes.data() + 288, c.text_offset);
  // The cut comes last, so fields past it are dropped: at 40 bytes the maximum length at 32
  // survives, but only the first label's first unit does.
  bytes.resize(c.size);
  return bytes;
}

// The title's text block: a SharedMemory object over FCRAM filled with 0xEE (or at a given
// physical address), the initial text at the configuration's offset.
struct Block {
  std::uint32_t size = 0x1000;
  std::u16string initial{};
  std::uint32_t physical = 0;  // 0: fresh application pages
  bool event = false;          // the handle names an Event over the same pages instead
};

// What the front end hands over: UTF-8 text, and a zero-based button that may lie past the last
// one.
struct Answer {
  std::string text{};
  std::uint32_t button = 0;
};

// Differs from zero, so a unit the answer left alone (0xEEEE) can be told from a closing zero it
// wrote.
constexpr std::uint8_t BLOCK_FILL = 0xEE;

// A text and its closing zero unit.
std::u16string terminated(std::u16string text) {
  // The zero becomes part of the string's length, so the comparison with the block's units covers
  // it too.
  text.push_back(u'\0');
  return text;
}

// The steps of the table reach the fixture through a reference: what they use is public.
class KeyboardTest : public ServiceFixture {
 public:
  // What a case needs to follow a block: the object's index in the kernel, the title's handle on
  // it and where its memory starts.
  struct Made {
    std::uint32_t index = 0;
    std::uint32_t handle = 0;
    std::uint32_t physical = 0;
  };

  // A SharedMemory object and a handle on it, its memory filled; the initial text at offset.
  Made make_block(const Block& b, std::uint32_t offset) {
    kernel::Kernel& k = *system->kernel;
    std::uint32_t physical = b.physical;
    if (physical == 0) {
      // The block's pages and one after them, all filled.
      const std::uint32_t bytes = std::max<std::uint32_t>(b.size, 0x1000) + 0x1000;
      // Even the 16-byte block gets 0x2000 filled bytes, so the unit just past a block can be read
      // and compared with the fill.
      const auto run = system->memory->physical().alloc(memory::MemoryRegion::Application, bytes);
      EXPECT_TRUE(run.has_value());
      physical = run->phys;
      system->memory->physical().write(physical, Bytes(bytes, BLOCK_FILL));
    }
    // The initial text's units, and on fresh pages its zero unit when the block holds it.
    Bytes text(b.initial.size() * 2, 0);
    put_units(text, 0, b.initial);
    // Without the zero a reader would run on into the fill. Six units at 0xFFA would need 0x1008
    // bytes with it, so none is added there and the block's end has to stop the text. An empty
    // text at offset 0 still writes its zero, except in the one-byte block.
    if (b.physical == 0 && offset + text.size() + 2 <= b.size) text.resize(text.size() + 2, 0);
    if (!text.empty()) {
      EXPECT_TRUE(system->memory->physical().write(physical + offset, text));
    }
    kernel::SharedMemory block;
    block.name = "keyboard text";
    block.size = b.size;
    block.physical_address = physical;
    // For the Event the SharedMemory built above is dropped, but its filled pages stay, so the
    // test can see that the answer did not write to them.
    const std::uint32_t index = b.event ? k.insert_object(kernel::Event{.name = "not a block"})
                                        : k.insert_object(std::move(block));
    // The handle is the title's hold on the object; whoever calls make_block has to remove it
    // again.
    return {index, k.handles.insert(k, index, "MemoryBlock"), physical};
  }

  std::optional<Made> reused;  // the object that took a closed block's slot
  Bytes reused_bytes;          // and what its memory held before the answer

  // `count` units from the physical address.
  std::u16string units_at(std::uint32_t physical, std::size_t count) const {
    // Two bytes per unit; reading them as little-endian below matches put_units.
    Bytes bytes(count * 2);
    system->memory->physical().read(physical, bytes);
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
      units.push_back(static_cast<char16_t>(base::load_le<std::uint16_t>(bytes.data() + 2 * i)));
    }
    return units;
  }
  Bytes physical_bytes(std::uint32_t physical, std::size_t n) const {
    Bytes bytes(n);
    system->memory->physical().read(physical, bytes);
    return bytes;
  }
};

// One row of the table: the configuration and block going in, the request expected out, and what
// an answer should leave behind. A row without an answer ends after the request is checked.
struct KeyboardCase {
  const char* what;
  Configuration configuration;
  std::optional<Block> block{};
  Request request;
  std::optional<Answer> answer{};
  // After the answer: the result code, the length at 328 and the units at the block's start
  // (the closing zero included; the unit after them keeps the fill).
  std::uint32_t result = 0;
  // Counted in UTF-16 units without the closing zero: a 16-byte block holds eight units, so seven
  // of text.
  std::uint16_t length = 0;
  // Left empty where no text may reach the block; the comparison then expects the fill from the
  // first unit on.
  std::u16string written{};
  // Runs between the request and the answer with the block's object index and handle.
  std::function<void(KeyboardTest&, kernel::Kernel&, std::uint32_t, std::uint32_t)> between{};
  // Sends another answer after the first; it must fail and leave the first closing parameter in
  // place.
  bool answer_twice = false;
};

// Runs the rows one after another in the same System, so each pass has to remove its handles and
// reset what the last one left. The expected result codes are the button plus a base set by the
// button count: 0 for one button, 1 for two, 3 for three. So button 1 of two gives 2, and button 1
// of three gives 4. A button past the end counts as the last: 5 of two also gives 2.
TEST_F(KeyboardTest, RequestsAndAnswers) {
  const std::vector<KeyboardCase> cases = {
      {"seven for the button count gives three buttons with the default labels",
       {.buttons_minus_one = 7},
       std::nullopt,
       {"", "", 64, {"Cancel", "I Forgot", "OK"}, ValidInput::Anything},
       Answer{"", 1},
       4},
      {"one button labelled in slot 0",
       {.buttons_minus_one = 0, .labels = {u"Yes", u"", u""}},
       std::nullopt,
       {"", "", 64, {"Yes"}, ValidInput::Anything},
       Answer{"", 0},
       0},
      {"one button labelled in slot 2, which wins over slot 0",
       {.buttons_minus_one = 0, .labels = {u"Yes", u"", u"Go on"}},
       std::nullopt,
       {"", "", 64, {"Go on"}, ValidInput::Anything}},
      {"one button without labels",
       {.buttons_minus_one = 0},
       std::nullopt,
       {"", "", 64, {"OK"}, ValidInput::Anything}},
      {"two buttons take slots 0 and 2, an empty one its default",
       {.buttons_minus_one = 1, .labels = {u"", u"Middle", u"Send"}},
       std::nullopt,
       {"", "", 64, {"Cancel", "Send"}, ValidInput::Anything}},
      {"labels and hint are cut at their size and at a zero unit",
       {.buttons_minus_one = 2,
        .labels = {u"abcdefghijklmnopq", std::u16string(u"ab\0cd", 5), u"c"},
        .hint = std::u16string(65, u'h')},
       std::nullopt,
       {std::string(65, 'h'), "", 64, {"abcdefghijklmnopq", "ab", "c"}, ValidInput::Anything}},
      {"the maximum length from a 0x1000-byte block",
       {.max_length = 0},
       Block{},
       {"", "", 2047, {"Cancel", "OK"}, ValidInput::Anything}},
      {"the configuration's maximum length wins over the block",
       {.max_length = 300},
       Block{},
       {"", "", 300, {"Cancel", "OK"}, ValidInput::Anything}},
      {"100 characters at maximum 20 give 20 units and a zero",
       {.max_length = 20},
       Block{},
       {"", "", 20, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{std::string(100, 'x'), 1},
       2,
       20,
       terminated(std::u16string(20, u'x'))},
      {"the block's size bounds the text before the maximum length",
       {.max_length = 100},
       Block{.size = 16},
       {"", "", 100, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{std::string(100, 'x'), 0},
       1,
       7,
       terminated(std::u16string(7, u'x'))},
      {"characters beyond the basic plane count two units",
       {.max_length = 5},
       Block{},
       {"", "", 5, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"h\xC3\xA9\xF0\x9F\x98\x80!?", 1},
       2,
       5,
       terminated(u"h\u00E9\xD83D\xDE00!")},
      {"button 5 of two is the last one",
       {.buttons_minus_one = 1},
       Block{},
       {"", "", 2047, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"ok", 5},
       2,
       2,
       terminated(u"ok")},
      {"three buttons give the button plus three",
       {.buttons_minus_one = 2},
       std::nullopt,
       {"", "", 64, {"Cancel", "I Forgot", "OK"}, ValidInput::Anything},
       Answer{"abc", 0},
       3,
       3},
      {"validation 9 reads as Anything",
       {.valid = 9},
       std::nullopt,
       {"", "", 64, {"Cancel", "OK"}, ValidInput::Anything}},
      {"validation 4",
       {.valid = 4},
       std::nullopt,
       {"", "", 64, {"Cancel", "OK"}, ValidInput::FixedLength}},
      {"validation 2",
       {.valid = 2},
       std::nullopt,
       {"", "", 64, {"Cancel", "OK"}, ValidInput::NotEmptyNotBlank}},
      {"the initial text at its offset, lone surrogates replaced",
       {.text_offset = 0x100},
       Block{.initial = std::u16string(u"hi\xD800!")},
       {"", "hi\xEF\xBF\xBD!", 2047, {"Cancel", "OK"}, ValidInput::Anything}},
      {"the initial text is cut at the maximum length plus one",
       {.max_length = 2, .text_offset = 0x10},
       Block{.initial = u"abcdef"},
       {"", "abc", 2, {"Cancel", "OK"}, ValidInput::Anything}},
      {"and at the block's end",
       {.max_length = 0, .text_offset = 0xFFA},
       Block{.initial = u"abcdef"},
       {"", "abc", 2047, {"Cancel", "OK"}, ValidInput::Anything}},
      {"an offset past the block gives no initial text",
       {.text_offset = 0x1000},
       Block{},
       {"", "", 2047, {"Cancel", "OK"}, ValidInput::Anything}},
      {"a block across the end of VRAM reads as zeros",
       {.max_length = 8},
       Block{.initial = u"aaaa", .physical = memory::VRAM_BASE + memory::VRAM_SIZE - 8},
       {"", "", 8, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"abc", 1},
       2,
       3},
      {"a one-byte block holds no text, not even the zero",
       {},
       Block{.size = 1},
       {"", "", 0, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"abc", 1},
       2,
       0,
       u""},
      {"a handle naming no block gives no initial text and takes no answer",
       {.text_offset = 0x10},
       Block{.initial = u"abc", .event = true},
       {"", "", 64, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"hello", 1},
       2,
       5},
      {"without a block the length is the text's",
       {.size = 40},
       std::nullopt,
       {"", "", 64, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"hello", 1},
       2,
       5},
      {"a second answer finds no request",
       {},
       Block{},
       {"", "", 2047, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"one", 1},
       2,
       3,
       terminated(u"one"),
       {},
       true},
      {"the title closes its handle and the slot is taken before the answer",
       {},
       Block{},
       {"", "", 2047, {"Cancel", "OK"}, ValidInput::Anything},
       Answer{"mine", 1},
       2,
       4,
       terminated(u"mine"),
       [](KeyboardTest& t, kernel::Kernel& k, std::uint32_t index, std::uint32_t handle) {
         // The request holds the object as well, so removing the title's handle must not free it.
         ASSERT_TRUE(k.handles.remove(k, handle));
         const Made other = t.make_block(Block{}, 0);
         // The same index would mean the first object had gone and the answer was about to write
         // into this new one.
         EXPECT_NE(other.index, index);
         // Kept on the fixture because the checks after the answer need this block's address and
         // handle.
         t.reused = other;
         // Taken before the answer, so that any byte the answer changes in the wrong block shows
         // up.
         t.reused_bytes = t.physical_bytes(other.physical, 0x1000);
       }},
  };
  for (const KeyboardCase& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::Kernel& k = *system->kernel;
    const Bytes configuration = configuration_bytes(c.configuration);
    std::optional<Made> block;
    // The offset is used twice: the configuration tells the service where to read, and make_block
    // puts the text there.
    if (c.block) block = make_block(*c.block, c.configuration.text_offset);
    // Otherwise a later case would be checked against the second block of an earlier one.
    reused.reset();

    // The flag says whether the title's handle named an object; without a block the index 0 passed
    // here is only a filler.
    Keyboard::parse_request(*system, configuration, block.has_value(), block ? block->index : 0);
    // A reference, so the checks after the answer see the service's state as it then is.
    const Keyboard& keyboard = system->service_states.keyboard;
    ASSERT_TRUE(keyboard.pending());
    EXPECT_EQ(*keyboard.request, c.request);
    Bytes padded = configuration;
    // The service keeps the configuration at full size with zeros behind what the title sent. The
    // closing parameter is compared with these same bytes further down.
    padded.resize(std::max(padded.size(), KEYBOARD_CONFIGURATION_SIZE), 0);
    EXPECT_EQ(keyboard.configuration, padded);
    // The request stays pending here; the next case's parse_request replaces it and lets its
    // object go.
    if (!c.answer) continue;

    if (c.between) c.between(*this, k, block ? block->index : 0, block ? block->handle : 0);
    // Removes the parameter of the case before, so the one found below can only come from this
    // answer.
    system->service_states.apt.pending_parameter.reset();
    EXPECT_EQ(Keyboard::answer(*system, c.answer->text, c.answer->button), 0);
    EXPECT_FALSE(keyboard.pending());
    const auto& parameter = system->service_states.apt.pending_parameter;
    ASSERT_TRUE(parameter.has_value());
    EXPECT_EQ(parameter->sender, APPLET_KEYBOARD);
    EXPECT_EQ(parameter->receiver, APPLET_APPLICATION);
    EXPECT_EQ(parameter->command, PARAMETER_CLOSING);
    EXPECT_EQ(parameter->has_object, 0u);
    Bytes expected = padded;
    // store_le writes as many bytes as its argument's type has: four for the result and for the
    // zero at 324, two for the length at 328.
    base::store_le(expected.data() + 312, c.result);
    base::store_le(expected.data() + 324, std::uint32_t{0});
    base::store_le(expected.data() + 328, c.length);
    EXPECT_EQ(parameter->data, expected);
    // The block across the end of VRAM is left out: its pages were not filled, so there is no
    // known unit to compare with.
    if (block && c.block->physical == 0) {
      // An Event's pages stay as they were.
      const std::u16string written = c.block->event ? u"" : c.written;
      // Reads one unit more than the text. That it is still the fill shows the answer stopped at
      // its closing zero: for the 16-byte block this is the ninth unit, just outside it.
      EXPECT_EQ(units_at(block->physical, written.size() + 1), written + u'\xEEEE');
    }
    if (reused) {
      // The block made in between must hold the same bytes as before the answer.
      EXPECT_EQ(physical_bytes(reused->physical, 0x1000), reused_bytes);
      EXPECT_EQ(k.objects.get(block->index), nullptr) << "the answer lets the block go";
      // Only the second block's handle is left to remove; the first went in the row's own step.
      EXPECT_TRUE(k.handles.remove(k, reused->handle));
    } else if (block) {
      const kernel::KernelObject* object = k.objects.get(block->index);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->ref_count, 1u) << "only the title's handle holds it";
      // Drops the last hold, so the object does not stay behind for the next case.
      EXPECT_TRUE(k.handles.remove(k, block->handle));
    }
    if (c.answer_twice) {
      // A copy, since the reference would follow whatever a second answer put in its place.
      const AptParameter first = *parameter;
      EXPECT_EQ(Keyboard::answer(*system, "two", 0), -1);
      EXPECT_EQ(system->service_states.apt.pending_parameter, first);
    }
  }
}

// Expects one log line for the request and one for the answer. The size of 200 cuts the
// configuration, but the nine units of the hint end at byte 162 and survive.
TEST_F(KeyboardTest, TheLogShowsTheRequestAndTheAnswer) {
  // Has to exist before the calls whose lines it collects.
  ServiceLogCapture log;
  Keyboard::parse_request(
      *system,
      configuration_bytes({.valid = 3, .max_length = 20, .hint = u"Say \"hi\"\n", .size = 200}),
      false, 0);
  // Button 7 of two counts as the last one, so the line checked below says button 1.
  EXPECT_EQ(Keyboard::answer(*system, "h\xC3\xA9llo", 7), 0);
  const std::string text = log.take();
  EXPECT_NE(
      text.find("keyboard: a title asks for text, Request { hint: \"Say \\\"hi\\\"\\n\", "
                "text: \"\", max_length: 20, buttons: [\"Cancel\", \"OK\"], valid: NotBlank }"),
      std::string::npos)
      << text;
  // The accented letter is expected as its own bytes, not as an escape.
  EXPECT_NE(text.find("keyboard: closed with \"h\xC3\xA9llo\" on button 1"), std::string::npos)
      << text;
}

// Follows one object through three requests and no answer: the first must hold it, the second keep
// it and the third release it.
TEST_F(KeyboardTest, TheNamedObjectIsHeldUntilTheRequestIsReplaced) {
  kernel::Kernel& k = *system->kernel;
  kernel::SharedMemory text;
  text.name = "keyboard text";
  text.size = 0x1000;
  const std::uint32_t index = k.insert_object(std::move(text));
  const std::uint32_t handle = k.handles.insert(k, index, "MemoryBlock");

  // Eight bytes are far less than a full configuration; the request is still taken and the rest
  // read as zeros.
  Keyboard::parse_request(*system, std::vector<std::uint8_t>(8, 1), true, index);
  ASSERT_TRUE(k.handles.remove(k, handle));  // the title lets go of its handle
  // With the handle gone, the request's own hold is all that keeps the object alive.
  ASSERT_NE(k.objects.as<kernel::SharedMemory>(index), nullptr);
  const Keyboard& keyboard = system->service_states.keyboard;
  EXPECT_TRUE(keyboard.pending());
  std::vector<std::uint8_t> padded(KEYBOARD_CONFIGURATION_SIZE, 0);
  std::fill_n(padded.begin(), 8, 1);
  EXPECT_EQ(keyboard.configuration, padded);
  EXPECT_EQ(keyboard.handle_resolved, 1u);
  EXPECT_EQ(keyboard.object_index, index);

  // A request naming the same object again keeps it; one naming nothing lets it go.
  Keyboard::parse_request(*system, {}, true, index);
  // The old request has the only hold left, so the new one must be taken before the old is given
  // up; in the other order the count would reach zero and the object would be freed in between.
  EXPECT_NE(k.objects.as<kernel::SharedMemory>(index), nullptr);
  Keyboard::parse_request(*system, {2}, false, 0);
  // This request names no object, so replacing the previous one gives up the last hold.
  EXPECT_EQ(k.objects.get(index), nullptr);
  EXPECT_EQ(keyboard.handle_resolved, 0u);
  EXPECT_TRUE(keyboard.pending());
}

// What may be confirmed, per mode: lengths in UTF-16 units (U+1D11E takes two), blank texts
// of Unicode white space (U+3000 included), a limit over every mode.
TEST(KeyboardRequest, AcceptsByModeAndLength) {
  // Four bytes in UTF-8 and two units in UTF-16, so a count of bytes or of characters would fail
  // the cases below.
  const std::string clef = "\xF0\x9D\x84\x9E";
  // Three bytes but a single unit, and blank although it is not ASCII.
  const std::string ideographic_space = "\xE3\x80\x80";
  const struct {
    ValidInput valid;
    std::uint64_t max_length;
    std::string text;
    bool accepted;
  } cases[] = {
      {ValidInput::Anything, 4, "", true},
      {ValidInput::Anything, 4, "abcd", true},
      {ValidInput::Anything, 4, "abcde", false},
      {ValidInput::Anything, 4, clef + clef, true},
      {ValidInput::Anything, 3, clef + clef, false},
      {ValidInput::Anything, 0, "", true},
      {ValidInput::NotEmpty, 4, "", false},
      {ValidInput::NotEmpty, 4, " ", true},
      {ValidInput::NotEmpty, 4, "abcde", false},
      {ValidInput::NotEmptyNotBlank, 4, "", false},
      {ValidInput::NotEmptyNotBlank, 4, " \t\n", false},
      {ValidInput::NotEmptyNotBlank, 4, ideographic_space, false},
      {ValidInput::NotEmptyNotBlank, 4, " a ", true},
      {ValidInput::NotBlank, 4, "", true},
      {ValidInput::NotBlank, 4, "  ", false},
      {ValidInput::NotBlank, 4, ideographic_space, false},
      {ValidInput::NotBlank, 4, "x", true},
      {ValidInput::FixedLength, 4, "abc", false},
      {ValidInput::FixedLength, 4, "abcd", true},
      {ValidInput::FixedLength, 4, clef + "ab", true},
      {ValidInput::FixedLength, 4, clef + clef + "a", false},
      {ValidInput::FixedLength, 0, "", true},
  };
  // Two clefs make four units: accepted at a limit of 4, refused at 3. For FixedLength a clef and
  // "ab" make exactly 4.
  for (const auto& c : cases) {
    // The hint and initial text keep their defaults; the cases vary only the mode, the limit and
    // the text.
    const Request request{.max_length = c.max_length, .buttons = {"OK"}, .valid = c.valid};
    EXPECT_EQ(request.accepts(c.text), c.accepted)
        << static_cast<int>(c.valid) << " " << c.max_length << " \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace velmor::core::services
