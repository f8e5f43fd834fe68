// The ldr:ro port: registering the static module, loading modules (in place, through a copy
// into pages of their own, or through a mirror) and unloading them.
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"

#include <algorithm>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cro/cro_format_format.hpp"
#include "velmor-core/src/cro/cro_loader.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {
namespace {

// Dispatches each command by its id; the handlers read their arguments from the command buffer,
// work through CroLoader and write the reply into the same buffer. A load first places the module,
// then links it at that address, then settles the copy, in that order. LdrRo::copies, keyed by
// mapping address, carries a copy's pages from the load to the unload. The title's buffer is
// brought up to date after a load and again at the unload.
constexpr kernel::ResultCode RESULT_LDR_FAILED{0xD9012402};
constexpr std::uint32_t CODE_PERMISSIONS = 7;
constexpr std::uint64_t COPY_PIECE = 0x100000;  // guest sizes are copied through a bounded buffer

// The logger is looked up on the first call and the reference kept for later ones.
log::Logger& ldr_log() {
  static auto& log = log::logger("velmor_core::services::ldr_ro");
  return log;
}

// Rounds up: 0 stays 0 and a single byte takes a full page.
std::uint64_t whole_pages(std::uint64_t bytes) {
  return (bytes + memory::PAGE_SIZE - 1) / memory::PAGE_SIZE * memory::PAGE_SIZE;
}

// Guest-to-guest or guest-to-physical copies of a guest-chosen size, a piece at a time.
template <class Write>
void copy_out(memory::GuestMemory& memory, std::uint32_t from, std::uint64_t size, Write&& write) {
  std::vector<std::uint8_t> piece;
  // The step is the size of the piece just copied, which the loop condition keeps above zero. A
  // size of 0x280000 goes in pieces of 0x100000, 0x100000 and 0x80000.
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    piece.resize(static_cast<std::size_t>(std::min(COPY_PIECE, size - done)));
    memory.read_bytes(static_cast<std::uint32_t>(from + done), piece);
    write(static_cast<std::uint32_t>(done), base::Bytes(piece));
  }
}

void copy_guest(memory::GuestMemory& memory, std::uint32_t from, std::uint32_t to,
                std::uint64_t size) {
  copy_out(memory, from, size,
           [&](std::uint32_t at, base::Bytes bytes) { memory.write_bytes(to + at, bytes); });
}

// Gives pages back by clearing their owner entries. phys must lie at or above FCRAM_BASE, or the
// page number wraps; bytes is taken in whole pages, and a part page at the end is not freed.
void free_pages(memory::GuestMemory& memory, std::uint32_t phys, std::uint64_t bytes) {
  const auto ownership = memory.physical().ownership();
  const std::uint64_t first = (phys - memory::FCRAM_BASE) / memory::PAGE_SIZE;
  // Bounded by the table, so a range running past its end clears no entry outside it.
  const std::uint64_t end =
      std::min<std::uint64_t>(first + bytes / memory::PAGE_SIZE, ownership.size());
  for (std::uint64_t page = first; page < end; ++page) ownership[page] = 0;
}

// Answers the address the module can be used at, which is the buffer itself when the mirror fails;
// callers must go on with the result and not with mapping.
std::uint32_t mirror_or_buffer(memory::GuestMemory& memory, std::uint32_t buffer,
                               std::uint32_t mapping, std::uint32_t size) {
  if (memory.mirror(mapping, buffer, size)) return mapping;
  ldr_log().warn("ldr:ro: could not mirror 0x{:08X} at 0x{:08X}, using the buffer", buffer,
                 mapping);
  return buffer;
}

// Places the module for a load: answers its load address.
std::uint32_t place_module(LdrRo& state, memory::GuestMemory& memory, std::uint32_t buffer,
                           std::uint32_t mapping, std::uint32_t size) {
  // No entry in copies is made here, so settle_copy and the unload find nothing to copy back or
  // free.
  if (mapping == 0 || mapping == buffer) return buffer;
  // In 64 bits: a size near 4 GiB would wrap to no pages at all.
  const std::uint64_t mapped = whole_pages(size);
  // Stays empty both when the rounded size does not fit 32 bits and when the allocation fails;
  // both fall back to the mirror.
  std::optional<memory::Allocation> pages;
  if (mapped <= 0xFFFFFFFF)
    pages = memory.physical().alloc(memory::MemoryRegion::Application, size);
  if (!pages) {
    ldr_log().warn("ldr:ro: no memory for a 0x{:X}-byte module, running it from its buffer", size);
    return mirror_or_buffer(memory, buffer, mapping, size);
  }
  // Written to the physical pages directly, because the mapping address does not lead to them
  // until the map call below.
  copy_out(memory, buffer, size, [&](std::uint32_t at, base::Bytes bytes) {
    memory.physical().write(pages->phys + at, bytes);
  });
  memory.map(mapping, pages->phys, static_cast<std::uint32_t>(mapped), CODE_PERMISSIONS,
             memory::MemoryKind::Code);
  state.copies.insert_or_assign(
      mapping, ModuleCopy{pages->phys, static_cast<std::uint32_t>(mapped), buffer, size});
  return mapping;
}

