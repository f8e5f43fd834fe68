// The BLZ decoder: reads the input once from the end backwards into one output buffer.
#include "velmor-fs/src/blz.hpp"

#include <cstring>

namespace velmor::fs {

base::Result<std::vector<std::uint8_t>, FsError> blz_decompress(base::Bytes input) {
  const std::size_t length = input.size();
  if (length <= 7) return std::unexpected(FsError::malformed_blz("buffer shorter than the footer"));
  const std::uint8_t* src = input.data();
  const std::uint32_t compressed_end = src[length - 8] | (src[length - 7] << 8) |
                                       (static_cast<std::uint32_t>(src[length - 6]) << 16);
  const std::uint8_t footer_size = src[length - 5];
  const auto extra_size = base::load_le<std::uint32_t>(src + length - 4);
  if (footer_size > length || compressed_end > length) {
    return std::unexpected(FsError::malformed_blz("footer points outside the buffer"));
  }
  const std::uint64_t total = std::uint64_t{length} + extra_size;
  if (total > BLZ_OUTPUT_CAP) {
    return std::unexpected(FsError::malformed_blz("decompressed size exceeds the 256 MiB limit"));
  }

  std::vector<std::uint8_t> output(static_cast<std::size_t>(total));
  std::uint8_t* dst = output.data();
  std::memcpy(dst, src, length);
  std::size_t out = output.size();        // write position, moving down
  std::size_t in = length - footer_size;  // read position, moving down
  const std::size_t bottom = length - compressed_end;

  // Every index below is checked once per token against `in`, `out` and `total`, so the
  // byte moves themselves are unchecked.
  while (in > bottom) {
    std::uint8_t flags = src[--in];
    for (int bit = 0; bit < 8 && in > bottom && out > 0;
         ++bit, flags = static_cast<std::uint8_t>(flags << 1)) {
      if ((flags & 0x80) == 0) {
        dst[--out] = src[--in];
        continue;
      }
      if (in < 2) return std::unexpected(FsError::malformed_blz("back-reference truncated"));
      in -= 2;
      const std::uint8_t hi = src[in + 1];
      const std::uint8_t lo = src[in];
      const std::size_t count = (hi >> 4) + 3;
      const std::size_t distance = (static_cast<std::size_t>(hi & 0x0F) << 8 | lo) + 3;
      if (out < count) return std::unexpected(FsError::malformed_blz("run underflows the output"));
      // The first byte of a run reads from the highest source; check it before any read.
      if (out - 1 + distance >= output.size()) {
        return std::unexpected(FsError::malformed_blz("run reads past the output"));
      }
      for (std::size_t k = 0; k < count; ++k) {
        --out;
        dst[out] = dst[out + distance];
      }
    }
  }
  return output;
}

}  // namespace velmor::fs
