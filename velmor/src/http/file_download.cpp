// The downloading client's start, its file and its error line.
#include "velmor/src/http/file_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "velmor-base/src/text.hpp"

namespace velmor::http {

// Prepares the target file of a download, starts an external client and condenses its error
// output. The file is created empty with access for its owner at most, and an existing file or
// symbolic link at the path is an error. The client runs with its error stream captured, which is
// the kind of text client_error_line reduces to one line.
base::Status<std::string> create_download_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("Could not create download file {}: {}", path.string(), std::strerror(errno)));
  }
  ::close(fd);
  return {};
}

base::Result<base::ChildProcess, std::string> start_file_download(
    const std::vector<std::string>& curl_arguments,
    const std::vector<std::string>& wget_arguments) {
  const base::ChildOptions options{
      .empty_input = true, .discard_output = true, .capture_error = true};
  auto curl = base::ChildProcess::start("curl", curl_arguments, options);
  // wget is tried only when curl cannot be started; a curl that starts and fails later is still
  // the one returned.
  if (curl) return std::move(*curl);
  auto wget = base::ChildProcess::start("wget", wget_arguments, options);
  if (wget) return std::move(*wget);
  return std::unexpected(fmt::format("Could not start downloader (curl/wget): {}", wget.error()));
}

std::string client_error_line(const std::string& error_text) {
  const std::string lossy = base::utf8_lossy(
      {reinterpret_cast<const std::uint8_t*>(error_text.data()), error_text.size()});
  const std::string text(base::trim_whitespace(lossy));
  const auto end = text.find_last_of("\r\n");
  // Trimming first keeps a final newline from yielding an empty line: "a\nb\n" gives "b".
  return end == std::string::npos ? text : std::string(base::trim_whitespace(text.substr(end + 1)));
}

}  // namespace velmor::http
