// The 16-byte format record and the debug form of the format parameters.
#include "velmor-core/src/services/host_archive/format_info.hpp"

#include <fmt/format.h>

namespace velmor::core::services::host_archive {

std::array<std::uint8_t, FORMAT_RECORD_SIZE> encode_format_record(const FormatInfo& info) {
  // Zero-initialised, so bytes 13 to 15 are written as zeros without being set below.
  std::array<std::uint8_t, FORMAT_RECORD_SIZE> record{};
  base::store_le(record.data(), info.total_size);
  base::store_le(record.data() + 4, info.directories);
  base::store_le(record.data() + 8, info.files);
  record[12] = info.duplicate_data ? 1 : 0;
  return record;
}

std::optional<FormatInfo> decode_format_record(base::Bytes record) {
  // Must come before the loads, which read at fixed offsets up to byte 12 and so need 13 bytes.
  if (record.size() < FORMAT_RECORD_MIN_SIZE) return std::nullopt;
  // Bytes 0A 00 00 00 at offset 4 load as 10 directories. Any nonzero flag byte counts as true,
  // though encoding writes just 1 or 0.
  return FormatInfo{base::load_le<std::uint32_t>(record.data()),
                    base::load_le<std::uint32_t>(record.data() + 4),
                    base::load_le<std::uint32_t>(record.data() + 8), record[12] != 0};
}

std::string debug_string(const FormatInfo& info) {
  // Doubled braces are fmt's escape for a literal brace.
  return fmt::format(
      "FormatInfo {{ total_size: {}, directories: {}, files: {}, duplicate_data: {} }}",
      info.total_size, info.directories, info.files, info.duplicate_data);
}

}  // namespace velmor::core::services::host_archive
