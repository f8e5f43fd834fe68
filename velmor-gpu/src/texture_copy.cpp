// Texture copies (command kind 3): a stream of bytes read in input lines separated by gaps and
// written in output lines separated by gaps; widths and gaps count 16-byte units.
#include <algorithm>
#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/guest_pieces.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/src/transfer_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t BIG_COPY = 0x10000;

struct Line {
  std::uint64_t width = 0;  // bytes
  std::uint64_t gap = 0;
};

Line line_of(std::uint32_t word) {
  return Line{.width = std::uint64_t{word & 0xFFFF} * 16, .gap = std::uint64_t{word >> 16} * 16};
}

// The bytes from the first byte read (or written) to past the last one, gaps included.
std::uint64_t covered(std::uint64_t size, Line line) {
  if (line.width == 0) return size;
  return size + (size + line.width - 1) / line.width * line.gap;
}

// One end of the stream: where the next byte goes and how much of its line is left.
struct Cursor {
  std::uint32_t address;
  Line line;
  std::uint64_t left;

  void advance(std::uint64_t n) {
    address += static_cast<std::uint32_t>(n);
    left -= n;
    if (left == 0) {
      address += static_cast<std::uint32_t>(line.gap);
      left = line.width;
    }
  }
};

}  // namespace

void texture_copy(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command) {
  gpu.finish_pending_draws(memory);
  const std::uint32_t input = to_guest_address(command.words[0], memory.linear_heap_base);
  const std::uint32_t output = to_guest_address(command.words[1], memory.linear_heap_base);
  const std::uint32_t size = command.words[2];
  const Line in_line = line_of(command.words[3]);
  const Line out_line = line_of(command.words[4]);
  const std::uint64_t in_bytes = covered(size, in_line);
  const std::uint64_t out_bytes = covered(size, out_line);

  if (size < BIG_COPY || !fast_copy()) {
    gpu.sync_memory(memory, input, length_in_space(input, in_bytes));
    gpu.sync_memory(memory, output, length_in_space(output, out_bytes));
  }
  gpu_log().debug("texture copy: 0x{:08X} -> 0x{:08X} size 0x{:X}", command.words[0],
                  command.words[1], size);

  // No image spans more than the memory it lies in; such a copy is a guest's mistake.
  if (in_bytes > memory_size_at(memory.memory, input) ||
      out_bytes > memory_size_at(memory.memory, output)) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      gpu_log().warn(
          "texture copy of 0x{:X} bytes from 0x{:08X} to 0x{:08X} is larger than "
          "the memory it lies in, left out",
          size, command.words[0], command.words[1]);
    }
    return;
  }

  // Without both line widths the bytes go in one stream, as one line as long as the copy; so
  // do lines without gaps, which run on into each other.
  const bool lines = in_line.width != 0 && out_line.width != 0;
  const auto stream_of = [&](Line line) { return lines && line.gap != 0 ? line : Line{size, 0}; };
  Cursor in{input, stream_of(in_line), stream_of(in_line).width};
  Cursor out{output, stream_of(out_line), stream_of(out_line).width};
  std::vector<std::uint8_t>& piece = gpu.transfer_buffers.copy;
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::uint64_t n = std::min({remaining, in.left, out.left, ENGINE_PIECE});
    piece.resize(static_cast<std::size_t>(n));
    memory.memory.read_bytes(in.address, piece);
    memory.memory.write_bytes(out.address, piece);
    in.advance(n);
    out.advance(n);
    remaining -= n;
  }
  ++gpu.stats.transfers;
}

}  // namespace velmor::gpu
