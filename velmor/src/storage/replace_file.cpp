// Writing a whole file through a temporary name and a rename, creating its folders first.
#include "velmor/src/storage/replace_file.hpp"

#include <cstdint>
#include <system_error>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/files.hpp"

namespace velmor::storage {

base::Status<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  const auto written = base::write_file_replacing(
      path, base::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace velmor::storage
