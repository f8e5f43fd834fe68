// The friend commands: fixed zero answers by ID, and the three that carry the console's own
// profile, screen name and Mii.
#include "velmor-core/src/services/frd/frd.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/cfg/cfg.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/port_table.hpp"
#include "velmor-core/src/services/system_archives/mii_record.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Picks the reply by command ID in two stages. Five IDs with real values are handled in the switch
// of handle_request, and the rest go through a table that gives a count of zero words. An ID in
// neither returns false before anything is written, which leaves the answer to the caller. The
// values come from the System's config, read anew for each request.
constexpr std::uint16_t MY_PROFILE = 7;
constexpr std::uint16_t MY_SCREEN_NAME = 9;
constexpr std::uint16_t MY_MII = 10;
constexpr std::uint16_t HAS_LOGGED_IN = 11;
constexpr std::uint16_t NETWORK_STATUS = 35;

constexpr std::size_t SCREEN_NAME_UNITS = 12;

// Success with n zero values.
void reply_zeros(CommandBuffer buffer, std::uint16_t id, std::uint32_t n) {
  // The count in the header includes the result word. For n = 4 it is 5, and words 1 to 5 are
  // cleared.
  buffer.write(0, make_header(id, n + 1, 0));
  for (std::uint32_t i = 1; i <= n + 1; ++i) buffer.write(i, 0);
}

// How many zero values the ID answers; none when the ID is not one of those.
std::optional<std::uint32_t> zero_values(std::uint16_t id) {
  // 0 and nullopt differ: 0 is a known command that replies with a bare success, nullopt makes the
  // handler decline.
  switch (id) {
    case 1:
    case 2:
    case 14:
    case 17:
    case 27:
    case 34:
    case 39:
      return 1;
    case 4:
    case 8:
    case 32:
    case 33:
    case 50:
      return 0;
    case 5:
    case 12:
    case 13:
      return 4;
    case 6:
      return 3;
    case 15:
      return 9;
    default:
      if (id >= 18 && id <= 26) return 0;
      return std::nullopt;
  }
}

// Region in bits 0-7, country in 8-15, language in 24-31.
std::uint32_t profile_word(const SystemConfig& config) {
  // Region 2, country 0x6E and language 3 give 0x03006E02. The casts widen the fields before the
  // shifts, so no bits are lost.
  return std::uint32_t{config.region} | (std::uint32_t{country_of_region(config.region)} << 8) |
         (std::uint32_t{config.language} << 24);
}

void reply_screen_name(System& system, CommandBuffer buffer) {
  std::array<std::uint16_t, SCREEN_NAME_UNITS> units{};
  const std::u16string name = system_archives::mii_name(system.config.nickname);
  // The copy stops at MII_NAME_UNITS even for a longer name. The units after it keep the zeros of
  // the initialiser and so end the text.
  std::copy_n(name.begin(), std::min(name.size(), system_archives::MII_NAME_UNITS), units.begin());
  std::array<std::uint32_t, SCREEN_NAME_UNITS / 2> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The earlier unit goes in the low half, as the guest reads it from little-endian memory: "Ro"
    // becomes 0x006F0052.
    values[i] = std::uint32_t{units[2 * i]} | (std::uint32_t{units[2 * i + 1]} << 16);
  }
  buffer.reply_words(MY_SCREEN_NAME, values);
}

void reply_mii(System& system, CommandBuffer buffer) {
  const system_archives::MiiRecord record =
      system_archives::default_mii_record(system.config.nickname);
  std::array<std::uint32_t, system_archives::MII_RECORD_SIZE / 4> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Loading little-endian keeps the record's byte order once the words are stored in guest
    // memory.
    values[i] = base::load_le<std::uint32_t>(record.data() + 4 * i);
  }
  buffer.reply_words(MY_MII, values);
}

}  // namespace

bool Frd::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case MY_PROFILE:
      buffer.reply_words(id, {profile_word(system.config), 2});
      return true;
    case MY_SCREEN_NAME:
      reply_screen_name(system, buffer);
      return true;
    case MY_MII:
      reply_mii(system, buffer);
      return true;
    case HAS_LOGGED_IN:
      buffer.reply_words(id, {1});
      return true;
    case NETWORK_STATUS:
      // The code travels as a value in word 2, behind a success in word 1. The command itself does
      // not fail.
      buffer.reply_words(id, {RESULT_NOT_CONNECTED.raw});
      return true;
    default:
      break;
  }
  const std::optional<std::uint32_t> zeros = zero_values(id);
  if (!zeros) return false;
  reply_zeros(buffer, id, *zeros);
  return true;
}

}  // namespace velmor::core::services
