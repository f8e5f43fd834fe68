// relocate_shared_font: the mapped image's pointers moved by the distance between the address
// it was laid out for and the address it is mapped at.
#include "velmor-core/src/services/shared_font/relocate.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::shared_font {
namespace {

constexpr std::uint32_t FONT_MAX_SECTIONS = 16;
constexpr std::uint32_t FONT_MAX_LINKS = 256;

// The mapped block: words are read through the title's mapping and written to the block's
// physical memory. The image's links come from guest memory or a user's dump, so no write may
// leave the block.
class MappedFontBlock {
 public:
  MappedFontBlock(memory::GuestMemory& memory, std::uint32_t mapped, std::uint32_t physical,
                  std::uint32_t size)
      : memory_(memory), mapped_(mapped), physical_(physical), size_(size) {}

  [[nodiscard]] std::uint32_t read(std::uint32_t address) { return memory_.read_u32(address); }

  [[nodiscard]] bool holds_word(std::uint32_t address) const {
    return address >= mapped_ && std::uint64_t{address} + 4 <= std::uint64_t{mapped_} + size_;
  }

  // False, writing nothing, for a word outside the block.
  bool write(std::uint32_t address, std::uint32_t value) {
    if (!holds_word(address)) return false;
    std::array<std::uint8_t, 4> bytes{};
    base::store_le(bytes.data(), value);
    memory_.physical().write(physical_ + (address - mapped_), bytes);
    return true;
  }

  // Moves the word at `address` by `d`.
  void shift(std::uint32_t address, std::uint32_t d) {
    if (holds_word(address)) write(address, read(address) + d);
  }

  // Moves every link of the chain that starts at `first`, the next link `link_at` bytes into
  // each element; ends at a zero link, a link out of the block, or after FONT_MAX_LINKS.
  void shift_chain(std::uint32_t first, std::uint32_t link_at, std::uint32_t d) {
    std::uint32_t p = first;
    for (std::uint32_t i = 0; i < FONT_MAX_LINKS; ++i) {
      const std::uint32_t field = p + link_at;
      if (!holds_word(field)) return;
      const std::uint32_t q = read(field);
      if (q == 0) return;
      write(field, q + d);
      p = q + d;
    }
  }

 private:
  memory::GuestMemory& memory_;
  std::uint32_t mapped_;
  std::uint32_t physical_;
  std::uint32_t size_;
};

}  // namespace

void relocate_shared_font(memory::GuestMemory& memory, std::uint32_t mapped, std::uint32_t physical,
                          std::uint32_t size) {
  MappedFontBlock block(memory, mapped, physical, size);
  // "CFNT" (a dump of the console's font) and "CFNU" differ in bit 24 alone.
  if ((block.read(mapped + FONT_HEADER) | 0x01000000) != magic("CFNU")) return;
  const std::uint32_t header_size = memory.read_u16(mapped + FONT_HEADER + 6);
  const std::uint32_t sections =
      std::min(block.read(mapped + FONT_HEADER + 0x10), FONT_MAX_SECTIONS);

  std::optional<std::uint32_t> finf;
  std::optional<std::uint32_t> tglp;
  std::uint32_t at = mapped + FONT_HEADER + header_size;
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::uint32_t kind = block.read(at);
    const std::uint32_t section_size = block.read(at + 4);
    if (kind == magic("FINF") && !finf) finf = at;
    if (kind == magic("TGLP") && !tglp) tglp = at;
    if ((finf && tglp) || section_size == 0) break;
    at += section_size;
  }
  if (!finf || !tglp) return;

  const std::uint32_t h = block.read(*finf + 0x10) - *tglp;
  if (h == 8) return;
  const std::uint32_t d = 8 - h;
  block.shift(*finf + 0x10, d);
  block.shift(*finf + 0x14, d);
  block.shift(*finf + 0x18, d);
  block.shift(*tglp + 0x1C, d);
  block.shift_chain(block.read(*finf + 0x14), 4, d);
  block.shift_chain(block.read(*finf + 0x18), 8, d);

  static log::Logger& logger = log::logger("velmor_core::services::shared_font");
  logger.debug("relocated the shared font for its mapping at 0x{:08X}", mapped);
}

}  // namespace velmor::core::services::shared_font
