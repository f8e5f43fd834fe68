// The ir:rst commands and its sampler.
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/hid/input_sample.hpp"
#include "velmor-core/src/services/physical_write.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint16_t GET_HANDLES = 0x01;
constexpr std::uint16_t INITIALIZE = 0x02;
constexpr std::uint16_t SHUTDOWN = 0x03;
constexpr std::uint32_t ENTRIES = 8;
constexpr std::uint32_t ZL_ZR = 0xC000;
// Bits 12, 13 and 16 to 23 stay out of the pressed and released words; ZL/ZR (bits 14 and 15) and
// the directions from bit 24 up pass.
constexpr std::uint32_t EDGE_MASK = 0xFF00CFFF;
constexpr float STICK_SCALE = 156.0F;

log::Logger& rst_log() {
  static log::Logger& logger = log::logger("velmor_core::services::ir_rst");
  return logger;
}

std::uint32_t state_word(const input::ConsoleInput& input) {
  return direction_bits(input.cstick_x, input.cstick_y, 24) | (input.buttons & ZL_ZR);
}

}  // namespace

// The flags are set only once the page and both objects exist, so a failed allocation leaves the
// record as it was and a later call tries again.
std::optional<std::pair<std::uint32_t, std::uint32_t>> IrRst::ensure_objects(System& system) {
  IrRst& rst = system.service_states.ir_rst;
  if (rst.has_shared_memory && rst.has_event) {
    return std::pair{rst.shared_memory_object, rst.update_event};
  }
  memory::PhysicalMemory& physical = system.memory->physical();
  const auto page = physical.alloc(memory::MemoryRegion::Base, IR_RST_SHARED_MEMORY_SIZE);
  if (!page) {
    rst_log().error("ir:rst shared memory");
    return std::nullopt;
  }
  // Cleared before a handle to the block exists, so a title that looks before the first sample
  // finds zeros.
  physical.zero(page->phys, IR_RST_SHARED_MEMORY_SIZE);
  kernel::Kernel& k = *system.kernel;
  kernel::SharedMemory block;
  block.name = "IRRST";
  block.size = IR_RST_SHARED_MEMORY_SIZE;
  block.physical_address = page->phys;
  rst.shared_memory_object = k.insert_object(std::move(block));
  rst.update_event =
      k.insert_object(kernel::Event{"IRRST:Update", false, kernel::ResetType::OneShot});
  // The service's own references.
  k.objects.retain(rst.shared_memory_object);
  k.objects.retain(rst.update_event);
  rst.shared_memory_physical = page->phys;
  rst.has_shared_memory = true;
  rst.has_event = true;
  return std::pair{rst.shared_memory_object, rst.update_event};
}

bool IrRst::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  IrRst& rst = system.service_states.ir_rst;
  const std::uint16_t id = command_id(header);
  switch (id) {
    case GET_HANDLES: {
      const auto objects = ensure_objects(system);
      if (!objects) {
        buffer.reply_result(id, kernel::RESULT_OUT_OF_MEMORY);
        return true;
      }
      kernel::Kernel& k = *system.kernel;
      const std::uint32_t block = k.handles.insert(k, objects->first, "ir:rst shared memory");
      const std::uint32_t event = k.handles.insert(k, objects->second, "ir:rst update event");
      // The low half announces one plain word, the result, and three translated words: the
      // descriptor and the two handles.
      buffer.write(0, 0x00010043);
      buffer.write(1, 0);
      buffer.write(2, 0x4000000);  // two handles follow
      buffer.write(3, block);
      buffer.write(4, event);
      return true;
    }
    case INITIALIZE: {
      const std::uint32_t period_ms = buffer.read(1);
      // A title may initialize before it asks for the handles, so the objects are made here too.
      if (!ensure_objects(system)) {
        buffer.reply_result(id, kernel::RESULT_OUT_OF_MEMORY);
        return true;
      }
      rst.initialized = true;
      // Zero counts as 1 ms, which keeps the sampler's divisor above zero. Multiplying before
      // dividing keeps the fraction: 10 ms gives 2,681,118 ticks, not ten times 268,111.
      rst.sample_period = std::max<std::uint64_t>(period_ms, 1) * kernel::TICKS_PER_SECOND / 1000;
      rst.next_sample_tick = kernel::saturating_add(system.cpu.ticks, rst.sample_period);
      rst.index = 0;
      break;
    }
    // The objects and the service's references stay, so handles the title holds remain good and a
    // later INITIALIZE reuses the same block.
    case SHUTDOWN:
      rst.initialized = false;
      break;
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
      buffer.reply_words(id, {0, 0});
      return true;
    default:
      return false;
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
  return true;
}

void IrRst::update_shared_memory(System& system) {
  IrRst& rst = system.service_states.ir_rst;
  const std::uint64_t now = system.cpu.ticks;
  // The flags and the period can also come from a saved state, so a zero period is caught here
  // before the division below.
  if (!rst.initialized || !rst.has_shared_memory || !rst.has_event || now < rst.next_sample_tick ||
      rst.sample_period == 0) {
    return;
  }
  // Missed periods are skipped, not caught up.
  const std::uint64_t periods = (now - rst.next_sample_tick) / rst.sample_period + 1;
  // Steps by whole periods, so sampling stays on its original grid: with period P, a sample due at
  // P and taken at 10P + 5 gives periods = 10 and the next one at 11P.
  rst.next_sample_tick = kernel::saturating_add(rst.next_sample_tick, rst.sample_period * periods);

  const std::uint32_t i = rst.index;
  rst.index = (i + 1) % ENTRIES;
  const input::ConsoleInput& input = system.service_states.console_input;
  const std::uint32_t state = state_word(input);
  const std::uint32_t previous = rst.state;
  rst.state = state;
  // Entry 0 opens a new lap of the ring, so the header's two ticks are the times at which this lap
  // and the one before it began.
  if (i == 0) {
    rst.previous_tick = rst.tick;
    rst.tick = now;
  }

  // The entry goes in before the header names it.
  const std::uint32_t base = rst.shared_memory_physical;
  std::array<std::uint8_t, 16> entry{};
  base::store_le(entry.data(), state);
  // Going from 0x01008000 to 0x08004000 gives 0x08004000 as newly pressed here and 0x01008000 as
  // newly released below.
  base::store_le(entry.data() + 4, state & ~previous & EDGE_MASK);
  base::store_le(entry.data() + 8, previous & ~state & EDGE_MASK);
  // Clamping first bounds the result to -156..156, and the cast keeps the sign bits: -0.5 gives
  // -78, stored as 0xFFB2.
  base::store_le(entry.data() + 12,
                 std::bit_cast<std::uint16_t>(round_s16(clamp_unit(input.cstick_x) * STICK_SCALE)));
  base::store_le(entry.data() + 14,
                 std::bit_cast<std::uint16_t>(round_s16(clamp_unit(input.cstick_y) * STICK_SCALE)));
  write_physical(system, base + 0x18 + i * 0x10, entry);
  write_physical_le(system, base + 0x00, rst.tick);
  write_physical_le(system, base + 0x08, rst.previous_tick);
  write_physical_le(system, base + 0x10, i);
  // Signalled after the writes, so a title woken by the event finds the new entry and the header
  // that names it.
  system.kernel->signal_event(rst.update_event);
}

}  // namespace velmor::core::services
