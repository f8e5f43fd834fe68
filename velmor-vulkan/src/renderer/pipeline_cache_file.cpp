// Loading and saving the pipeline cache file.
#include "velmor-vulkan/src/renderer/pipeline_cache_file.hpp"

#include <fmt/format.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

using Clock = std::chrono::steady_clock;

// Moves Vulkan pipeline cache data between the driver and an LZ4-compressed file.
// save_pipeline_cache reads the data from the driver, compresses it behind a magic and the raw
// size, and replaces the file by way of a temporary one; load_pipeline_cache reverses this and
// also accepts a file without the magic as raw data. Loading yields nothing when the file can't be
// used, and tries to delete it if it is oversized or corrupt. The Vulkan header inside the data is
// judged separately, by pipeline_cache_header_matches.
constexpr std::string_view PIPELINE_CACHE_MAGIC{"VLMPLZ4\0", 8};
// The magic fills bytes 0 to 7, its closing zero included; four little-endian bytes of raw size
// follow, then the LZ4 block from byte 12 to the end.
constexpr std::size_t CACHE_SIZE_AT = 8;
constexpr std::size_t CACHE_BLOCK_AT = 12;
// VkPipelineCacheHeaderVersionOne: length, version, vendor, device, UUID.
constexpr std::size_t CACHE_HEADER_BYTES = 16 + VK_UUID_SIZE;

double cache_ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void remove_cache_file(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error code a file system error doesn't throw, and a failed removal is ignored: loading
  // returns no cache either way.
  std::filesystem::remove(path, ec);
}

void drop_oversized_cache(std::uint64_t bytes, const std::filesystem::path& path) {
  hardware_log().info("the {} MB of pipelines in {} are compiled again", bytes >> 20,
                      path.string());
  remove_cache_file(path);
}

void drop_corrupt_cache(const std::filesystem::path& path, std::string_view why) {
  hardware_log().warn("corrupt compressed pipeline cache {}, {}", path.string(), why);
  remove_cache_file(path);
}

}  // namespace

bool cache_file_missing(const std::filesystem::path& path) {
  std::error_code ec;
  static_cast<void>(std::filesystem::status(path, ec));
  // Any error in reading the status counts as missing, a denied directory as well as an absent
  // file.
  return static_cast<bool>(ec);
}

