// The configuration commands and blocks. Nothing is stored: every block is built from the
// SystemConfig or from constants each time it is read.
#include "velmor-core/src/services/cfg/cfg.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_range.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint16_t GET_CONFIG_BLOCK = 1;
constexpr std::uint16_t GET_REGION = 2;
constexpr std::uint16_t GENERATE_CONSOLE_HASH = 3;
constexpr std::uint16_t REGION_IS_ONE = 4;
constexpr std::uint16_t LARGER_MODEL = 5;
constexpr std::uint16_t SYSTEM_MODEL_ONE = 6;

// The biggest block content; the rest of a larger size is zeros.
constexpr std::size_t CONTENT_MAX = 32;
// Zeros go out in pieces of this size, whatever size the title asks for.
constexpr std::uint32_t ZERO_PIECE = 0x1000;
constexpr std::size_t NICKNAME_UNITS = 10;

// The stereo camera's fixed record, as f32 bit patterns.
constexpr std::array<std::uint32_t, 8> STEREO_CAMERA = {
    0x42780000, 0x43908000, 0x4299999A, 0x423851EC, 0x41200000, 0x40A00000, 0x425E51EC, 0x41AC8F5C};

log::Logger& cfg_log() {
  static log::Logger& logger = log::logger("velmor_core::services::cfg");
  return logger;
}

using Content = std::array<std::uint8_t, CONTENT_MAX>;

// The block's content in its first min(size, 32) bytes; what does not fit stays zero.
Content block_content(const SystemConfig& config, std::uint32_t block, std::uint32_t size) {
  Content out{};
  switch (block) {
    case 0x00050001:
    case 0x000C0000:
      break;
    case 0x00050005: {
      if (size < 4) break;
      const std::size_t floats = std::min<std::size_t>(8, 1 + (size - 4) / 4);
      for (std::size_t i = 0; i < floats; ++i) base::store_le(out.data() + 4 * i, STEREO_CAMERA[i]);
      break;
    }
    case 0x00070001:
      out[0] = 1;
      break;
    case 0x00090000:
      base::store_le(out.data(), config.console_id);
      break;
    case 0x000A0000: {
      const std::u16string units = base::string_to_utf16(config.nickname);
      const std::size_t count = std::min(units.size(), NICKNAME_UNITS);
      for (std::size_t i = 0; i < count && 2 * i + 2 <= size; ++i) {
        base::store_le(out.data() + 2 * i, static_cast<std::uint16_t>(units[i]));
      }
      break;
    }
    case 0x000A0001:
    case 0x000D0000:
      // Both bytes or neither.
      if (size >= 2) {
        out[0] = 1;
        out[1] = 1;
      }
      break;
    case 0x000A0002:
      out[0] = config.language;
      break;
    case 0x000B0000:
    case 0x000B0001:
      out[3] = country_of_region(config.region);
      break;
    default:
      cfg_log().debug("cfg: block 0x{:08X} is not implemented, returning zeroes", block);
      break;
  }
  return out;
}

// Writes the block's size bytes: the content, then zeros in bounded pieces, so a large size
// from the title never becomes a host buffer of that size.
void write_block(System& system, std::uint32_t block, std::uint32_t size, std::uint32_t address) {
  const Content content = block_content(system.config, block, size);
  const std::uint32_t head = std::min<std::uint32_t>(size, CONTENT_MAX);
  memory::GuestMemory& memory = *system.memory;
  memory.write_bytes(address, std::span(content).first(head));
  static constexpr std::array<std::uint8_t, ZERO_PIECE> ZEROS{};
  for (std::uint32_t done = head; done < size;) {
    const std::uint32_t n = std::min(size - done, ZERO_PIECE);
    memory.write_bytes(address + done, std::span(ZEROS).first(n));
    done += n;
  }
}

}  // namespace

bool Cfg::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  const SystemConfig& config = system.config;
  switch (id) {
    case GET_CONFIG_BLOCK: {
      const std::uint32_t size = buffer.read(1);
      const std::uint32_t address = buffer.read(4);
      // The output must lie whole in writable memory: a size of up to 4 GiB would otherwise
      // run over (or wrap around) everything mapped after it.
      if (!memory::range_mapped(*system.memory, address, size, memory::Access::Write)) {
        static log::Once once;
        if (once.first()) {
          cfg_log().warn(
              "cfg block 0x{:08X} of 0x{:X} bytes at 0x{:08X} refused, not in mapped "
              "memory",
              buffer.read(2), size, address);
        }
        buffer.reply_result(id, kernel::RESULT_INVALID_POINTER);
        return true;
      }
      write_block(system, buffer.read(2), size, address);
      buffer.reply_words(id, {});
      return true;
    }
    case GET_REGION:
      buffer.reply_words(id, {config.region});
      return true;
    case GENERATE_CONSOLE_HASH:
      buffer.reply_words(id, {0x33415A55, 0x00005255});
      return true;
    case REGION_IS_ONE:
      buffer.reply_words(id, {config.region == 1 ? 1u : 0u});
      return true;
    case LARGER_MODEL:
      buffer.reply_words(id, {config.new_3ds_reported != 0 ? 3u : 0u});
      return true;
    case SYSTEM_MODEL_ONE:
      buffer.reply_words(id, {1});
      return true;
    default:
      return false;
  }
}

std::uint8_t region_from_product_code(std::string_view product_code) {
  const auto last = product_code.find_last_not_of(std::string_view(" \0", 2));
  if (last == std::string_view::npos) return 1;
  switch (product_code[last]) {
    case 'J':
      return 0;
    case 'P':
      return 2;
    default:
      return 1;
  }
}

}  // namespace velmor::core::services
