// Block copies between guest memory and host buffers, page by page, and single-word patches.
#include <cstring>
#include <string>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {

// Splits guest ranges at page edges, because neighbouring guest pages can lie anywhere in host
// memory, and looks up each page on its own. The block copies use the backing tables without
// settling, so a caller that needs GPU coherence settles first; read_cstring settles through
// read_page_slow when the fast entry is null. Guest addresses wrap at 32 bits.
void GuestMemory::read_bytes(std::uint32_t addr, base::MutableBytes out) const {
  std::uint32_t a = addr;
  std::size_t done = 0;
  while (done < out.size()) {
    // For 0x20 bytes at offset 0xFF0 the chunks are 0x10 and 0x10.
    const std::size_t chunk = std::min<std::size_t>(PAGE_SIZE - (a & 0xFFF), out.size() - done);
    if (const HostPage p = load_entry(backing_read_, a >> 12)) {
      std::memcpy(out.data() + done, p + (a & 0xFFF), chunk);
    } else {
      note_unmapped(a);
      std::memset(out.data() + done, 0, chunk);
    }
    a += static_cast<std::uint32_t>(chunk);
    done += chunk;
  }
}

void GuestMemory::write_bytes(std::uint32_t addr, base::Bytes data) {
  std::uint32_t a = addr;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(PAGE_SIZE - (a & 0xFFF), data.size() - done);
    if (const HostPage p = load_entry(backing_write_, a >> 12)) {
      std::memcpy(p + (a & 0xFFF), data.data() + done, chunk);
    } else {
      // The position still advances, so later mapped pages receive their own bytes.
      note_unmapped(a);
    }
    a += static_cast<std::uint32_t>(chunk);
    done += chunk;
  }
}

std::string GuestMemory::read_cstring(std::uint32_t addr, std::size_t max) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < max; ++i) {
    const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
    HostPage p = load_entry(fast_read_, a >> 12);
    if (p == nullptr) p = read_page_slow(a, 1).page;
    if (p == nullptr) {
      note_unmapped(a);
      break;
    }
    const std::uint8_t c = p[a & 0xFFF];
    if (c == 0) break;
    bytes.push_back(c);
  }
  return base::utf8_lossy(bytes);
}

bool GuestMemory::patch_u32(std::uint32_t addr, std::uint32_t value) {
  if ((addr & 0xFFF) <= 0xFFC) {
    const HostPage p = load_entry(backing_read_, addr >> 12);
    if (p == nullptr) return false;
    base::store_le(p + (addr & 0xFFF), value);
    return true;
  }
  // A word across two pages goes low byte first: 0x11223344 at offset 0xFFE puts 0x44 and 0x33 on
  // the first page. If the second is unmapped, those two stay written and the answer is false.
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t a = addr + i;
    const HostPage p = load_entry(backing_read_, a >> 12);
    if (p == nullptr) return false;
    p[a & 0xFFF] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return true;
}

}  // namespace velmor::memory
