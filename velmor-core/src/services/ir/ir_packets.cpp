// The extra-stick device's side of the link: its answers to the title's requests, its input
// reports, and the framing of every packet into the title's receive ring.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/services/hid/input_sample.hpp"
#include "velmor-core/src/services/ir/ir_log.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"
#include "velmor-core/src/services/physical_write.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// First byte of a framed packet, ahead of the network id and the length.
constexpr std::uint8_t PACKET_MAGIC = 0xA5;
// Layout of the title's block: three u32 ring counters from 0x10, then from 0x20 one 8-byte slot
// per packet, holding its offset and length as u32. The data ring starts right behind the last
// slot, at 0x20 + capacity * 8.
constexpr std::uint64_t BUFFER_INFO = 0x10;
constexpr std::uint64_t PACKET_INFO = 0x20;
// Offset of the byte that deliver_packet copies into the packet header. Initialisation zeroes it
// with the rest of the first 32 bytes, so packets carry id 0 until something else is stored there.
constexpr std::uint64_t NETWORK_ID = 0x0D;
constexpr std::uint32_t ZL = 0x4000;
constexpr std::uint32_t ZR = 0x8000;

// Four identical rows, each with two f32 0.625 in the middle.
constexpr std::array<std::uint8_t, 16> CALIBRATION_ROW = {
    0x00, 0x00, 0x08, 0x80, 0x00, 0x00, 0x20, 0x3F, 0x00, 0x00, 0x20, 0x3F, 0xFF, 0xFF, 0xFF, 0x53};
constexpr std::uint32_t CALIBRATION_SIZE = 0x40;

// The physical address of [offset, offset + n) of the title's block; none when the block is
// unknown or shorter. In 64 bits, so no offset the guest sizes can wrap past the check.
std::optional<std::uint32_t> block_span(System& system, std::uint64_t offset, std::uint64_t n) {
  const IrUser& ir = system.service_states.ir_user;
  if (!ir.has_shared_memory) return std::nullopt;
  const auto* block = system.kernel->objects.as<kernel::SharedMemory>(ir.shared_memory_object);
  // The service keeps whatever object the title's handle named, so whether it is shared memory is
  // settled here, on each access.
  if (block == nullptr || offset + n > block->size) return std::nullopt;
  const std::uint64_t phys = block->physical_address + offset;
  // The sum may equal 2^32, because the last byte then sits at 0xFFFFFFFF; anything beyond would
  // be cut off by the cast below.
  if (phys + n > 0x1'0000'0000ULL) return std::nullopt;
  return static_cast<std::uint32_t>(phys);
}

// Maps -1..1 to a 12-bit value around 2048: 0 gives 0x800, 1 gives 4044.8 and rounds to 0xFCD, -1
// gives 51.2 and rounds to 0x033. input_report packs the results as 12 bits, so they must not
// exceed 4095.
std::uint16_t stick_value(float v) {
  const float scaled = std::round(clamp_unit(v) * 1996.8F + 2048.0F);
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0F, 4095.0F));
}

// Builds magic, network id, length, payload and checksum. A length below 64 takes one byte, so 53
// is 0x35; a longer one takes two, with 0x40 as the marker and 14 bits of length, high part first,
// so 64 becomes 0x40 0x40. A payload must therefore stay below 16384 bytes.
std::vector<std::uint8_t> frame_packet(std::uint8_t network_id,
                                       std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet{PACKET_MAGIC, network_id};
  const std::size_t length = payload.size();
  if (length < 64) {
    packet.push_back(static_cast<std::uint8_t>(length));
  } else {
    packet.push_back(static_cast<std::uint8_t>(0x40 | ((length >> 8) & 0x3F)));
    packet.push_back(static_cast<std::uint8_t>(length & 0xFF));
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  // The checksum covers everything before it, header included, so it has to be computed last.
  packet.push_back(crc8(packet));
  return packet;
}

void warn_full() {
  ir_log().warn("ir:USER: the receive buffer is full, a packet from the Circle Pad Pro is lost");
}

}  // namespace

