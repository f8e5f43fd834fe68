// Loading reads only folder listings and pack.json: pictures are decoded on first use, so a
// large pack costs little at boot.
#include "velmor-gpu/src/pack/texture_packs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/pack/pack_json.hpp"
#include "velmor-gpu/src/pack/pack_walk.hpp"
#include "velmor-gpu/src/pack/picture_name.hpp"

namespace velmor::gpu::pack {
namespace {

namespace fs = std::filesystem;

// Builds one map from texture hash to replacement picture out of the pack folders, then answers
// lookups from it. load() gathers hashes from pack.json and from file names, and the first picture
// to claim a hash keeps it. find() hashes a guest texture and looks it up, and find_portrait()
// builds on find() with a second map of portrait variants, filled on demand under its own mutex.
log::Logger& packs_log() {
  static auto& logger = log::logger("velmor_gpu::pack");
  return logger;
}

std::string_view hash_kind_text(HashKind kind) {
  return kind == HashKind::Bytes ? "by their bytes" : "as uploaded";
}

HashKind other_kind(HashKind kind) {
  return kind == HashKind::Bytes ? HashKind::Uploaded : HashKind::Bytes;
}

}  // namespace

std::shared_ptr<const TexturePacks> TexturePacks::load(const std::vector<fs::path>& folders) {
  auto set = std::make_shared<TexturePacks>();
  std::uint64_t packs = 0;
  std::uint64_t left_out = 0;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // The error_code overload does not throw, so a missing or unreadable folder is skipped and the
    // others still load.
    if (!fs::is_directory(folder, ec)) continue;
    const std::vector<fs::path> files = collect_pack_files(folder);
    PackJson json;
    if (const auto found = find_pack_json(folder, files)) {
      if (*found != folder / "pack.json") {
        packs_log().info("the texture pack's pack.json is {}", found->string());
      }
      json = PackJson::read(*found);
    }

    std::uint64_t pictures = 0;
    std::uint64_t not_readable = 0;
    std::vector<std::uint64_t> hashes;
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      if (!base::is_valid_utf8(name)) continue;
      const PackFileKind kind = pack_file_kind(name);
      if (kind == PackFileKind::NotReadable) ++not_readable;
      if (kind != PackFileKind::Picture) continue;
      hashes.clear();
      // A picture can stand for several hashes: those that pack.json maps to its name, plus the
      // one in the name itself unless it is already listed.
      if (const auto mapped = json.textures.find(name); mapped != json.textures.end()) {
        hashes = mapped->second;
      }
      if (const auto own = hash_in_picture_name(name);
          own && std::ranges::find(hashes, *own) == hashes.end()) {
        hashes.push_back(*own);
      }
      for (const std::uint64_t hash : hashes) {
        // Earlier folders win over later ones, and earlier files within a folder. The count is per
        // hash, so a file with two taken hashes adds two.
        if (set->pictures_.contains(hash)) {
          ++left_out;
          continue;
        }
        set->pictures_.emplace(hash, std::make_shared<const ReplacementTexture>(
                                         file, !json.flip_png_files, false, hash));
        ++pictures;
      }
    }
    if (not_readable != 0) {
      packs_log().warn(
          "{} pictures of the texture pack in {} are DDS or KTX, which Velmor does not read, "
          "only PNG",
          not_readable, folder.string());
    }
    if (pictures != 0) {
      // The set takes its hash kind from the first folder that added a picture; folders that added
      // none do not decide it.
      if (packs == 0) set->hash_kind_ = json.hash_kind;
      ++packs;
    }
  }
  // Callers get null and not an empty set, so they must check the pointer.
  if (set->pictures_.empty()) return nullptr;
  packs_log().info("texture packs: {} pack{}, {} pictures, textures hashed {}{}", packs,
                   packs == 1 ? "" : "s", set->pictures_.size(), hash_kind_text(set->hash_kind_),
                   left_out == 0
                       ? std::string()
                       : fmt::format(", {} files left out for another of the same hash", left_out));
  return set;
}

std::shared_ptr<const ReplacementTexture> TexturePacks::find(
    std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t /*address*/,
    std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch) const {
  if (pictures_.empty()) return nullptr;
  // Packs of both kinds share one map, so the other kind is tried when the set's own finds
  // nothing.
  for (const HashKind kind : {hash_kind_, other_kind(hash_kind_)}) {
    const std::optional<std::uint64_t> hash =
        texture_hash(kind, bytes, format, width, height, scratch);
    // Goes on to the next kind instead of giving up: a 12 x 8 texture has no upload hash but can
    // still match by its bytes.
    if (!hash) continue;
    if (const auto it = pictures_.find(*hash); it != pictures_.end()) return it->second;
  }
  return nullptr;
}

std::shared_ptr<const ReplacementTexture> TexturePacks::find_portrait(
    std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t address,
    std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& scratch) const {
  std::shared_ptr<const ReplacementTexture> found =
      find(bytes, format, address, width, height, scratch);
  if (!found) return nullptr;
  const fs::path* file = found->file();
  // Without a file there is nothing to build a portrait variant from, so the plain replacement is
  // returned.
  if (file == nullptr) return found;
  // The tag gives the variant a hash different from the plain picture's, and the same picture
  // yields the same key on each call.
  const std::uint64_t key = found->hash ^ PORTRAIT_TAG;
  std::lock_guard lock(portraits_mutex_);
  // The new slot holds null until the next line fills it; the lock covers both steps, so threads
  // asking for the same portrait share one object.
  auto [it, made] = portraits_.try_emplace(key);
  if (made) it->second = std::make_shared<const ReplacementTexture>(*file, found->flip, true, key);
  return it->second;
}

}  // namespace velmor::gpu::pack
