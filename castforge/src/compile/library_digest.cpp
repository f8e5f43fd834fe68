// Hashing through one descriptor, writing the sidecar fresh.
#include "castforge/src/compile/library_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "castforge/abi/src/checked_open.hpp"
#include "velmor-base/src/sha256.hpp"

namespace castforge::compile {

// Hashes one file and writes the result as a line of hex into another. The digest is complete
// before the sidecar is touched, so a file that cannot be read leaves an old sidecar in place.
velmor::base::Status<std::string> write_digest_file(const std::filesystem::path& digest_of,
                                                    const std::filesystem::path& sidecar) {
  const int in = ::open(digest_of.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto digest = velmor::base::Sha256::of_descriptor(in);
  ::close(in);
  if (!digest) return std::unexpected(digest.error());
  // The old entry is removed, not overwritten, so a link there is dropped and its target keeps its
  // content. A missing sidecar is the normal first run and no error.
  if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // O_EXCL makes this fail if something has appeared at the path since the unlink.
  const int out =
      ::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return std::unexpected(std::string(std::strerror(errno)));
  const std::string text = velmor::base::to_hex(*digest) + "\n";
  const bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (::close(out) != 0 || !written) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

velmor::base::Status<std::string> write_digest_beside(const std::filesystem::path& library) {
  return write_digest_file(library, castforge::abi::sha256_file_of(library));
}

}  // namespace castforge::compile
