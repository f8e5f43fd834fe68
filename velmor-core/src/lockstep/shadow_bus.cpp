// Shadow reads through the overlay, shadow writes into it; the mailbox words by 32-bit accesses
// where no page is mapped.
#include "velmor-core/src/lockstep/shadow_bus.hpp"

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep {

namespace {

// Returns the host start of the page holding `a`, or null if there is none; the caller adds the
// offset `a & 0xFFF`. The slow lookup runs only when the page table's fast entry is empty.
std::uint8_t* shadow_read_page(memory::GuestMemory& memory, std::uint32_t a, std::uint32_t len) {
  std::uint8_t* page = memory.fast_read_entry(a >> 12);
  if (page == nullptr) page = memory.read_page_slow(a, len).page;
  return page;
}

// Goes through the write entries, so a store the write lookup refuses is dropped by the callers.
// The page is only located here; nothing is stored in it.
std::uint8_t* shadow_write_page(memory::GuestMemory& memory, std::uint32_t a, std::uint32_t len) {
  std::uint8_t* page = memory.fast_write_entry(a >> 12);
  if (page == nullptr) page = memory.write_page_slow(a, len).page;
  return page;
}

// The word number modulo 8: an address ending in 0x14 gives 5.
std::uint8_t mailbox_index(std::uint32_t a) {
  return static_cast<std::uint8_t>((a >> 2) & 7);
}

}  // namespace

std::uint8_t ShadowBus::read_u8(std::uint32_t a) {
  std::uint8_t* page = shadow_read_page(memory_, a, 1);
  if (page == nullptr) return 0;
  std::uint8_t* host = page + (a & 0xFFF);
  // Saves the hash lookup until the block's first RAM write.
  if (writes_.new_bytes.empty()) return *host;
  const auto it = writes_.new_bytes.find(host);
  return it != writes_.new_bytes.end() ? it->second : *host;
}

std::uint16_t ShadowBus::read_u16(std::uint32_t a) {
  // Two byte reads, so a halfword at page offset 0xFFF takes its high byte from the next page.
  const std::uint16_t low = read_u8(a);
  const std::uint16_t high = read_u8(a + 1);
  return static_cast<std::uint16_t>(low | high << 8);
}

std::uint32_t ShadowBus::read_u32(std::uint32_t a) {
  // The mailbox is considered only for a word that lies within one page and has no page mapped.
  // From offset 0xFFD on, the word is put together bytewise from two pages.
  if ((a & 0xFFF) <= 0xFFC && shadow_read_page(memory_, a, 4) == nullptr) {
    if (!memory::GuestMemory::is_mailbox_address(a)) return 0;
    const std::uint8_t index = mailbox_index(a);
    const auto it = writes_.new_mailbox.find(index);
    return it != writes_.new_mailbox.end() ? it->second : memory_.mailbox()[index];
  }
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < 4; ++i) value |= std::uint32_t{read_u8(a + i)} << (8 * i);
  return value;
}

void ShadowBus::write_u8(std::uint32_t a, std::uint8_t value) {
  std::uint8_t* page = shadow_write_page(memory_, a, 1);
  if (page == nullptr) return;
  std::uint8_t* host = page + (a & 0xFFF);
  // try_emplace keeps the first old value, while new_bytes keeps the latest. Writing 5 and then 7
  // over 1 leaves old 1, new 7 and both writes in the list.
  writes_.old_bytes.try_emplace(host, *host);
  writes_.new_bytes[host] = value;
  writes_.list.push_back(ShadowWrite::ram(host, value));
}

void ShadowBus::write_u16(std::uint32_t a, std::uint16_t value) {
  write_u8(a, static_cast<std::uint8_t>(value));
  write_u8(a + 1, static_cast<std::uint8_t>(value >> 8));
}

void ShadowBus::write_u32(std::uint32_t a, std::uint32_t value) {
  if ((a & 0xFFF) <= 0xFFC && shadow_write_page(memory_, a, 4) == nullptr) {
    if (!memory::GuestMemory::is_mailbox_address(a)) return;
    const std::uint8_t index = mailbox_index(a);
    writes_.old_mailbox.try_emplace(index, memory_.mailbox()[index]);
    writes_.new_mailbox[index] = value;
    // One list entry per byte, as for RAM, so a word write always adds four: 0x11223344 gives
    // lanes 0x44, 0x33, 0x22, 0x11.
    for (std::uint8_t lane = 0; lane < 4; ++lane) {
      writes_.list.push_back(
          ShadowWrite::mailbox(index, lane, static_cast<std::uint8_t>(value >> (8 * lane))));
    }
    return;
  }
  for (std::uint32_t i = 0; i < 4; ++i)
    write_u8(a + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace velmor::core::lockstep
