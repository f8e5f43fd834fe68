// A zipped update read in-process through libzip: only fixed top-level names are looked at, and
// only fixed paths are written, so no stored name ever becomes a destination.
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <memory>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor/src/updater/install.hpp"
#include "velmor/src/updater/update_staging.hpp"

namespace velmor::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view EXTRACT_FAILED = "Could not extract Linux .zip update archive.";
constexpr std::uint64_t PORTLIGHT_LIMIT = std::uint64_t{1} << 20;
constexpr std::size_t ZIP_READ_PIECE = std::size_t{1} << 20;
constexpr std::uint16_t ELF_MAGIC_NUMBER = 0x457F;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { static_cast<void>(zip_fclose(file)); }
};

// A top-level entry of exactly this name that is a regular file: a name ending in "/" is a
// folder, and the Unix mode in the external attributes, when stored, must say regular.
std::optional<zip_uint64_t> regular_entry(zip_t* archive, const char* name) {
  const zip_int64_t index = zip_name_locate(archive, name, ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  const auto at = static_cast<zip_uint64_t>(index);
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, at, 0, &host, &attributes) != 0) {
    return std::nullopt;
  }
  const std::uint32_t type = (attributes >> 16) & S_IFMT;
  if (host == ZIP_OPSYS_UNIX && type != 0 && type != S_IFREG) return std::nullopt;
  return at;
}

// Every piece of the entry as it streams, counted: a stated size is not trusted. False on a
// read error, past `limit`, or when `take` refuses a piece.
template <class Take>
bool stream_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit, Take&& take) {
  const std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  std::vector<std::uint8_t> piece(ZIP_READ_PIECE);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), piece.data(), piece.size());
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return false;
    if (!take(std::span<const std::uint8_t>(piece).first(static_cast<std::size_t>(n)))) {
      return false;
    }
  }
}

void place_portlight(zip_t* archive, const fs::path& folder) {
  const std::optional<zip_uint64_t> index = regular_entry(archive, "portlight.json");
  if (!index) return;
  std::vector<std::uint8_t> bytes;
  const bool read = stream_entry(archive, *index, PORTLIGHT_LIMIT, [&](auto piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  });
  if (read) (void)base::write_file_replacing(folder / "portlight.json", bytes);
}

}  // namespace

base::Status<std::string> expand_update_zip(const fs::path& archive, const fs::path& staged,
                                            const fs::path& executable, const fs::path& folder) {
  int code = 0;
  const std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) return std::unexpected(std::string(EXTRACT_FAILED));

  const std::string asset(LINUX_ASSET_NAME);
  std::optional<zip_uint64_t> index = regular_entry(zip.get(), "velmor");
  if (!index) index = regular_entry(zip.get(), asset.c_str());
  if (!index) return std::unexpected(std::string("Linux update archive did not contain velmor."));

  {
    auto out = StagedFile::create(staged);
    if (!out) return std::unexpected(staging_failure(executable, out.error()));
    std::string write_error;
    const bool read = stream_entry(zip.get(), *index, UPDATE_SIZE_LIMIT, [&](auto piece) {
      auto written = out->write(piece);
      if (!written) write_error = std::move(written.error());
      return written.has_value();
    });
    if (!write_error.empty()) return std::unexpected(staging_failure(executable, write_error));
    if (!read) return std::unexpected(std::string(EXTRACT_FAILED));
    if (auto done = out->finish(); !done) {
      return std::unexpected(staging_failure(executable, done.error()));
    }
  }
  auto magic = read_file_magic(staged);
  if (!magic || *magic != ELF_MAGIC_NUMBER) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    if (!magic) return std::unexpected(std::move(magic.error()));
    return std::unexpected(std::string("Extracted Linux update is not a valid executable."));
  }
  place_portlight(zip.get(), folder);
  return {};
}

}  // namespace velmor::updater
