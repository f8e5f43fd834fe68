// IPS, IPS32 and BPS patch application.
#include "velmor-fs/src/patch.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace velmor::fs {
namespace {

using Output = base::Result<std::vector<std::uint8_t>, FsError>;

constexpr const char* NOT_IPS = "not an IPS patch";
constexpr const char* NOT_BPS = "not a BPS patch";
constexpr const char* BPS_DAMAGED = "the BPS patch is damaged";
constexpr const char* CUT_SHORT = "the patch is cut short";
constexpr const char* WRONG_TARGET = "the BPS patch made something other than its target";

std::unexpected<FsError> malformed(const char* why) {
  return std::unexpected(FsError::malformed_patch(why));
}

bool has_text(base::Bytes data, std::uint64_t at, std::string_view text) {
  return base::fits(at, text.size(), data.size()) &&
         std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

// A big-endian number of `width` bytes; the caller has checked the range.
std::uint64_t load_be_n(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// The BPS body: patch bytes from offset 4 up to the 12-byte footer.
class BpsBody {
 public:
  explicit BpsBody(base::Bytes patch) : patch_(patch), end_(patch.size() - 12) {}

  [[nodiscard]] bool done() const { return pos_ >= end_; }

  // A variable-length number: each byte adds its 7 payload bits times the step; a byte
  // without bit 7 continues the number and adds the next step once more.
  base::Result<std::uint64_t, FsError> number() {
    std::uint64_t value = 0;
    std::uint64_t step = 1;
    while (true) {
      if (pos_ >= end_) return malformed(CUT_SHORT);
      const std::uint8_t b = patch_[pos_++];
      std::uint64_t add;
      if (__builtin_mul_overflow(std::uint64_t{b & 0x7Fu}, step, &add) ||
          __builtin_add_overflow(value, add, &value)) {
        return malformed(CUT_SHORT);
      }
      if (b & 0x80) return value;
      if (__builtin_mul_overflow(step, std::uint64_t{128}, &step) ||
          __builtin_add_overflow(value, step, &value)) {
        return malformed(CUT_SHORT);
      }
    }
  }

  base::Result<base::Bytes, FsError> take(std::uint64_t length) {
    if (!base::fits(pos_, length, end_)) return malformed(CUT_SHORT);
    const auto bytes =
        patch_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(length));
    pos_ += length;
    return bytes;
  }

 private:
  base::Bytes patch_;
  std::uint64_t end_;
  std::uint64_t pos_ = 4;
};

// Moves a copy cursor by the signed delta of a BPS copy action: bit 0 is the sign.
base::Status<FsError> move_cursor(std::uint64_t& cursor, std::uint64_t m) {
  const std::uint64_t delta = m >> 1;
  if (m & 1) {
    if (delta > cursor) return malformed(CUT_SHORT);
    cursor -= delta;
  } else {
    if (delta > std::numeric_limits<std::uint64_t>::max() - cursor) return malformed(CUT_SHORT);
    cursor += delta;
  }
  return {};
}

void append(std::vector<std::uint8_t>& out, base::Bytes bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::uint32_t crc32(base::Bytes data) {
  return static_cast<std::uint32_t>(::crc32_z(0L, data.data(), data.size()));
}

Output apply_ips(base::Bytes patch, base::Bytes source, std::uint64_t max_output) {
  if (patch.size() < 5) return malformed(NOT_IPS);
  bool ips32;
  if (has_text(patch, 0, "IPS32")) {
    ips32 = true;
  } else if (has_text(patch, 0, "PATCH")) {
    ips32 = false;
  } else {
    return malformed(NOT_IPS);
  }
  const unsigned offset_width = ips32 ? 4 : 3;
  const std::string_view marker = ips32 ? "EEOF" : "EOF";

  std::vector<std::uint8_t> out(source.begin(), source.end());
  std::uint64_t pos = 5;
  while (true) {
    if (patch.size() - pos < marker.size()) return malformed(CUT_SHORT);
    if (has_text(patch, pos, marker)) break;
    if (!base::fits(pos, offset_width + 2, patch.size())) return malformed(CUT_SHORT);
    const std::uint64_t offset = load_be_n(patch.data() + pos, offset_width);
    const std::uint64_t size = load_be_n(patch.data() + pos + offset_width, 2);
    pos += offset_width + 2;

    base::Bytes data;
    std::uint64_t end;
    std::uint8_t fill = 0;
    if (size != 0) {
      if (!base::fits(pos, size, patch.size())) return malformed(CUT_SHORT);
      data = patch.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(size));
      pos += size;
      end = offset + size;
    } else {
      if (!base::fits(pos, 3, patch.size())) return malformed(CUT_SHORT);
      end = offset + load_be_n(patch.data() + pos, 2);
      fill = patch[pos + 2];
      pos += 3;
    }
    if (end > out.size()) {
      if (end > max_output) return malformed(PATCH_TOO_LARGE);
      out.resize(static_cast<std::size_t>(end));
    }
    if (size != 0) {
      std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    } else {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(offset),
                out.begin() + static_cast<std::ptrdiff_t>(end), fill);
    }
  }
  pos += marker.size();
  // IPS may end with the 24-bit length of the result; a length that would grow it is ignored.
  if (!ips32 && patch.size() - pos >= 3) {
    const std::uint64_t length = load_be_n(patch.data() + pos, 3);
    if (length <= out.size()) out.resize(static_cast<std::size_t>(length));
  }
  return out;
}

Output apply_bps(base::Bytes patch, base::Bytes source, std::uint64_t max_output) {
  if (patch.size() < 16 || !has_text(patch, 0, "BPS1")) return malformed(NOT_BPS);
  const std::size_t footer = patch.size() - 12;
  if (crc32(patch.first(patch.size() - 4)) != base::load_le<std::uint32_t>(&patch[footer + 8])) {
    return malformed(BPS_DAMAGED);
  }
  if (crc32(source) != base::load_le<std::uint32_t>(&patch[footer])) {
    return std::unexpected(FsError::patch_source_mismatch());
  }

  BpsBody body(patch);
  VELMOR_TRY(const std::uint64_t source_size, body.number());
  VELMOR_TRY(const std::uint64_t target_size, body.number());
  VELMOR_TRY(const std::uint64_t metadata_size, body.number());
  VELMOR_TRY_STATUS(body.take(metadata_size));
  if (source.size() != source_size) return std::unexpected(FsError::patch_source_mismatch());
  if (target_size > max_output) return malformed(PATCH_TOO_LARGE);

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(target_size));
  std::uint64_t source_cursor = 0;
  std::uint64_t target_cursor = 0;
  while (!body.done()) {
    VELMOR_TRY(const std::uint64_t n, body.number());
    const std::uint64_t length = (n >> 2) + 1;
    // The output never shrinks, so an action past the target size can only end in a wrong
    // target; stopping here also keeps a repeating target copy from growing without bound.
    if (length > target_size - std::min<std::uint64_t>(out.size(), target_size)) {
      return malformed(WRONG_TARGET);
    }
    switch (n & 3) {
      case 0: {  // source read: the source bytes at the output's own position
        const auto bytes = base::sub_bytes(source, out.size(), length);
        if (!bytes) return malformed(CUT_SHORT);
        append(out, *bytes);
        break;
      }
      case 1: {  // target read: bytes from the patch
        VELMOR_TRY(const auto bytes, body.take(length));
        append(out, bytes);
        break;
      }
      case 2: {  // source copy
        VELMOR_TRY(const std::uint64_t m, body.number());
        VELMOR_TRY_STATUS(move_cursor(source_cursor, m));
        const auto bytes = base::sub_bytes(source, source_cursor, length);
        if (!bytes) return malformed(CUT_SHORT);
        append(out, *bytes);
        source_cursor += length;
        break;
      }
      default: {  // target copy, byte by byte so that it may overlap what it writes
        VELMOR_TRY(const std::uint64_t m, body.number());
        VELMOR_TRY_STATUS(move_cursor(target_cursor, m));
        // Cursor and output end advance together, so the first byte decides for all.
        const std::size_t start = out.size();
        if (target_cursor >= start) return malformed(CUT_SHORT);
        out.resize(start + static_cast<std::size_t>(length));
        const auto from = static_cast<std::size_t>(target_cursor);
        for (std::size_t i = 0; i < length; ++i) out[start + i] = out[from + i];
        target_cursor += length;
        break;
      }
    }
  }
  if (out.size() != target_size || crc32(out) != base::load_le<std::uint32_t>(&patch[footer + 4])) {
    return malformed(WRONG_TARGET);
  }
  return out;
}

}  // namespace velmor::fs
