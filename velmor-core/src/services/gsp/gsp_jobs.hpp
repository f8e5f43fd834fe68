// The GPU jobs the requests and the GX queue share: command lists, memory fills and the
// copies, each with its address translation and interrupt.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// Records the submission, then queues the list with its address's low 3 bits and its size's
// low 2 bits cleared; P3D when done.
void queue_command_list(System& system, std::uint32_t address, std::uint32_t size);

// Whether a fill of [start, end) would touch only mapped, writable guest memory (true for a fill
// that is skipped).
[[nodiscard]] bool memory_fill_whole(const System& system, std::uint32_t start, std::uint32_t end);

// One memory fill; skipped when start is 0 or end is not past start. width_bits is the 2-bit
// width field: 0 fills 2-byte patterns, 1 3-byte, 2 and 3 4-byte. A fill that is not whole is
// refused (logged once): false, nothing queued and no interrupt raised here.
bool queue_memory_fill(System& system, std::uint32_t start, std::uint32_t value, std::uint32_t end,
                       std::uint32_t width_bits, std::uint8_t interrupt);

// A display transfer (kind 2) or texture copy (kind 3) of translated input and output
// addresses and three words of set-up; PPF when done.
void queue_transfer(System& system, std::uint32_t kind, std::uint32_t input, std::uint32_t output,
                    std::uint32_t word3, std::uint32_t word4, std::uint32_t word5);

// A DMA copy of untranslated addresses; DMA when done. A source that is not readable whole or
// a destination not writable whole is refused (logged once): false, nothing queued and no
// interrupt raised here.
bool queue_dma(System& system, std::uint32_t source, std::uint32_t destination, std::uint32_t size);

// The interrupt of a job that was refused, raised after those of every job queued before it: a
// title that waits for it goes on as if the job had run.
void raise_refused_interrupt(System& system, std::uint8_t interrupt);

// TriggerCmdReqQueue: runs the GX queue now, unless a screen's published framebuffer changed
// since the first one seen this frame (then the frame end runs it).
void trigger_cmd_req_queue(System& system);

}  // namespace velmor::core::services
