// Fuzz target: the image file reader over arbitrary bytes. With the first input byte odd, the
// trailing digest is recomputed over the rest, so that mutations reach the table checks and the
// executable buffer behind the SHA-256 check.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-base/src/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::aot::runtime;
  if (size < 1) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if ((data[0] & 1) != 0 && file.size() >= IMAGE_DIGEST_SIZE) {
    const auto body = std::span(file).first(file.size() - IMAGE_DIGEST_SIZE);
    const velmor::base::Sha256Digest digest = velmor::base::Sha256::of(body);
    std::copy(digest.begin(), digest.end(), file.end() - IMAGE_DIGEST_SIZE);
  }
  const int fd = ::memfd_create("aot-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    ::close(fd);
    return 0;
  }
  ::lseek(fd, 0, SEEK_SET);
  auto reader = FileReader::adopt(fd);
  if (!reader) return 0;
  auto runtime = AotImage::read_from(std::move(*reader));
  if (runtime) {
    // What a loaded image answers must stay inside its code.
    for (const AotEntry& entry : runtime->entries()) (void)runtime->lookup(entry.address);
  }
  return 0;
}
