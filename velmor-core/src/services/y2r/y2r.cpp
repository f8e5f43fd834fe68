// The y2r:u commands: parameters set and read back, the end event, and the start command
// that converts at once and signals the end.
#include "velmor-core/src/services/y2r/y2r.hpp"

#include <utility>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/event_reply.hpp"
#include "velmor-core/src/services/y2r/convert.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint32_t low_byte(std::uint32_t word) {
  return word & 0xFF;
}
constexpr std::uint32_t low_half(std::uint32_t word) {
  return word & 0xFFFF;
}

// Two coefficients in one word: the first in the low half.
constexpr std::uint32_t pack_coefficient_pair(std::int32_t first, std::int32_t second) {
  // A negative first value is all ones above bit 15 after the cast, so without the mask it would
  // wipe out the second: (-1, 1) packs to 0x0001FFFF. The second needs no mask, since the shift
  // drops its upper bits.
  return (static_cast<std::uint32_t>(second) << 16) | (static_cast<std::uint32_t>(first) & 0xFFFF);
}

std::array<std::uint32_t, 4> packed_coefficients(const Y2rCoefficients& k) {
  return {pack_coefficient_pair(k.c[0], k.c[1]), pack_coefficient_pair(k.c[2], k.c[3]),
          pack_coefficient_pair(k.c[4], k.c[5]), pack_coefficient_pair(k.c[6], k.c[7])};
}

void select_standard_coefficients(Y2r& state, std::uint32_t index) {
  // The index keeps its low byte rather than two bits, so 0x106 is stored as 6 and picks set 2.
  // The byte cut also keeps it clear of alpha, which shares a word with it in all_parameters.
  state.standard_coefficient = low_byte(index);
  state.coefficients = STANDARD_COEFFICIENTS[index & 3];
}

// The event is made unsignalled and one-shot; the service's reference keeps it alive when the
// title closes its handles.
std::uint32_t held_end_event(System& system) {
  Y2r& state = system.service_states.y2r;
  // Whichever of commands 0x0F and 0x26 comes first makes the event, and both use the same slot
  // from then on. A conversion started before the title asks for the handle therefore signals the
  // event that the title gets later.
  if (!state.end_event) {
    kernel::Kernel& k = *system.kernel;
    const std::uint32_t index =
        k.insert_object(kernel::Event{"y2r:u end", false, kernel::ResetType::OneShot});
    k.objects.retain(index);
    state.end_event = index;
  }
  return *state.end_event;
}

// Word 2 is skipped, and the unit and gap keep the low halves of words 3 and 4: 0x00030010 gives a
// unit of 0x10.
YuvPlane read_plane_request(CommandBuffer buffer) {
  return {buffer.read(1), static_cast<std::uint16_t>(buffer.read(3)),
          static_cast<std::uint16_t>(buffer.read(4))};
}

// The result points into the state, so the caller assigns through it. The default case serves
// 0x13, the one other id handle_request passes.
YuvPlane* input_plane(Y2r& state, std::uint16_t id) {
  switch (id) {
    case 0x10:
      return &state.y;
    case 0x11:
      return &state.u;
    case 0x12:
      return &state.v;
    default:
      return &state.yuyv;
  }
}

// Sets: the low byte (or half) of word 1 goes to the field. Gets: the field as the value.
bool setting_request(Y2r& state, CommandBuffer buffer, std::uint16_t id) {
  // Read before any reply, because the reply puts its result code into this same word.
  const std::uint32_t w1 = buffer.read(1);
  const auto set = [&](std::uint32_t& field, std::uint32_t value) {
    field = value;
    buffer.reply_words(id, {});
  };
  const auto set_flag = [&](bool& field) {
    // The whole low byte decides, not bit 0: 0x0140 turns the flag on and 0x0100 turns it off.
    field = low_byte(w1) != 0;
    buffer.reply_words(id, {});
  };
  const auto get = [&](std::uint32_t value) { buffer.reply_words(id, {value}); };
  switch (id) {
    // Formats and rotation are cut to a byte because all_parameters puts them side by side in one
    // word; a wider value would run into its neighbour.
    case 0x01:
      set(state.input_format, low_byte(w1));
      return true;
    case 0x02:
      get(state.input_format);
      return true;
    case 0x03:
      set(state.output_format, low_byte(w1));
      return true;
    case 0x04:
      get(state.output_format);
      return true;
    case 0x05:
      set(state.rotation, low_byte(w1));
      return true;
    case 0x06:
      get(state.rotation);
      return true;
    case 0x07:
      set_flag(state.block_alignment);
      return true;
    case 0x08:
      get(state.block_alignment ? 1 : 0);
      return true;
    case 0x09:
      set(state.spatial_dithering, low_byte(w1));
      return true;
    case 0x0A:
      get(state.spatial_dithering);
      return true;
    case 0x0B:
      set(state.temporal_dithering, low_byte(w1));
      return true;
    case 0x0C:
      get(state.temporal_dithering);
      return true;
    case 0x0D:
      set_flag(state.transfer_end_interrupt);
      return true;
    case 0x0E:
      get(state.transfer_end_interrupt ? 1 : 0);
      return true;
    // Width and line count are cut to halves for the same reason: they share one word in
    // all_parameters, the width below the lines.
    case 0x1A:
      set(state.input_line_width, low_half(w1));
      return true;
    case 0x1B:
      get(state.input_line_width);
      return true;
    case 0x1C:
      set(state.input_lines, low_half(w1));
      return true;
    case 0x1D:
      get(state.input_lines);
      return true;
    case 0x22:
      set(state.alpha, low_half(w1));
      return true;
    case 0x23:
      get(state.alpha);
      return true;
    default:
      // No reply has been written at this point, so handle_request can go on to its own commands.
      return false;
  }
}

