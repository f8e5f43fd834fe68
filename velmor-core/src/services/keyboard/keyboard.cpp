// The software keyboard: the title's configuration read into a request, and the front end's
// answer written into the title's shared memory and posted back as the applet's closing
// parameter.
#include "velmor-core/src/services/keyboard/keyboard.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/keyboard/keyboard_format.hpp"
#include "velmor-core/src/services/physical_write.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Fields of the configuration (UTF-16 texts as code units).
constexpr std::size_t KB_BUTTONS_MINUS_ONE = 4;
constexpr std::size_t KB_VALIDATION = 8;
constexpr std::size_t KB_MAX_LENGTH = 32;
constexpr std::size_t KB_LABELS = 38;
// A label takes 17 units of two bytes, so the three slots fill bytes 38 to 139, ahead of the hint
// at 144.
constexpr std::size_t KB_LABEL_STRIDE = 34;
constexpr std::size_t KB_LABEL_UNITS = 17;
constexpr std::size_t KB_HINT = 144;
constexpr std::size_t KB_HINT_UNITS = 65;
constexpr std::size_t KB_INITIAL_TEXT_OFFSET = 288;
constexpr std::size_t KB_RESULT = 312;
constexpr std::size_t KB_TEXT_OFFSET = 324;
constexpr std::size_t KB_TEXT_LENGTH = 328;

constexpr std::uint64_t KB_DEFAULT_MAX_LENGTH = 64;
constexpr std::uint64_t KB_ADDRESS_SPACE = 0x100000000;

// Per button count: the label slots left to right and their default labels.
constexpr std::array<std::array<std::size_t, 3>, 3> KB_SLOTS = {{{0}, {0, 2}, {0, 1, 2}}};
// Indexed by position, not by slot: with two buttons the right one reads its label from slot 2 but
// its default, "OK", from place 1.
constexpr std::array<std::array<std::string_view, 3>, 3> KB_DEFAULT_LABELS = {
    {{"OK"}, {"Cancel", "OK"}, {"Cancel", "I Forgot", "OK"}}};

log::Logger& keyboard_log() {
  static auto& logger = log::logger("velmor_core::services::keyboard");
  return logger;
}

// The title's text block: the held object when it is a SharedMemory object.
struct TextBlock {
  std::uint64_t size = 0;
  std::uint64_t physical = 0;
};

// Gives nothing unless the service holds the object and it is shared memory; callers then go on
// without a block.
std::optional<TextBlock> text_block(const System& system, bool held, std::uint32_t index) {
  if (!held) return std::nullopt;
  const auto* block = system.kernel->objects.as<kernel::SharedMemory>(index);
  if (block == nullptr) return std::nullopt;
  return TextBlock{block->size, block->physical_address};
}

// Up to `count` little-endian units from `bytes`, cut at the first zero unit, decoded.
std::string decode_units(const std::uint8_t* bytes, std::uint64_t count) {
  // The caller must ensure that 2 * count bytes can be read. A field with no zero unit is taken at
  // its full length.
  std::vector<std::uint16_t> units;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto unit = base::load_le<std::uint16_t>(bytes + 2 * i);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return base::utf16_to_string(units);
}

std::string configuration_text(const std::vector<std::uint8_t>& configuration, std::size_t offset,
                               std::size_t count) {
  return decode_units(configuration.data() + offset, count);
}

// Up to `count` units at a physical address, read in place from the one memory that holds
// them all; a range that crosses a memory's end reads as zeros.
std::string physical_text(const memory::PhysicalMemory& physical, std::uint64_t address,
                          std::uint64_t count) {
  const std::uint64_t bytes = count * 2;
  // The sum is made in 64 bits, so a range past 4 GiB is caught instead of wrapping, and an
  // address that passes fits the 32-bit cast below.
  if (count == 0 || address + bytes > KB_ADDRESS_SPACE) return {};
  const std::uint8_t* host =
      physical.resolve(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(bytes));
  return host != nullptr ? decode_units(host, count) : std::string{};
}

