// The frame end's decode-ahead: textures a replay will need are decoded and enhanced into the
// process-wide enhanced map by one background worker, never waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/enhanced_textures.hpp"

namespace velmor::gpu::raster {

// One texture for the worker: its key's hash and size and its Rgba8 level 0 (w x h x 4 bytes).
struct TexturePrefetch {
  std::uint64_t hash = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

inline constexpr std::size_t DECODE_AHEAD_STACK = 2 * 1024 * 1024;

// PENDING_PREFETCH, the process-wide set of keys handed to the worker (never emptied but for a
// failed start's keys). True when `key` was not in it and is now.
bool mark_prefetch_pending(const EnhancedKey& key);
[[nodiscard]] bool prefetch_pending(const EnhancedKey& key);
void drop_prefetch_pending(std::span<const TexturePrefetch> requests);

// The w x h x 4 bytes of an Rgba8 texture at register word `address_word` (units of 8 bytes):
// VRAM, FCRAM by the linear-heap base, else guest memory; what lies outside reads as zero.
[[nodiscard]] std::vector<std::uint8_t> read_rgba8_texture(const MemoryContext& memory,
                                                           std::uint32_t address_word,
                                                           std::uint32_t width,
                                                           std::uint32_t height);

// True when the texture is in the enhanced map; otherwise it is appended to `requests` unless it
// was already handed over.
bool texture_decoded_or_requested(std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint8_t> bytes,
                                  std::vector<TexturePrefetch>& requests);

// Decodes one request as Rgba8, enhances it and inserts it under its key; a texture that does not
// decode is left out.
void decode_into_enhanced_map(const TexturePrefetch& request);

using WorkerStart = std::function<std::expected<void, std::string>(
    std::string, std::size_t, std::move_only_function<void()>)>;

// The one worker: started on the first requests, fed in order through a queue it owns for the
// rest of the process. A failed start is logged once and its requests' keys leave the pending
// set, so a later frame asks again.
class DecodeAheadWorker {
 public:
  explicit DecodeAheadWorker(WorkerStart start);
  void submit(std::vector<TexturePrefetch> requests);

 private:
  WorkerStart start_;
  std::mutex lock_;
  std::optional<base::Sender<std::vector<TexturePrefetch>>> sender_;
  bool failure_logged_ = false;
};

// The process-wide worker on base::try_spawn_worker; never destroyed, as its thread may still
// run at exit.
DecodeAheadWorker& decode_ahead_worker();

}  // namespace velmor::gpu::raster