void set_coefficients(Y2r& state, CommandBuffer buffer) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t word = buffer.read(1 + i);
    // The narrowing to 16 bits restores the sign before the value widens to 32: 0xFFFF0100 gives
    // 256 and then -1. The standard index stays as it was, so 0x2D goes on reporting the last one
    // chosen.
    state.coefficients.c[2 * i] = static_cast<std::int16_t>(word & 0xFFFF);
    state.coefficients.c[2 * i + 1] = static_cast<std::int16_t>(word >> 16);
  }
}

void set_all_parameters(Y2r& state, CommandBuffer buffer) {
  // From the low byte up this word holds input format, output format, rotation and block
  // alignment: 0x01030104 means 4, 1, 3 and on.
  const std::uint32_t formats = buffer.read(1);
  const std::uint32_t size = buffer.read(2);
  const std::uint32_t choice = buffer.read(3);
  state.input_format = low_byte(formats);
  state.output_format = low_byte(formats >> 8);
  state.rotation = low_byte(formats >> 16);
  state.block_alignment = low_byte(formats >> 24) != 0;
  state.input_line_width = low_half(size);
  state.input_lines = size >> 16;
  // This also replaces coefficients set by hand through 0x1E. Planes, dithering and the interrupt
  // flag are left alone.
  select_standard_coefficients(state, low_byte(choice));
  state.alpha = choice >> 16;
}

// The inverse of set_all_parameters. Nothing is masked here: the packing relies on the commands
// having cut each field to its width when it was stored.
std::array<std::uint32_t, 3> all_parameters(const Y2r& state) {
  return {state.input_format | (state.output_format << 8) | (state.rotation << 16) |
              (std::uint32_t{state.block_alignment} << 24),
          state.input_line_width | (state.input_lines << 16),
          state.standard_coefficient | (state.alpha << 16)};
}

}  // namespace

void Y2r::reset() {
  // Saved first because the assignment below clears it. If the slot were lost, held_end_event
  // would make a second event while the title's handles still named the first.
  const std::optional<std::uint32_t> event = end_event;
  // Moving a fresh record in frees the scratch storage too.
  *this = Y2r{};
  end_event = event;
}

bool Y2r::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  Y2r& state = system.service_states.y2r;
  const std::uint16_t id = command_id(header);
  // True means that the setting was handled and its reply already written, so nothing more may be
  // done with the buffer.
  if (setting_request(state, buffer, id)) return true;
  switch (id) {
    case 0x0F:
      reply_event_handle(system, buffer, id, held_end_event(system), "y2r:u end event");
      return true;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
      *input_plane(state, id) = read_plane_request(buffer);
      buffer.reply_words(id, {});
      return true;
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x19:
      // Conversions finish inside the start command: every transfer is done.
      buffer.reply_words(id, {1});
      return true;
    case 0x18:
      state.destination = read_plane_request(buffer);
      buffer.reply_words(id, {});
      return true;
    case 0x1E:
      set_coefficients(state, buffer);
      buffer.reply_words(id, {});
      return true;
    case 0x1F:
      buffer.reply_words(id, packed_coefficients(state.coefficients));
      return true;
    case 0x20:
      select_standard_coefficients(state, buffer.read(1));
      buffer.reply_words(id, {});
      return true;
    case 0x21:
      // Reads the table directly, so the coefficients in use and the stored index do not change.
      buffer.reply_words(id, packed_coefficients(STANDARD_COEFFICIENTS[buffer.read(1) & 3]));
      return true;
    case 0x24:
    case 0x27:
      buffer.reply_words(id, {});
      return true;
    case 0x25:
      buffer.reply_words(id, std::array<std::uint32_t, 8>{});
      return true;
    case 0x26:
      // The conversion runs before the signal, so a thread woken by the event does not see a
      // picture still being written. The signal goes through held_end_event because the title may
      // not have asked for the handle yet.
      y2r::convert(system);
      system.kernel->signal_event(held_end_event(system));
      buffer.reply_words(id, {});
      return true;
    case 0x28:
    case 0x2A:
      buffer.reply_words(id, {0});
      return true;
    case 0x29:
      set_all_parameters(state, buffer);
      buffer.reply_words(id, {});
      return true;
    case 0x2B:
    case 0x2C:
      state.reset();
      buffer.reply_words(id, {});
      return true;
    case 0x2D:
      buffer.reply_words(id, all_parameters(state));
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