namespace ir_block {

std::optional<std::uint32_t> read_u32(System& system, std::uint64_t offset) {
  const auto phys = block_span(system, offset, 4);
  if (!phys) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  if (!system.memory->physical().read(*phys, bytes)) return std::nullopt;
  return base::load_le<std::uint32_t>(bytes.data());
}

// A byte outside the block reads as 0, unlike read_u32, which lets its caller tell the two apart.
std::uint8_t read_u8(System& system, std::uint64_t offset) {
  const auto phys = block_span(system, offset, 1);
  if (!phys) return 0;
  std::array<std::uint8_t, 1> byte{};
  (void)system.memory->physical().read(*phys, byte);
  return byte[0];
}

// All or nothing: a range that runs past the block writes none of its bytes. The callers ignore
// the result, so without a block the service still runs on its own state and merely leaves nothing
// for the title to see.
bool write(System& system, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const auto phys = block_span(system, offset, bytes.size());
  return phys && write_physical(system, *phys, bytes);
}

bool write_u8(System& system, std::uint64_t offset, std::uint8_t value) {
  return write(system, offset, std::array<std::uint8_t, 1>{value});
}

}  // namespace ir_block

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The shift is done as int and the cast drops bit 8. For the single byte 0x01, seven shifts
      // give 0x80 and the eighth gives 0x100 ^ 0x07, cut to 0x07.
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

// Packs both 12-bit stick values into three bytes, low bits first: x = 0xFCD and y = 0x033 become
// CD 3F 03.
std::array<std::uint8_t, 6> input_report(float stick_x, float stick_y, std::uint32_t buttons) {
  const std::uint16_t x = stick_value(stick_x);
  const std::uint16_t y = stick_value(stick_y);
  // A button's bit is set while it is up and cleared while it is held: 0xFF with neither, 0xDF
  // with ZL, 0xBF with ZR.
  std::uint8_t held = 0x80 | 0x1F;
  if ((buttons & ZR) == 0) held |= 0x40;
  if ((buttons & ZL) == 0) held |= 0x20;
  return {0x10,
          static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>((x >> 8) | ((y & 0xF) << 4)),
          static_cast<std::uint8_t>(y >> 4),
          held,
          0};
}

// Copies the service's own counters into the block; they are not read back from there. The 16
// bytes go out as one write, with the last four zero.
void IrUser::write_buffer_info(System& system) {
  const IrUser& ir = system.service_states.ir_user;
  if (!ir.buffers_configured) return;
  std::array<std::uint8_t, 16> info{};
  base::store_le(info.data(), ir.begin_index);
  base::store_le(info.data() + 4, ir.end_index);
  base::store_le(info.data() + 8, ir.packet_count);
  ir_block::write(system, BUFFER_INFO, info);
}

// Frames the payload, puts it right behind the newest packet in the data ring and describes it in
// slot end_index. Where the ring is used comes from the slots in the title's block, while the
// counters come from the service's state. A packet that does not fit is dropped and changes
// neither.
void IrUser::deliver_packet(System& system, std::span<const std::uint8_t> payload) {
  IrUser& ir = system.service_states.ir_user;
  if (!ir.buffers_configured) return;
  const std::vector<std::uint8_t> packet =
      frame_packet(ir_block::read_u8(system, NETWORK_ID), payload);
  const std::uint64_t k = packet.size();
  // A capacity of 0 also ends here, so the remainders by capacity below cannot divide by zero.
  if (ir.packet_count >= ir.packet_capacity) {
    warn_full();
    return;
  }
  // All in 64 bits: the guest sizes the capacity and the ring.
  const std::uint64_t capacity = ir.packet_capacity;
  const std::uint64_t table = capacity * 8;
  // The bytes left for data once the slots are taken off: a receive size of 48 with 4 slots leaves
  // 16.
  const std::uint64_t d = ir.receive_size > table ? ir.receive_size - table : 0;
  // Keeps the remainders below defined when there is no room for data; the packet is then dropped
  // by the later size check.
  const std::uint64_t m = std::max<std::uint64_t>(d, 1);
  std::uint64_t g = 0;
  if (ir.packet_count > 0) {
    const std::uint64_t newest = (ir.end_index + capacity - 1) % capacity;
    const std::uint64_t newest_offset =
        ir_block::read_u32(system, PACKET_INFO + newest * 8).value_or(0);
    const std::uint64_t newest_length =
        ir_block::read_u32(system, PACKET_INFO + newest * 8 + 4).value_or(0);
    const std::uint64_t oldest_offset =
        ir_block::read_u32(system, PACKET_INFO + std::uint64_t{ir.begin_index} * 8).value_or(0);
    g = (newest_offset + newest_length) % m;
    // Free bytes from g round to the oldest packet. With d = 16, the newest packet at 10 with
    // length 5 and the oldest at 10, g is 15 and free is (16 + 10 - 15) % 16 = 11. When g meets
    // the oldest offset the result is 0, which means full, since an empty ring skips this branch
    // and starts over at 0.
    const std::uint64_t free = (d + oldest_offset - g) % m;
    if (free < k) {
      warn_full();
      return;
    }
  }
  // Needed for an empty ring, whose free space was not measured above. It also ensures that d is
  // not 0 in the copy loop.
  if (d < k) return;

  const std::uint64_t data = PACKET_INFO + table;
  // Byte by byte, because the packet may wrap past the ring's end. Each byte is checked against
  // the block separately, so those beyond it are skipped while the slot and counters are still
  // updated.
  for (std::uint64_t i = 0; i < k; ++i) {
    ir_block::write_u8(system, data + (g + i) % d, packet[i]);
  }
  std::array<std::uint8_t, 8> info{};
  base::store_le(info.data(), static_cast<std::uint32_t>(g));
  base::store_le(info.data() + 4, static_cast<std::uint32_t>(k));
  ir_block::write(system, PACKET_INFO + std::uint64_t{ir.end_index} * 8, info);

  // Data and slot are in place before the counters show the packet, and the event comes last, so a
  // title woken by it finds the packet complete.
  ir.end_index = static_cast<std::uint32_t>((ir.end_index + 1) % capacity);
  ++ir.packet_count;
  write_buffer_info(system);
  signal_receive_event(system);
}