std::vector<std::string> button_labels(const std::vector<std::uint8_t>& configuration) {
  // The field holds the count minus one. Capping it at 2 before adding one keeps the count in
  // 1..3, the range the tables cover; a field of 0xFFFFFFFF gives 3 and does not wrap to 0.
  const std::uint32_t count =
      std::min(base::load_le<std::uint32_t>(configuration.data() + KB_BUTTONS_MINUS_ONE), 2u) + 1;
  const auto label = [&](std::size_t slot) {
    return configuration_text(configuration, KB_LABELS + KB_LABEL_STRIDE * slot, KB_LABEL_UNITS);
  };
  std::vector<std::string> labels;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string text = label(KB_SLOTS[count - 1][i]);
    // A single button takes its label from the last slot when that one has a label.
    if (count == 1) {
      if (std::string last = label(2); !last.empty()) text = std::move(last);
    }
    labels.push_back(text.empty() ? std::string(KB_DEFAULT_LABELS[count - 1][i]) : text);
  }
  return labels;
}

// Reads at fixed offsets up to byte 291, so the configuration must already be padded to its full
// size, as parse_request does.
Request read_request(const System& system, const std::vector<std::uint8_t>& configuration,
                     std::optional<TextBlock> block) {
  Request request;
  request.buttons = button_labels(configuration);
  const std::uint16_t max_length =
      base::load_le<std::uint16_t>(configuration.data() + KB_MAX_LENGTH);
  // The title's own limit comes first, then what the block can hold, then the default. A block of
  // 128 bytes allows 63 units plus the closing zero; sizes 0 and 1 are split off because 0 - 1
  // would wrap to a huge limit.
  if (max_length != 0) {
    request.max_length = max_length;
  } else if (block) {
    request.max_length = block->size < 2 ? 0 : block->size / 2 - 1;
  } else {
    request.max_length = KB_DEFAULT_MAX_LENGTH;
  }
  const std::uint64_t offset =
      base::load_le<std::uint32_t>(configuration.data() + KB_INITIAL_TEXT_OFFSET);
  if (block && offset < block->size) {
    // Reads no further than the block's end and at most one unit past the limit, the place of a
    // closing zero. A block of 100 bytes, an offset of 10 and a limit of 10 give min(45, 11) = 11
    // units.
    const std::uint64_t count = std::min((block->size - offset) / 2, request.max_length + 1);
    request.text = physical_text(system.memory->physical(), block->physical + offset, count);
  }
  request.hint = configuration_text(configuration, KB_HINT, KB_HINT_UNITS);
  const std::uint32_t valid = base::load_le<std::uint32_t>(configuration.data() + KB_VALIDATION);
  // Checked before the cast so that a value outside the enum becomes Anything.
  request.valid = valid <= 4 ? static_cast<ValidInput>(valid) : ValidInput::Anything;
  return request;
}

// The codes differ by layout: one button gives 0, two give 1 and 2, three give 3, 4 and 5, counted
// from the left.
std::uint32_t result_code(std::size_t buttons, std::uint32_t button) {
  if (buttons == 1) return 0;
  return buttons == 2 ? button + 1 : button + 3;
}

}  // namespace

// The limit counts UTF-16 units, not bytes or characters, so a character outside the basic plane
// uses up two. It applies before the rule in `valid`, even for Anything.
bool Request::accepts(std::string_view typed) const {
  const std::size_t units = base::string_to_utf16(typed).size();
  if (units > max_length) return false;
  const bool blank = base::trim_whitespace(typed).empty();
  switch (valid) {
    case ValidInput::Anything:
      return true;
    case ValidInput::NotEmpty:
      return !typed.empty();
    case ValidInput::NotEmptyNotBlank:
      return !typed.empty() && !blank;
    // Empty text trims to empty and so counts as blank; it is let through here by name, which is
    // the one difference from NotEmptyNotBlank.
    case ValidInput::NotBlank:
      return typed.empty() || !blank;
    case ValidInput::FixedLength:
      return units == max_length;
  }
  return false;
}

