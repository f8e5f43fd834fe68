// The decode-ahead worker, its pending set and the texture reads of its requests.
#include "velmor-gpu/src/raster/decode_ahead.hpp"

#include <unordered_set>
#include <utility>

#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/raster/content_hash.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/raster/raster_log.hpp"
#include "velmor-gpu/src/raster/upscale.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::raster {
namespace {

// Hands textures to one background thread that decodes and upscales them before they are needed. A
// caller passes raw bytes to texture_decoded_or_requested, which looks in the enhanced map, then
// in the pending set, and collects new requests; submit queues that batch for the worker. The
// pending set is shared by all threads under its own lock, and its keys stay after decoding, so
// one texture is requested once.
struct PendingKeyHash {
  std::size_t operator()(const EnhancedKey& k) const {
    return static_cast<std::size_t>(k.hash ^ (std::uint64_t{k.width} << 32 | k.height));
  }
};

struct PendingPrefetch {
  std::mutex lock;
  std::unordered_set<EnhancedKey, PendingKeyHash> keys;
};

// Never destroyed: the worker's process outlives every frame end.
PendingPrefetch& pending() {
  static auto* const instance = new PendingPrefetch;
  return *instance;
}

}  // namespace

// Tests and adds in one step under the lock, so of two threads with the same key only one gets
// true.
bool mark_prefetch_pending(const EnhancedKey& key) {
  PendingPrefetch& p = pending();
  const std::scoped_lock hold(p.lock);
  return p.keys.insert(key).second;
}

bool prefetch_pending(const EnhancedKey& key) {
  PendingPrefetch& p = pending();
  const std::scoped_lock hold(p.lock);
  return p.keys.contains(key);
}

// The key is width, height, hash, while a request stores its hash first. Keys not in the set are
// skipped.
void drop_prefetch_pending(std::span<const TexturePrefetch> requests) {
  PendingPrefetch& p = pending();
  const std::scoped_lock hold(p.lock);
  for (const TexturePrefetch& r : requests) p.keys.erase({r.width, r.height, r.hash});
}

std::vector<std::uint8_t> read_rgba8_texture(const MemoryContext& memory,
                                             std::uint32_t address_word, std::uint32_t width,
                                             std::uint32_t height) {
  // The low 28 bits times 8 reach at most 0x7FFFFFF8, so the product fits 32 bits.
  const std::uint32_t physical = (address_word & 0x0FFFFFFF) * 8;
  const std::uint32_t address = to_guest_address(physical, memory.linear_heap_base);
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  read_guest(memory, address, bytes);
  return bytes;
}

bool texture_decoded_or_requested(std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint8_t> bytes,
                                  std::vector<TexturePrefetch>& requests) {
  // Hashed before the bytes are moved into the request.
  const EnhancedKey key{width, height, fx_hash_words(bytes)};
  if (enhanced_texture(key)) return true;
  // The map's lock is given up before the pending set's is taken.
  if (mark_prefetch_pending(key)) {
    requests.push_back({key.hash, width, height, std::move(bytes)});
  }
  // False also covers a texture that is already pending.
  return false;
}

void decode_into_enhanced_map(const TexturePrefetch& request) {
  auto level0 = decode_texture(request.bytes, TextureFormat::Rgba8, request.width, request.height);
  // The key stays pending, so bytes that fail to decode are not requested again.
  if (!level0) return;
  insert_enhanced_texture({request.width, request.height, request.hash},
                          std::make_shared<const std::vector<std::uint32_t>>(
                              upscale_texture(*level0, request.width, request.height)));
}

DecodeAheadWorker::DecodeAheadWorker(WorkerStart start) : start_(std::move(start)) {}

// The lock is held through start and send, so two callers cannot start two workers. An empty list
// starts none.
void DecodeAheadWorker::submit(std::vector<TexturePrefetch> requests) {
  if (requests.empty()) return;
  const std::scoped_lock hold(lock_);
  if (!sender_) {
    auto [sender, receiver] = base::channel<std::vector<TexturePrefetch>>();
    auto body = [queue = std::move(receiver)]() mutable {
      while (std::optional<std::vector<TexturePrefetch>> batch = queue.receive()) {
        for (const TexturePrefetch& request : *batch) decode_into_enhanced_map(request);
      }
    };
    std::expected<void, std::string> started =
        start_("decode ahead", DECODE_AHEAD_STACK, std::move(body));
    if (!started) {
      if (!failure_logged_) {
        failure_logged_ = true;
        raster_log().warn("the texture decode-ahead worker did not start: {}", started.error());
      }
      drop_prefetch_pending(requests);
      return;
    }
    // Kept only after a successful start; until then each submit tries again with a new channel.
    sender_ = std::move(sender);
  }
  (void)sender_->send(std::move(requests));
}

DecodeAheadWorker& decode_ahead_worker() {
  static auto* const worker = new DecodeAheadWorker(base::try_spawn_worker);
  return *worker;
}

}  // namespace velmor::gpu::raster
