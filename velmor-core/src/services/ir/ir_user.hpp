// The "ir:USER" service playing the extra-stick device on the infrared link: the connection,
// the device's answers to the title's requests, and its input reports, delivered as framed
// packets into a receive ring inside the title's shared block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::uint32_t IR_RESULT_NOT_CONNECTED = 0xC8A10C0D;

struct IrUser {
  bool reporting = false;
  std::uint64_t report_period = 0;  // ticks
  // The title's block; the service holds a reference on it while it keeps the index.
  bool has_shared_memory = false;
  std::uint32_t shared_memory_object = 0;
  bool events_made = false;
  std::uint32_t receive_event = 0;
  std::uint32_t send_event = 0;
  std::uint32_t connection_event = 0;
  bool buffers_configured = false;
  std::uint32_t receive_size = 0;  // bytes of the ring, info table included
  std::uint32_t packet_capacity = 0;
  std::uint32_t begin_index = 0;
  std::uint32_t end_index = 0;
  std::uint32_t packet_count = 0;
  std::uint64_t next_report_tick = 0;
  bool connected = false;

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // The periodic device work: one input report when one is due.
  static void tick(System& system);
  static void handle_device_request(System& system, std::span<const std::uint8_t> bytes);
  static void deliver_packet(System& system, std::span<const std::uint8_t> payload);
  static void write_buffer_info(System& system);
  static void signal_send_event(System& system);
  static void signal_receive_event(System& system);
  static void signal_connection_event(System& system);
  // The three events, made together on first need.
  static void ensure_events(System& system);
  // Drops the service's reference on the title's block and forgets it.
  static void forget_block(System& system);
};

// The device's input report from the frame's C-stick and ZL/ZR.
[[nodiscard]] std::array<std::uint8_t, 6> input_report(float stick_x, float stick_y,
                                                       std::uint32_t buttons);
// CRC-8 with polynomial 0x07, initial 0, no reflection, no final XOR.
[[nodiscard]] std::uint8_t crc8(std::span<const std::uint8_t> bytes);

// Reads and writes of the title's block, each done only when the block holds all of it.
namespace ir_block {
[[nodiscard]] std::optional<std::uint32_t> read_u32(System& system, std::uint64_t offset);
[[nodiscard]] std::uint8_t read_u8(System& system, std::uint64_t offset);
bool write(System& system, std::uint64_t offset, std::span<const std::uint8_t> bytes);
bool write_u8(System& system, std::uint64_t offset, std::uint8_t value);
}  // namespace ir_block

}  // namespace velmor::core::services
