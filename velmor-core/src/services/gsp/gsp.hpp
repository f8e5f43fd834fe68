// The GPU service behind "gsp::Gpu": its state in the System, the requests, and the three
// operations on the block it shares with the title (the interrupt relay queue, the GX command
// queue and the framebuffer info of both screens).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::uint32_t GSP_BLOCK_SIZE = 0x1000;

// Interrupt ids as the title sees them in the relay queue.
inline constexpr std::uint8_t GSP_PSC0 = 0;  // first memory fill done
inline constexpr std::uint8_t GSP_PSC1 = 1;  // second memory fill done
inline constexpr std::uint8_t GSP_PDC0 = 2;  // frame end, top screen
inline constexpr std::uint8_t GSP_PDC1 = 3;  // frame end, bottom screen
inline constexpr std::uint8_t GSP_PPF = 4;   // display transfer or texture copy done
inline constexpr std::uint8_t GSP_P3D = 5;   // command list done
inline constexpr std::uint8_t GSP_DMA = 6;   // DMA copy done

// Block layout, from the start of the block with relay slot 0.
inline constexpr std::uint32_t GSP_RELAY_QUEUE = 0x000;
inline constexpr std::uint32_t GSP_RELAY_RING = 0x0C;
inline constexpr std::uint32_t GSP_RELAY_ENTRIES = 52;
inline constexpr std::uint32_t GSP_FRAMEBUFFER_INFO = 0x200;
inline constexpr std::uint32_t GSP_FRAMEBUFFER_SCREEN = 0x40;
inline constexpr std::uint32_t GSP_FRAMEBUFFER_ENTRY = 0x1C;
inline constexpr std::uint32_t GSP_GX_QUEUE = 0x800;
inline constexpr std::uint32_t GSP_GX_SLOTS = 15;
inline constexpr std::uint32_t GSP_GX_SLOT_BYTES = 0x20;

// What TriggerCmdReqQueue saw of one screen's framebuffer info in the current frame.
struct GspScreenSeen {
  std::uint32_t seen = 0;
  std::uint32_t index = 0;
  std::uint32_t left = 0;
};

// A record of the service's reserved list: a kind byte and seven words. Nothing fills it; a
// save state carries it as read.
struct GspReservedRecord {
  std::uint8_t kind = 0;
  std::array<std::uint32_t, 7> words{};
  friend bool operator==(const GspReservedRecord&, const GspReservedRecord&) = default;
};

// A command list handed to the GPU: when and in which frame, for the list latency figures.
struct ListSubmission {
  std::uint64_t tick = 0;
  std::uint64_t frame = 0;
};

// The most submissions kept while their lists are outstanding; a title cannot queue more
// lists than the GPU thread's queue holds, so older records only go when lists are lost.
inline constexpr std::size_t GSP_SUBMISSIONS_KEPT = 8192;

struct Gsp {
  std::optional<std::uint32_t> shared_memory_handle;  // made by the first registration
  std::optional<std::uint32_t> relay_event_handle;    // the handle the registration passed
  std::optional<std::uint32_t> relay_event;           // object index; the service holds one count
  std::array<GspScreenSeen, 2> screen_seen{};
  std::uint32_t shared_memory_address = 0;  // where the title mapped the block, 0 while unmapped
  std::uint32_t thread_slot = 0;            // nothing hands out another slot
  bool gx_deferred = false;                 // GX commands wait for the frame end
  bool right_acquired = false;              // between the acquire-right and release-right calls
  std::vector<GspReservedRecord> reserved_records;

  std::deque<ListSubmission> list_submissions;  // oldest first
  std::uint64_t list_latency_ticks = 0;         // summed over finished lists
  std::uint64_t lists_finished = 0;
  std::uint64_t late_lists = 0;  // finished in a later frame than they were submitted in

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // WriteHWRegs and WriteHWRegsWithMask: one register-write job per word.
  static void write_hw_regs(System& system, std::uint32_t offset, std::uint32_t size,
                            std::uint32_t data_address, bool masked, std::uint32_t mask_address);

  // Posts an interrupt id to the relay queue and signals the relay event; nothing while the
  // block is unmapped.
  static void signal_interrupt(System& system, std::uint8_t id);
  // Runs every pending command of the GX queue.
  static void run_gx_commands(System& system);
  // Applies the framebuffers the title published for both screens.
  static void read_framebuffer_info(System& system);

  // An interrupt a GPU job left: a finished command list first closes its submission record.
  static void raise_gpu_interrupt(System& system, std::uint8_t id);
};

// The physical address the GPU works on for an address as the title sees it: guest VRAM, the
// linear heap from its base, anything else unchanged.
[[nodiscard]] constexpr std::uint32_t gsp_to_physical(std::uint32_t address,
                                                      std::uint32_t linear_base) {
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t VRAM_SIZE = 0x600000;
  if (address >= GUEST_VRAM && address < GUEST_VRAM + VRAM_SIZE) return address - 0x07000000;
  const std::uint64_t size = linear_base == 0x30000000 ? 0x10000000 : 0x08000000;
  if (address >= linear_base && address < std::uint64_t{linear_base} + size) {
    return address - linear_base + 0x20000000;
  }
  return address;
}

}  // namespace velmor::core::services