// Acts on the first byte of the request: 0x01 sets the report period, 0x02 asks for calibration
// data. Other requests, and those too short for their kind, are logged and get no answer.
void IrUser::handle_device_request(System& system, std::span<const std::uint8_t> bytes) {
  IrUser& ir = system.service_states.ir_user;
  if (bytes.size() >= 2 && bytes[0] == 0x01) {
    const std::uint32_t period_ms = bytes[1];
    ir_log().debug("ir:USER: the Circle Pad Pro reports every {} ms", period_ms);
    // A period of 0 stops the reports.
    ir.reporting = period_ms != 0;
    // Multiplying before dividing keeps the precision; 8 ms becomes 2,144,894 ticks.
    ir.report_period = std::uint64_t{period_ms} * kernel::TICKS_PER_SECOND / 1000;
    ir.next_report_tick = kernel::saturating_add(system.cpu.ticks, ir.report_period);
    return;
  }
  if (bytes.size() >= 6 && bytes[0] == 0x02) {
    const std::uint32_t offset = base::load_le<std::uint16_t>(bytes.data() + 2);
    const std::uint32_t size = base::load_le<std::uint16_t>(bytes.data() + 4);
    ir_log().debug("ir:USER: the Circle Pad Pro's calibration, 0x{:X} bytes at 0x{:X}", size,
                   offset);
    // Offset and size are rounded down to whole 16-byte rows: 0x14 and 0x34 become 0x10 and 0x30
    // and are answered, while 0x20 and 0x30 end at 0x50 and are refused. Both come from 16-bit
    // fields, so their sum cannot overflow.
    const std::uint32_t o = offset & ~0xFU;
    const std::uint32_t n = size & ~0xFU;
    if (o + n > CALIBRATION_SIZE) {
      ir_log().warn("ir:USER: the Circle Pad Pro's calibration has nothing at 0x{:X}+0x{:X}",
                    offset, size);
      return;
    }
    std::vector<std::uint8_t> reply{0x11};
    // The reply repeats the offset and size as they were asked for, not as rounded.
    reply.insert(reply.end(), bytes.begin() + 2, bytes.begin() + 6);
    for (std::uint32_t i = o; i < o + n; ++i) reply.push_back(CALIBRATION_ROW[i % 16]);
    deliver_packet(system, reply);
    return;
  }
  ir_log().warn("ir:USER: the Circle Pad Pro does not know the request [{:02X}]",
                fmt::join(bytes, ", "));
}

void IrUser::tick(System& system) {
  IrUser& ir = system.service_states.ir_user;
  const std::uint64_t now = system.cpu.ticks;
  // The period test protects the division below.
  if (!ir.connected || !ir.reporting || ir.report_period == 0 || now < ir.next_report_tick) return;
  // Missed periods are skipped, not caught up.
  const std::uint64_t periods = (now - ir.next_report_tick) / ir.report_period + 1;
  ir.next_report_tick = kernel::saturating_add(ir.next_report_tick, ir.report_period * periods);
  const input::ConsoleInput& input = system.service_states.console_input;
  deliver_packet(system, input_report(input.cstick_x, input.cstick_y, input.buttons));
}

}  // namespace velmor::core::services
