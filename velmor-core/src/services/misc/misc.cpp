// The miscellaneous ports by exact name, and the random bytes and zero fill they write.
#include "velmor-core/src/services/misc/misc.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Serves a few commands on each supported port, chosen first by port name and then by command ID.
// A command handled here writes its whole reply and returns true; an unmatched name or ID returns
// false before anything is written, so the dispatcher can answer instead. Two commands also write
// into guest memory at an address taken from the request, one zeros and one random bytes, and both
// cut the requested length to a cap first. Requests for am:app go on to handle_am_app.
constexpr std::uint16_t PTM_ZERO_FILL = 11;
constexpr std::uint16_t SSL_RANDOM = 17;
// Caps on what a title may have written in one request.
constexpr std::uint32_t RANDOM_MAX = 0x100000;
constexpr std::uint32_t ZERO_FILL_UNITS_MAX = 0x8000;
// Random bytes are made and written in pieces of this size.
constexpr std::uint32_t RANDOM_PIECE = 0x1000;

bool listed(std::uint16_t id, std::initializer_list<std::uint16_t> ids) {
  return std::ranges::find(ids, id) != ids.end();
}

bool ok(CommandBuffer buffer, std::uint16_t id) {
  buffer.reply_words(id, {});
  return true;
}
bool ok_value(CommandBuffer buffer, std::uint16_t id, std::uint32_t value) {
  buffer.reply_words(id, {value});
  return true;
}

bool network_config(CommandBuffer buffer, std::uint16_t id) {
  if (listed(id, {5, 8, 48, 64})) return ok(buffer, id);
  if (listed(id, {10, 13, 14, 62})) return ok_value(buffer, id, 0);
  return false;
}

bool power(System& system, CommandBuffer buffer, std::uint16_t id) {
  switch (id) {
    case 5:
      return ok_value(buffer, id, 1);
    case 7:
      return ok_value(buffer, id, 5);
    case 8:
    case 9:
    case 12:
      return ok_value(buffer, id, 0);
    case PTM_ZERO_FILL: {
      // As large as the capped request, 0x10000 bytes, so first(2 * units) stays within it.
      static constexpr std::array<std::uint8_t, 2 * ZERO_FILL_UNITS_MAX> ZEROS{};
      // Word 1 counts two-byte units: 3 clears 6 bytes. Capping before doubling keeps 2 * units
      // from wrapping.
      const std::uint32_t units = std::min(buffer.read(1), ZERO_FILL_UNITS_MAX);
      system.memory->write_bytes(buffer.read(5), std::span(ZEROS).first(2 * units));
      return ok(buffer, id);
    }
    default:
      return false;
  }
}

// Random bytes seeded by the tick count: two requests in one tick give the same bytes.
bool random_bytes(System& system, CommandBuffer buffer) {
  const std::uint32_t n = std::min(buffer.read(1), RANDOM_MAX);
  // Read before the reply is built, because the reply overwrites words 1 to 3.
  const std::uint32_t descriptor = buffer.read(2);
  const std::uint32_t address = buffer.read(3);
  std::uint64_t state = system.cpu.ticks;
  std::array<std::uint8_t, RANDOM_PIECE> piece{};
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t len = std::min(n - done, RANDOM_PIECE);
    // A full piece is a multiple of 8 bytes, so carrying the state across pieces gives the same
    // stream as one fill of all n bytes.
    splitmix64_fill(state, std::span(piece).first(len));
    system.memory->write_bytes(address + done, std::span(piece).first(len));
    done += len;
  }
  // One normal word, the result, and two descriptor words make the header 0x00110042.
  buffer.write(0, make_header(SSL_RANDOM, 1, 2));
  buffer.write(1, 0);
  buffer.write(2, descriptor);
  buffer.write(3, address);
  return true;
}

}  // namespace

void splitmix64_fill(std::uint64_t& state, std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at < out.size(); at += 8) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    z ^= z >> 31;
    std::array<std::uint8_t, 8> bytes{};
    base::store_le(bytes.data(), z);
    // For 9 bytes the second step copies one byte and drops seven; a later call starts at a fresh
    // step.
    std::copy_n(bytes.begin(), std::min<std::size_t>(8, out.size() - at),
                out.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

bool Misc::handle_request(System& system, CommandBuffer buffer, std::uint32_t header,
                          std::string_view port_name) {
  const std::uint16_t id = command_id(header);
  const std::string_view name = port_name;
  if (name == "ac:u" || name == "ac:i") return network_config(buffer, id);
  if (name == "ptm:u" || name == "ptm:s" || name == "ptm:sysm" || name == "ptm:play") {
    return power(system, buffer, id);
  }
  if (name == "ssl:C") {
    if (id == 1) return ok(buffer, id);
    if (id == SSL_RANDOM) return random_bytes(system, buffer);
    return false;
  }
  // The && keeps ok from writing a reply for an ID that is not listed.
  if (name == "ndm:u") return listed(id, {1, 2, 6, 7, 8, 9, 10, 14, 20}) && ok(buffer, id);
  if (name == "act:u" || name == "act:a" || name == "http:C") return id == 1 && ok(buffer, id);
  if (name == "am:app") return handle_am_app(system, buffer, header);
  return false;
}

}  // namespace velmor::core::services
