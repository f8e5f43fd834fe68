// Header cursor reads.
#include "velmor-fs/src/cursor.hpp"

#include <algorithm>

#include "velmor-base/src/text.hpp"

namespace velmor::fs {

base::Result<Cursor, FsError> Cursor::at(base::Bytes data, std::uint64_t start) {
  if (data.size() < start) return std::unexpected(FsError::out_of_bounds(start, data.size()));
  return Cursor(data, start);
}

base::Result<base::Bytes, FsError> Cursor::bytes(std::uint64_t pos, std::uint64_t length) const {
  if (auto b = base::sub_bytes(data_, pos, length)) return *b;
  return std::unexpected(out_of_bounds(pos));
}

base::Result<std::string, FsError> read_fixed_string(const Cursor& cursor, std::uint64_t pos,
                                                     std::uint64_t width) {
  auto field = cursor.bytes(pos, width);
  if (!field) return std::unexpected(field.error());
  const auto end = std::find(field->begin(), field->end(), std::uint8_t{0});
  return base::utf8_lossy(field->first(static_cast<std::size_t>(end - field->begin())));
}

base::Status<FsError> expect_magic(const Cursor& cursor, std::uint64_t pos,
                                   const FsError::Magic& expected) {
  auto field = cursor.bytes(pos, 4);
  if (!field) return std::unexpected(field.error());
  FsError::Magic found{};
  std::copy(field->begin(), field->end(), found.begin());
  if (found != expected) return std::unexpected(FsError::bad_magic(expected, found, pos));
  return {};
}

}  // namespace velmor::fs
