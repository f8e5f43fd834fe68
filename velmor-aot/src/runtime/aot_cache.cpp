// Loading and saving the cache file of compiled images.
#include "velmor-aot/src/runtime/aot_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::aot::runtime {

namespace {

log::Logger& cache_log() {
  static auto& log = log::logger("velmor");
  return log;
}

// The error_code overload keeps a failed delete from throwing, so a cleanup cannot replace the
// result the caller is about to return.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The cache folder exists as a real folder of this user; a new one is 0700.
base::Status<std::string> prepare_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  // EEXIST passes here because the name may be taken by anything; the lstat below decides whether
  // it is usable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(error_text(errno));
  }
  struct stat st{};
  // lstat does not follow a link, so a link in the folder's place fails S_ISDIR even when it
  // points to a good folder.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  }
  return {};
}

base::Status<std::string> write_temp(const std::filesystem::path& temp, const AotImage& image) {
  // A leftover of an earlier save is nobody's: it goes, and the new file is made afresh.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
  // O_CREAT with O_EXCL fails when the name exists, even as a link, so the bytes can only go into
  // a file made by this very call.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text(errno));
  FileWriter writer(fd);
  auto status = image.write_to(writer);
  // The data is synced before save_aot_cache renames the file, so the final name does not come to
  // stand for content that is still unwritten.
  if (status && ::fsync(fd) != 0) status = std::unexpected(error_text(errno));
  // The descriptor is closed whatever happened before, but a close error counts only if no earlier
  // error is held.
  if (::close(fd) != 0 && status) status = std::unexpected(error_text(errno));
  return status;
}

// Syncing the folder makes the rename itself durable. Failures are ignored, since the new file is
// already in place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path aot_cache_path(const std::optional<std::filesystem::path>& data_folder,
                                     std::uint64_t title_id, std::uint64_t text_hash) {
  const std::filesystem::path base = data_folder.value_or(std::filesystem::path("."));
  // The version is part of the name, so an image of another format version is not even looked up.
  return base / "cache" /
         fmt::format("aot_v{}_{}_{:016X}_{:016X}.aot", IMAGE_VERSION, "x86_64", title_id,
                     text_hash);
}

std::filesystem::path aot_cache_temp_path(const std::filesystem::path& cache) {
  std::filesystem::path temp = cache;
  // += extends the file name, where / would make a child. The temporary thus shares the cache
  // file's folder, which lets rename replace the file in one step.
  temp += ".tmp";
  return temp;
}

std::optional<AotRuntime> load_aot_cache(const std::filesystem::path& path, std::uint64_t title_id,
                                         std::uint64_t text_hash) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  const auto started = std::chrono::steady_clock::now();
  auto reader = FileReader::open(path);
  if (!reader) {
    cache_log().warn("qel: could not open AOT cache {}: {}", path.string(), reader.error());
    return std::nullopt;
  }
  auto runtime = AotImage::read_from(std::move(*reader));
  if (!runtime) {
    cache_log().warn("qel: AOT cache {} load failed ({}), rebuilding", path.string(),
                     runtime.error());
    remove_quietly(path);
    return std::nullopt;
  }
  // The name carries the keys too, but a file can be copied or renamed, so the keys stored inside
  // decide.
  if (runtime->title_id() != title_id || runtime->text_hash() != text_hash) {
    cache_log().warn("qel: AOT cache {} header mismatch, rebuilding", path.string());
    remove_quietly(path);
    return std::nullopt;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  cache_log().info("qel: loaded AOT cache {} in {:.0f}ms", path.string(), took.count());
  return std::move(*runtime);
}

base::Status<std::string> save_aot_cache(const std::filesystem::path& path, const AotImage& image) {
  const std::filesystem::path folder = path.parent_path();
  const std::filesystem::path temp = aot_cache_temp_path(path);
  auto status = prepare_folder(folder);
  if (status) {
    status = write_temp(temp, image);
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) {
      status = std::unexpected(error_text(errno));
    }
    // This covers a failed write as well as a failed rename; after a good rename the temporary
    // name is already gone.
    if (!status) remove_quietly(temp);
  }
  if (!status) {
    cache_log().warn("qel: could not save AOT cache {}: {}", path.string(), status.error());
    return status;
  }
  // This must follow the rename, which is the folder change to be synced.
  sync_folder(folder);
  cache_log().info("qel: saved AOT cache to {}", path.string());
  return {};
}

}  // namespace velmor::aot::runtime
