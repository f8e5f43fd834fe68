// The "ir:rst" service: the C-stick and ZL/ZR as a sampled ring in a 4 KiB block, written by
// the run loop's periodic device work at the period the title chose.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::uint32_t IR_RST_SHARED_MEMORY_SIZE = 0x1000;

struct IrRst {
  bool initialized = false;
  std::uint64_t sample_period = 0;  // ticks
  bool has_event = false;
  std::uint32_t update_event = 0;
  std::uint64_t next_sample_tick = 0;
  std::uint64_t tick = 0;
  std::uint64_t previous_tick = 0;
  bool has_shared_memory = false;
  std::uint32_t shared_memory_object = 0;
  std::uint32_t shared_memory_physical = 0;
  std::uint32_t index = 0;  // the entry the next sample goes to
  std::uint32_t state = 0;  // the previous sample's state word

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // The periodic device work: one sample when one is due.
  static void update_shared_memory(System& system);
  // The block's and the event's object indices, made on first need; none (nothing made)
  // when BASE has no free page.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> ensure_objects(System& system);
};

}  // namespace velmor::core::services