// After a successful load: the title's buffer gets the linked image, and a fixed size gives
// back the pages behind it.
void settle_copy(LdrRo& state, memory::GuestMemory& memory, std::uint32_t address,
                 std::uint32_t size, std::uint32_t fixed) {
  // A module run from its buffer or through a mirror has no copy, and the title already sees the
  // linked image.
  const auto it = state.copies.find(address);
  if (it == state.copies.end()) return;
  ModuleCopy& copy = it->second;
  // Copies the full size, so it has to come before the tail is unmapped below.
  copy_guest(memory, address, copy.buffer, size);
  copy.size = fixed != 0 ? fixed : size;
  const std::uint64_t kept = whole_pages(copy.size);
  // With 4 KiB pages, a copy mapped at 0x5000 bytes and fixed to 0x2800 keeps 0x3000 and gives
  // back 0x2000. If the fixed size still needs every page, nothing changes.
  if (kept >= copy.mapped_size) return;
  // The whole range is unmapped and its front mapped again on the same physical pages, so the kept
  // bytes survive.
  memory.unmap(address, copy.mapped_size);
  memory.map(address, copy.phys, static_cast<std::uint32_t>(kept), CODE_PERMISSIONS,
             memory::MemoryKind::Code);
  // Needs the old mapped_size to know how much to free, so the field is updated only afterwards.
  free_pages(memory, static_cast<std::uint32_t>(copy.phys + kept), copy.mapped_size - kept);
  copy.mapped_size = static_cast<std::uint32_t>(kept);
}

void initialize(System& system, CommandBuffer buffer) {
  memory::GuestMemory& memory = *system.memory;
  const std::uint32_t source = buffer.read(1);
  const std::uint32_t size = buffer.read(2);
  const std::uint32_t mapping = buffer.read(3);
  // Unlike a load, this takes no pages of its own: the module is mirrored or used where it is.
  const std::uint32_t address =
      mapping != 0 && mapping != source ? mirror_or_buffer(memory, source, mapping, size) : source;
  const auto result =
      cro::CroLoader::init_static_module(system.service_states.ldr_ro, memory, address, size);
  if (!result) ldr_log().error("ldr:ro Initialize failed: {}", result.error());
  buffer.reply_result(1, result ? kernel::RESULT_SUCCESS : RESULT_LDR_FAILED);
}

void load_cro(System& system, CommandBuffer buffer, std::uint16_t id) {
  memory::GuestMemory& memory = *system.memory;
  LdrRo& state = system.service_states.ldr_ro;
  const std::uint32_t source = buffer.read(1);
  const std::uint32_t mapping = buffer.read(2);
  const std::uint32_t size = buffer.read(3);
  const cro::LinkRequest request_template{.size = size,
                                          .data_address = buffer.read(4),
                                          .data_size = buffer.read(6),
                                          .bss_address = buffer.read(7),
                                          .bss_size = buffer.read(8),
                                          .auto_link = (buffer.read(9) & 0xFF) != 0,
                                          .fix_level = buffer.read(10)};
  ldr_log().debug(
      "ldr:ro LoadCRO: buffer 0x{:08X} -> 0x{:08X}, 0x{:X} bytes, data 0x{:08X}+0x{:X}, bss "
      "0x{:08X}+0x{:X}, auto link {}",
      source, mapping, size, request_template.data_address, request_template.data_size,
      request_template.bss_address, request_template.bss_size, request_template.auto_link);
  cro::LinkRequest request = request_template;
  // Linking works on the image at its final address, so the module has to be in place before link
  // is called.
  request.base = place_module(state, memory, source, mapping, size);
  const auto fixed = cro::CroLoader::link(state, memory, request);
  if (!fixed) {
    // Only the log tells the two failures apart; the title gets the same result code for both.
    if (fixed.error() == cro::CroError::NotACro) {
      ldr_log().error("ldr:ro: the buffer at 0x{:08X} is not a CRO", source);
    } else {
      ldr_log().error("ldr:ro LoadCRO failed: {}", fixed.error());
    }
    buffer.reply_result(id, RESULT_LDR_FAILED);
    return;
  }
  // Must follow the link, since it copies the linked image back and needs the fixed size.
  settle_copy(state, memory, request.base, size, *fixed);
  // Modules are kept in load order, so the last entry is the one just linked.
  if (!state.modules.empty() && system.code_source) {
    system.code_source->find_changed_functions(state.modules.back().name, state.modules.back().base,
                                               memory);
  }
  // Answers the fixed size under the id that came in, as both 4 and 9 lead here.
  buffer.reply_words(id, {*fixed});
}

void unload_cro(System& system, CommandBuffer buffer) {
  memory::GuestMemory& memory = *system.memory;
  LdrRo& state = system.service_states.ldr_ro;
  const std::uint32_t address = buffer.read(1);
  // Looked up before CroLoader::unload, because the record's name is needed and the list may
  // change there.
  const auto record = std::ranges::find(state.modules, address, &cro::LoadedCro::base);
  if (record != state.modules.end() && system.code_source) {
    system.code_source->find_changed_functions(record->name, 0, memory);
  }
  cro::CroLoader::unload(state, memory, address);
  if (const auto it = state.copies.find(address); it != state.copies.end()) {
    // A copy by value: erasing the entry would leave a reference to it dangling.
    const ModuleCopy copy = it->second;
    state.copies.erase(it);
    // Runs while the address is still mapped, and after CroLoader::unload, so the buffer gets the
    // image as the unload left it. The smaller size keeps the read inside the mapping.
    copy_guest(memory, address, copy.buffer, std::min(copy.size, copy.mapped_size));
    memory.unmap(address, copy.mapped_size);
    // The pages are freed only once the mapping no longer leads to them.
    free_pages(memory, copy.phys, copy.mapped_size);
  }
  buffer.reply_result(5, kernel::RESULT_SUCCESS);
}

}  // namespace

bool LdrRo::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case 1:
      initialize(system, buffer);
      return true;
    case 4:
    case 9:
      load_cro(system, buffer, id);
      return true;
    case 5:
      unload_cro(system, buffer);
      return true;
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
      // These commands are acknowledged with success and change nothing in the service's state.
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    default:
      // No reply has been written at this point; the caller has to deal with the unknown id.
      return false;
  }
}

}  // namespace velmor::core::services
