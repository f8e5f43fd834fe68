// The texture dump state: one mutex over the handled set, the hash log and the PNG writing, so
// parallel draw workers write each texture once and never interleave.
#include "velmor-gpu/src/pack/texture_dump.hpp"

#include <fmt/format.h>

#include <bit>
#include <random>
#include <system_error>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/dump_switches.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"

namespace velmor::gpu::pack {
namespace {

// Takes a texture's stored bytes and its decoded texels and turns them into a hash log line and,
// for suitable sizes, a PNG. The free function forwards to one process-wide state, whose dump()
// hashes the bytes, consults the handled set, logs, and then calls save(). The byte hash is
// computed before the mutex is taken; the set, the log handle, the scratch buffer and the file
// writing are used with it held.
constexpr std::uint32_t DUMP_UNKNOWN_FORMAT = 14;

std::uint64_t random_key() {
  std::random_device device;
  return std::uint64_t{device()} << 32 | device();
}

}  // namespace

std::size_t TextureDumpState::KeyedHash::operator()(std::uint64_t h) const {
  std::uint64_t x = h ^ key;
  // The high half is folded into the low bits before and after the multiply, so a bucket picked
  // from the low bits still depends on the whole hash.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCD;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

void TextureDumpState::FileCloser::operator()(std::FILE* f) const {
  std::fclose(f);
}

// A scale of 0 becomes 1 because save() divides by it.
TextureDumpState::TextureDumpState(const Options& options)
    : folder_(options.folder),
      scale_(options.scale == 0 ? 1 : options.scale),
      handled_(0, KeyedHash{random_key()}) {
  if (options.hash_log) hash_log_.reset(std::fopen(options.hash_log->c_str(), "a"));
}

void TextureDumpState::dump(std::span<const std::uint8_t> bytes,
                            std::span<const std::uint32_t> decoded, std::uint32_t format,
                            std::uint32_t width, std::uint32_t height) {
  // Hashing before the lock lets workers do it in parallel. Formats from 14 up get 0, which is not
  // inserted for them because texture_hash() returns none.
  const std::uint64_t byte_hash = format >= DUMP_UNKNOWN_FORMAT ? 0 : base::city_hash64(bytes);
  const std::lock_guard lock(mutex_);
  // Only textures with an upload hash enter the set, so a handled texture costs no conversion.
  if (handled_.contains(byte_hash)) return;
  // This must stay under the lock, since scratch_ is shared by the callers.
  const std::optional<std::uint64_t> upload_hash =
      texture_hash(HashKind::Uploaded, bytes, format, width, height, scratch_);
  if (!upload_hash) return;
  // Inserted before the save, so a picture that fails to save is not tried again for the same
  // bytes.
  handled_.insert(byte_hash);
  if (hash_log_) {
    const std::string line =
        fmt::format("{}x{} {} {:016X} {:016X}\n", width, height, format, byte_hash, *upload_hash);
    // Write failures are ignored: the log is a help, not the game's data.
    (void)std::fwrite(line.data(), 1, line.size(), hash_log_.get());
    (void)std::fflush(hash_log_.get());
  }
  // A 24 x 8 texture is logged but gets no picture, as 24 is not a power of two.
  if (folder_ && std::has_single_bit(width) && std::has_single_bit(height)) {
    save(*upload_hash, decoded, format, width, height);
  }
}

void TextureDumpState::save(std::uint64_t upload_hash, std::span<const std::uint32_t> decoded,
                            std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  static auto& log = log::logger("velmor_gpu::pack");
  const std::filesystem::path path =
      *folder_ / fmt::format("tex1_{}x{}_{:016X}_{}_mip0.png", width, height, upload_hash, format);
  std::error_code error;
  std::filesystem::create_directories(*folder_, error);
  if (error) {
    log.warn("could not save {}, {}", path.string(), error.message());
    return;
  }
  const std::uint32_t scale = scale_;
  const auto rows = [&](std::uint32_t y, std::span<std::uint32_t> row) {
    const std::size_t source_row = std::size_t{width} * (y / scale);
    for (std::uint32_t x = 0; x < row.size(); ++x) {
      // With width 8 and scale 2, pixel (5, 3) reads texel 2 + 8 * 1 = 10.
      const std::size_t i = x / scale + source_row;
      row[x] = i < decoded.size() ? decoded[i] : 0;
    }
  };
  const auto written = write_png_rgba(path, width * scale, height * scale, rows);
  if (!written) log.warn("could not save {}, {}", path.string(), written.error());
}

TextureDumpState& texture_dump_state() {
  // The switches are read once, on the first call; later changes to them have no effect.
  static TextureDumpState state(
      {.hash_log = texture_hashes_path(), .folder = dump_textures_folder(), .scale = dump_scale()});
  return state;
}

void dump_texture(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> decoded,
                  std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  texture_dump_state().dump(bytes, decoded, format, width, height);
}

}  // namespace velmor::gpu::pack
