// Texture dumps: each distinct texture (by its bytes) logged once with its two hashes to the hash
// log and written once as a PNG named so that a texture pack picks it up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace velmor::gpu::pack {

class TextureDumpState {
 public:
  struct Options {
    std::optional<std::filesystem::path> hash_log;  // opened for appending
    std::optional<std::filesystem::path> folder;    // receives the pictures
    std::uint32_t scale = 1;                        // 1-8
  };

  // A hash log that cannot be opened leaves logging off.
  explicit TextureDumpState(const Options& options);

  // Logs and dumps one texture unless its bytes were handled before. `decoded` is level 0 as
  // RGBA8 texels, row-major.
  void dump(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> decoded,
            std::uint32_t format, std::uint32_t width, std::uint32_t height);

 private:
  // Keyed per process, so guest-chosen bytes cannot aim at one bucket.
  struct KeyedHash {
    std::uint64_t key;
    std::size_t operator()(std::uint64_t h) const;
  };
  struct FileCloser {
    void operator()(std::FILE* f) const;
  };

  void save(std::uint64_t upload_hash, std::span<const std::uint32_t> decoded, std::uint32_t format,
            std::uint32_t width, std::uint32_t height);

  std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> hash_log_;
  std::optional<std::filesystem::path> folder_;
  std::uint32_t scale_;
  std::unordered_set<std::uint64_t, KeyedHash> handled_;
  std::vector<std::uint8_t> scratch_;
};

// The process-wide state, made from the dump switches on first use.
[[nodiscard]] TextureDumpState& texture_dump_state();

// Hands the texture to the process-wide state; callers check dump_wanted() first.
void dump_texture(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> decoded,
                  std::uint32_t format, std::uint32_t width, std::uint32_t height);

}  // namespace velmor::gpu::pack