void Keyboard::parse_request(System& system, std::vector<std::uint8_t> configuration,
                             bool handle_resolved, std::uint32_t object_index) {
  Keyboard& keyboard = system.service_states.keyboard;
  kernel::Kernel& k = *system.kernel;
  // Shorter configurations grow and longer ones keep their extra bytes, so the fixed offsets used
  // here and in answer lie inside the buffer.
  if (configuration.size() < KEYBOARD_CONFIGURATION_SIZE) {
    configuration.resize(KEYBOARD_CONFIGURATION_SIZE, 0);
  }
  // The index outlives the title's handle, so the service keeps the object alive; the one of
  // a replaced request is let go.
  const bool hold = handle_resolved && k.objects.get(object_index) != nullptr;
  // The new object is retained before the old one is released: if both are the same object, its
  // count cannot drop to zero in between.
  if (hold) k.objects.retain(object_index);
  // keyboard.object_index still names the replaced request's object here, so this must run before
  // the index is overwritten below.
  if (std::exchange(keyboard.holds_object, hold)) k.release_object(keyboard.object_index);

  // Built before the configuration is moved into the keyboard, since the labels, limits and texts
  // are decoded from it.
  Request request = read_request(system, configuration, text_block(system, hold, object_index));
  keyboard_log().info("keyboard: a title asks for text, {}", base::debug(request));
  keyboard.request = std::move(request);
  keyboard.configuration = std::move(configuration);
  keyboard.handle_resolved = handle_resolved ? 1 : 0;
  keyboard.object_index = object_index;
}

// Text that is too long is cut, not refused, and the rule in `valid` is not applied here: that is
// what Request::accepts is for, before the answer is given.
int Keyboard::answer(System& system, std::string_view text, std::uint32_t button) {
  Keyboard& keyboard = system.service_states.keyboard;
  if (!keyboard.request) return -1;
  // Taking the request out ends it, so a second answer returns -1 and posts nothing.
  const Request request = *std::exchange(keyboard.request, std::nullopt);
  const std::size_t buttons = request.buttons.size();
  // button_labels gives at least one label, so the subtraction does not wrap; a button number past
  // the end counts as the rightmost.
  const auto chosen = static_cast<std::uint32_t>(std::min<std::size_t>(button, buttons - 1));

  std::u16string units = base::string_to_utf16(text);
  if (units.size() > request.max_length) units.resize(request.max_length);
  std::uint64_t length = units.size();
  if (const auto block = text_block(system, keyboard.holds_object, keyboard.object_index)) {
    // Leaves room for the closing zero: a block of 20 bytes takes 9 units and the zero. Without a
    // block nothing is written, but the length of the text is still reported.
    length = std::min(length, block->size < 2 ? 0 : block->size / 2 - 1);
    // A block too small for the closing zero unit gets nothing.
    if (block->size >= 2) {
      // The two extra bytes stay zero and end the text in the title's memory.
      std::vector<std::uint8_t> bytes(length * 2 + 2, 0);
      for (std::uint64_t i = 0; i < length; ++i) {
        base::store_le(bytes.data() + 2 * i, static_cast<std::uint16_t>(units[i]));
      }
      write_physical(system, static_cast<std::uint32_t>(block->physical), bytes);
    }
  }

  std::vector<std::uint8_t> configuration = std::move(keyboard.configuration);
  base::store_le(configuration.data() + KB_RESULT, result_code(buttons, chosen));
  // The text was written at the start of the block, hence offset 0. The explicit types here fix
  // how many bytes each store covers: four for the offset, two for the length.
  base::store_le(configuration.data() + KB_TEXT_OFFSET, std::uint32_t{0});
  base::store_le(configuration.data() + KB_TEXT_LENGTH, static_cast<std::uint16_t>(length));
  keyboard_log().info("keyboard: closed with {} on button {}", base::debug_quoted(text), chosen);

  // Released only after the text is written, because the block is found through this index and the
  // title may have closed its own handle by now.
  if (std::exchange(keyboard.holds_object, false)) {
    system.kernel->release_object(keyboard.object_index);
  }
  keyboard.configuration.clear();
  keyboard.handle_resolved = 0;
  keyboard.object_index = 0;
  // Posted last, when the keyboard's state is already cleared for a new request; the configuration
  // with the result filled in goes along as the data.
  Apt::post_parameter(system, AptParameter{.data = std::move(configuration),
                                           .has_object = 0,
                                           .object = 0,
                                           .sender = APPLET_KEYBOARD,
                                           .receiver = APPLET_APPLICATION,
                                           .command = PARAMETER_CLOSING});
  return 0;
}

}  // namespace velmor::core::services
