// One replacement picture of the texture packs or of the font-sheet registry, shared by every
// lookup that finds it; the picture itself is decoded later, on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::gpu::pack {

// "PORTRAIT" read as a big-endian number: the portrait variant of a record is stored under its
// hash XOR this.
inline constexpr std::uint64_t PORTRAIT_TAG = 0x504F525452414954;

// A picture made in memory on request (the font sheets).
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // The picture, or the text of what went wrong.
  [[nodiscard]] virtual base::Result<RgbaPicture, std::string> make_picture() = 0;
};

enum class LoadState : std::uint8_t { Idle = 0, Loading = 1, Ready = 2, Failed = 3 };

// What the picture loader keeps of a record; guarded by the record's `load_mutex`.
struct ReplacementLoad {
  LoadState state = LoadState::Idle;
  bool wanted = false;                      // asked for again while loading
  std::shared_ptr<const MipChain> picture;  // present exactly when ready
};

struct ReplacementTexture {
  using Source = std::variant<std::filesystem::path, std::shared_ptr<PictureSource>>;

  ReplacementTexture(Source source_, bool flip_, bool portrait_, std::uint64_t hash_)
      : source(std::move(source_)), flip(flip_), portrait(portrait_), hash(hash_) {}
  ReplacementTexture(const ReplacementTexture&) = delete;
  ReplacementTexture& operator=(const ReplacementTexture&) = delete;

  [[nodiscard]] const std::filesystem::path* file() const {
    return std::get_if<std::filesystem::path>(&source);
  }
  // The picture can never go on this GPU: a ready copy is dropped and requests give nothing.
  void give_up() const;
  // Nobody waits for the picture any more: a build under way is no longer wanted, a ready copy
  // is dropped and the record idle again.
  void release() const;

  Source source;
  bool flip = false;       // rows stored bottom first (meaningless for in-memory sources)
  bool portrait = false;   // a portrait variant
  std::uint64_t hash = 0;  // the key it is stored under
  // Records are shared as const; the load state is the loader's, behind its mutex.
  mutable std::mutex load_mutex;
  mutable ReplacementLoad load;
};

}  // namespace velmor::gpu::pack
