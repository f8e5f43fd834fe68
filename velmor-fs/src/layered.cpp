// Reading the layered RomFS back piece by piece: metadata, ranges of the game image, files of
// the mod folders and patched files held in memory.
#include "velmor-fs/src/layered.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered_log.hpp"

namespace velmor::fs {
namespace {

// Part of a host file into `dest`, for reads of the layered image: failures leave zeros.
void read_host_file_range(const std::filesystem::path& path, std::uint64_t offset,
                          std::span<std::uint8_t> dest) {
  // Shared by all calls, so a file that can't be opened is logged once per path instead of at each
  // read of its piece.
  static log::OnceSet<std::string> warned;
  const auto file = base::RegularFile::open(path);
  if (!file) {
    if (warned.first(path.string())) layered_log().warn("mods: {} can't be read", path.string());
    return;
  }
  // The count read is ignored: a file that has become shorter fills only the front of `dest`.
  // Callers must therefore pass a range that is already zero, as read_at and read_file do.
  file->pread_full(offset, dest);
}

}  // namespace

std::size_t LayeredRomFs::read_at(const RomImage& image, std::uint64_t offset,
                                  std::span<std::uint8_t> dest) const {
  if (offset >= size_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), size_ - offset));
  // Whatever the steps below don't cover must read as zero: padding between appended files, image
  // ranges past the end of the image and host files that fail.
  std::fill_n(dest.begin(), n, 0);
  const std::uint64_t end = offset + n;
  if (offset < metadata_.size()) {
    // With 0x1000 bytes of metadata, a read of 0x40 bytes at 0xFF0 takes 0x10 here and the other
    // 0x30 from the pieces.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(end, metadata_.size()) - offset);
    std::copy_n(metadata_.begin() + static_cast<std::ptrdiff_t>(offset), count, dest.begin());
  }
  // Finds the first piece that ends after `offset`. The binary search relies on the pieces being
  // sorted and not overlapping.
  auto it = std::partition_point(pieces_.begin(), pieces_.end(),
                                 [&](const RomfsPiece& p) { return p.start + p.length <= offset; });
  for (; it != pieces_.end() && it->start < end; ++it) {
    // For a piece at 0x1000 of length 0x100, a read of 0x200 bytes at 0x1080 gives from 0x1080, to
    // 0x1100 and within 0x80, so it fills the first 0x80 bytes of `dest`.
    const std::uint64_t from = std::max(offset, it->start);
    const std::uint64_t to = std::min(end, it->start + it->length);
    const std::uint64_t within = from - it->start;
    const auto out =
        dest.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from));
    if (const auto* range = std::get_if<ImageRange>(&it->source)) {
      const std::uint64_t src = range->offset + within;
      if (src < image.length()) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), image.length() - src));
        std::memcpy(out.data(), image.bytes().data() + src, count);
      }
    } else if (const auto* host = std::get_if<HostFile>(&it->source)) {
      read_host_file_range(host->path, within, out);
    } else {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(it->source);
      if (within < bytes.size()) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(within),
                    std::min<std::uint64_t>(out.size(), bytes.size() - within), out.begin());
      }
    }
  }
  return n;
}

std::optional<std::vector<std::uint8_t>> LayeredRomFs::read_file(std::uint64_t start,
                                                                 std::uint64_t size) const {
  // Finds the first piece that starts at or after `start`; only an exact match of start and length
  // counts. Empty files get no piece, so a size of 0 gives nothing.
  const auto it = std::partition_point(pieces_.begin(), pieces_.end(),
                                       [&](const RomfsPiece& p) { return p.start < start; });
  if (it == pieces_.end() || it->start != start || it->length != size ||
      std::holds_alternative<ImageRange>(it->source)) {
    return std::nullopt;
  }
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&it->source)) return *bytes;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
  read_host_file_range(std::get<HostFile>(it->source).path, 0, out);
  return out;
}

base::Result<bool, FsError> layered_romfs(GameImage& image,
                                          std::span<const std::filesystem::path> mods) {
  if (!image.romfs) return false;
  // An error returns from here, before the slot is touched.
  VELMOR_TRY(auto layered, LayeredRomFs::build(*image.romfs, *image.image, mods));
  if (!layered) {
    image.layered.reset();
    return false;
  }
  image.layered = std::make_shared<const LayeredRomFs>(std::move(*layered));
  return true;
}

}  // namespace velmor::fs
