// The Gpu's state around display transfers: the screen options the front end sets, the flags
// the screen passes raise during a frame, the marks of the last top-screen frame, and the
// buffers the memory engines reuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::gpu {

// The live flags (GpuLiveState) that hold the four screen options.
inline constexpr std::size_t FLAG_BOTTOM_TRANSFERS_OFF = 0;
inline constexpr std::size_t FLAG_BOTTOM_TRANSFERS_NEEDED = 1;
inline constexpr std::size_t FLAG_BOTTOM_HOLD_SINGLE = 2;
inline constexpr std::size_t FLAG_BOTTOM_HOLD_IGNORED = 14;

// Copied from the live block at every command list and display transfer.
struct ScreenOptions {
  bool bottom_transfers_off = false;     // drop plain bottom-screen transfers...
  bool bottom_transfers_needed = false;  // ...unless this is on
  bool bottom_hold_single = false;       // only the fourth hold flag holds the bottom screen
  bool bottom_hold_ignored = false;      // holds never drop a transfer

  friend bool operator==(const ScreenOptions&, const ScreenOptions&) = default;
};

// Per-frame flags the screen passes set.
struct ScreenPassFlags {
  std::array<bool, 7> elements{};      // an element was drawn on the bottom screen
  std::array<bool, 4> holds{};         // the bottom screen's picture is to be held
  std::array<bool, 4> bottom_marks{};  // cleared by each plain bottom-screen transfer

  friend bool operator==(const ScreenPassFlags&, const ScreenPassFlags&) = default;
};

// What the last top-screen frame transfer left for the screen passes.
struct TopFrameMarks {
  bool seen = false;
  std::uint32_t source = 0;  // physical input address
  bool tag_enabled = false;
  std::uint32_t tag = 0;  // (source >> 3) & 0x030F0000, for a source in VRAM
  // The next top-screen frame skips the rasteriser's end-of-frame work once.
  bool end_frame_suppressed = false;

  friend bool operator==(const TopFrameMarks&, const TopFrameMarks&) = default;
};

// Kept from command to command so their storage is reused.
struct TransferBuffers {
  std::vector<std::uint8_t> fill;  // one piece of a fill's pattern
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::vector<std::uint8_t> copy;  // one piece of a texture or DMA copy
};

}  // namespace velmor::gpu
