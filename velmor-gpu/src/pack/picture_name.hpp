// The names of texture-pack files: which are pictures, and the texture hash a picture's name or
// a pack.json key carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::gpu::pack {

enum class PackFileKind : std::uint8_t {
  Other,        // ignored
  Picture,      // a PNG picture
  NotReadable,  // DDS or KTX: counted and reported, never used
};

// By the pieces of the name split at ".": two or three, the last "png" in any case, a middle
// piece "norm" passed over.
[[nodiscard]] PackFileKind pack_file_kind(std::string_view file_name);

// The rest of the text after its leading run of decimal digits; none without a leading digit.
[[nodiscard]] std::optional<std::string_view> skip_digits(std::string_view text);

// The hash of a picture named "tex1_<w>x<h>_[0x]<hex>_<format>..." (only the first "."-piece
// is read); none when the name breaks the form or the hash does not fit in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> hash_in_picture_name(std::string_view file_name);

// The hash of a pack.json "textures" key: trimmed, an optional "0x" or "0X" dropped, the leading
// run of hexadecimal digits; none without a digit or past 64 bits.
[[nodiscard]] std::optional<std::uint64_t> hash_of_pack_key(std::string_view key);

}  // namespace velmor::gpu::pack
