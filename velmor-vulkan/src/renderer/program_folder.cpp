// Program files saved through a temporary of this process, and the folder scanned.
#include "velmor-vulkan/src/renderer/program_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Stores each translated program as its own file and reads a folder of them back into memory. A
// save stops early when the name is taken; otherwise the bytes go through a temporary beside the
// target and reach the final name by rename, so a scan finds no half-written file under that name.
// System calls report through errno, which has to be captured before another call can overwrite
// it. Failures end in a log warning or a shorter list, not in an error for the caller.
std::error_code errno_code() {
  return {errno, std::generic_category()};
}

base::Status<std::error_code> write_whole(int fd, base::Bytes bytes) {
  // write may take fewer bytes than asked, so the span shrinks by what was taken until nothing is
  // left; empty input makes no call and succeeds.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary is this process's own: created new, never through a link; whatever fails
// removes it.
base::Status<std::error_code> keep_program_file(const std::filesystem::path& path,
                                                base::Bytes bytes, RenameFile rename) {
  std::filesystem::path temp = path;
  // Staying in the target's folder keeps the rename within one filesystem. In process 4321, "a.x"
  // becomes "a.4321.part".
  temp.replace_extension(fmt::format("{}.part", ::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Returns before the unlink below: a file already there under this name was not created by this
  // call.
  if (fd < 0) return std::unexpected(errno_code());
  auto written = write_whole(fd, bytes);
  // Flushed before the rename, so the final name is not given to data still waiting to be written.
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_code());
  // Closed even after a failed write, and an earlier error is kept over the one from close.
  if (::close(fd) != 0 && written) written = std::unexpected(errno_code());
  if (written && rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(errno_code());
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

std::filesystem::path programs_folder(const std::filesystem::path& cache_path,
                                      std::uint64_t version) {
  std::filesystem::path folder = cache_path;
  // "/cache/title.bin" with version 0x2A gives "/cache/title.programs/000000000000002A".
  folder.replace_extension("programs");
  return folder / fmt::format("{:016X}", version);
}

void save_program(const std::filesystem::path& folder, const ProgramKey& key, std::string_view glsl,
                  std::span<const std::uint32_t> words, RenameFile rename) {
  const std::filesystem::path path = folder / program_file_name(key);
  struct stat st{};
  // lstat does not follow links, so even a dangling link counts as a taken name.
  if (::lstat(path.c_str(), &st) == 0) return;
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (!failed) {
    const std::vector<std::uint8_t> bytes = program_file_bytes(key, glsl, words);
    if (auto kept = keep_program_file(path, bytes, rename); !kept) failed = kept.error();
  }
  if (failed) {
    hardware_log().warn("could not keep translated program {:016X} in {}, {}", key.reach_hash,
                        folder.string(), failed.message());
  }
}

std::vector<StoredProgram> scan_programs(const std::filesystem::path& folder) {
  std::vector<StoredProgram> programs;
  const auto entries = base::list_folder(folder);
  if (!entries) return programs;
  for (const base::FolderEntry& entry : *entries) {
    // A file that yields no program is skipped and the scan goes on.
    if (auto program = read_program_file(entry)) programs.push_back(std::move(*program));
  }
  return programs;
}

}  // namespace velmor::vulkan::renderer