std::optional<LoadedPipelineCache> load_pipeline_cache(const std::filesystem::path& path) {
  const auto start = Clock::now();
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  // Checked before a buffer of the file's size is allocated.
  if (file->size() > PIPELINE_CACHE_LIMIT) {
    drop_oversized_cache(file->size(), path);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(file->size());
  // A short read gives no cache but leaves the file in place, unlike the damage found below.
  if (file->pread_full(0, bytes) != bytes.size()) return std::nullopt;

  // Without the magic the whole file is taken as raw data, and the flag in the result says so.
  if (bytes.size() < PIPELINE_CACHE_MAGIC.size() ||
      std::memcmp(bytes.data(), PIPELINE_CACHE_MAGIC.data(), PIPELINE_CACHE_MAGIC.size()) != 0) {
    hardware_log().info("pipelines: read {} KB uncompressed in {:.0f} ms (will compress on save)",
                        bytes.size() >> 10, cache_ms_since(start));
    return LoadedPipelineCache{.blob = std::move(bytes), .uncompressed = true};
  }
  // More than 12 bytes are needed: the size in bytes 8 to 11 and at least one byte of block.
  if (bytes.size() <= CACHE_BLOCK_AT) {
    drop_corrupt_cache(path, "the file ends before its compressed block");
    return std::nullopt;
  }
  const std::uint32_t stated = base::load_le<std::uint32_t>(bytes.data() + CACHE_SIZE_AT);
  // The stated size is checked before anything of that size is allocated: a damaged or
  // foreign file could ask for 4 GiB.
  if (stated > PIPELINE_CACHE_LIMIT) {
    drop_oversized_cache(stated, path);
    return std::nullopt;
  }
  std::vector<std::uint8_t> blob(stated);
  const int produced = LZ4_decompress_safe(
      reinterpret_cast<const char*>(bytes.data() + CACHE_BLOCK_AT),
      reinterpret_cast<char*>(blob.data()), static_cast<int>(bytes.size() - CACHE_BLOCK_AT),
      static_cast<int>(stated));
  if (produced < 0) {
    drop_corrupt_cache(path, "the block is malformed or holds more than its stated size");
    return std::nullopt;
  }
  // A block may hold less than its stated size; the blob shrinks to what was really produced.
  blob.resize(static_cast<std::size_t>(produced));
  hardware_log().info("pipelines: read {} KB ({} KB raw) in {:.0f} ms", bytes.size() >> 10,
                      blob.size() >> 10, cache_ms_since(start));
  return LoadedPipelineCache{.blob = std::move(blob), .uncompressed = false};
}

void save_pipeline_cache(const device::DeviceFunctions10& functions, VkDevice device,
                         VkPipelineCache cache, const std::filesystem::path& path) {
  const auto start = Clock::now();
  std::size_t size = 0;
  std::vector<std::uint8_t> blob;
  VkResult r = VK_INCOMPLETE;
  // The cache may grow between the two calls while a compiler thread adds to it.
  while (r == VK_INCOMPLETE) {
    // VK_INCOMPLETE from the second call comes back here for a new size; any other failure leaves
    // the loop for the warning below.
    r = functions.vkGetPipelineCacheData(device, cache, &size, nullptr);
    if (r != VK_SUCCESS) break;
    blob.resize(size);
    r = functions.vkGetPipelineCacheData(device, cache, &size, blob.data());
  }
  if (r != VK_SUCCESS) {
    hardware_log().warn("could not read the pipeline cache, {}", device::vk_result_name(r));
    return;
  }
  // The second call sets size to the bytes it wrote, which may be fewer than the buffer holds.
  blob.resize(size);

  const auto fail = [&](std::string_view why) {
    hardware_log().warn("could not save the pipeline cache to {}, {}", path.string(), why);
  };
  // Must come before the casts to int below; LZ4 takes no larger input.
  if (blob.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    fail("it is too large to compress");
    return;
  }
  // The bound covers the worst case, where data that doesn't compress grows a little, so the block
  // can't run out of room.
  const int bound = LZ4_compressBound(static_cast<int>(blob.size()));
  std::vector<std::uint8_t> file(CACHE_BLOCK_AT + static_cast<std::size_t>(bound));
  std::memcpy(file.data(), PIPELINE_CACHE_MAGIC.data(), PIPELINE_CACHE_MAGIC.size());
  base::store_le<std::uint32_t>(file.data() + CACHE_SIZE_AT, static_cast<std::uint32_t>(size));
  const int block = LZ4_compress_default(reinterpret_cast<const char*>(blob.data()),
                                         reinterpret_cast<char*>(file.data() + CACHE_BLOCK_AT),
                                         static_cast<int>(blob.size()), bound);
  if (block <= 0) {
    fail("it could not be compressed");
    return;
  }
  file.resize(CACHE_BLOCK_AT + static_cast<std::size_t>(block));
  // Stays clear when the path has no parent directory, so the check below passes.
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    fail(ec.message());
    return;
  }
  // TITLE.PID.partial...: the process ID keeps two runs of one title apart.
  std::filesystem::path temp = path;
  // Only the extension changes, so the temporary file is in the same directory: a/game.bin under
  // process 4321 gives a/game.4321.partial.
  temp.replace_extension(fmt::format("{}.partial", ::getpid()));
  if (auto written = base::write_file_replacing(path, file, temp); !written) {
    fail(written.error().message());
    return;
  }
  hardware_log().info("pipelines: saved {} KB ({} KB raw) to {} in {:.0f} ms", file.size() >> 10,
                      blob.size() >> 10, path.string(), cache_ms_since(start));
}

bool pipeline_cache_header_matches(std::span<const std::uint8_t> blob,
                                   const VkPhysicalDeviceProperties& properties) {
  // Comes first so that the reads below, up to byte 31, stay inside the blob.
  if (blob.size() < CACHE_HEADER_BYTES) return false;
  const std::uint32_t length = base::load_le<std::uint32_t>(blob.data());
  // The header may state more than 32 bytes but not more than the blob has. Vendor, device and
  // UUID must all match, so data from another GPU is refused.
  return length >= CACHE_HEADER_BYTES && length <= blob.size() &&
         base::load_le<std::uint32_t>(blob.data() + 4) == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
         base::load_le<std::uint32_t>(blob.data() + 8) == properties.vendorID &&
         base::load_le<std::uint32_t>(blob.data() + 12) == properties.deviceID &&
         std::memcmp(blob.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

}  // namespace velmor::vulkan::renderer
