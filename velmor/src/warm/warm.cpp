// The warm-up thread: the program's pages touched, the game file read through once.
#include "velmor/src/warm/warm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor/src/warm/image_pass.hpp"

namespace velmor::warm {

std::atomic<std::uint64_t> warm_bytes_total{0};
std::atomic<std::uint64_t> warm_bytes_done{0};

namespace {

// 8 MiB, allocated on the heap by read_file_through, as it would be too much for many thread
// stacks.
constexpr std::size_t CHUNK_BYTES = 0x800000;

log::Logger& warm_log() {
  return log::logger("velmor::warm");
}

// One byte of a page. The program's own memory includes the sanitizers' guard bytes around
// globals and data other threads write: this load is neither checked nor optimised away.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void touch_page(
    std::uintptr_t at) {
  static_cast<void>(*reinterpret_cast<const volatile std::uint8_t*>(at));
}

// Steps from the part's begin: [0x10000, 0x11801) reads at 0x10000 and 0x11000 and adds 8192, the
// same rounding as the plan's `touched`.
void touch_pages(AddressRange part) {
  for (std::uintptr_t at = part.begin; at < part.end; at += PAGE_BYTES) {
    touch_page(at);
    // Relaxed is enough for a bare progress count, as no other data is published through it.
    warm_bytes_done.fetch_add(PAGE_BYTES, std::memory_order_relaxed);
    // Leaves before `at` is advanced past the end, which could wrap around for a part at the top
    // of the address space.
    if (part.end - at <= PAGE_BYTES) break;
  }
}

std::string read_own_maps() {
  // Files under /proc report a size of 0, so the text is read until the stream ends and not by
  // size.
  std::ifstream in("/proc/self/maps", std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t size_of(const AddressRange& range) {
  return range.end - range.begin;
}

}  // namespace

void start_warm_thread(const std::optional<std::filesystem::path>& game) {
  if (base::env_present("VELMOR_NO_WARM")) return;
  try {
    std::thread([game] {
      base::set_thread_name("warm");
      warm_thread_main(game);
    }).detach();
  } catch (const std::system_error& e) {
    warm_log().warn("could not start bringing the code into memory, {}", e.code().message());
  }
}

void warm_thread_main(const std::optional<std::filesystem::path>& game) {
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t file_size = 0;
  if (game) {
    // The error_code form does not throw; when the size is unknown, the total covers the image
    // alone.
    std::error_code error;
    const auto size = std::filesystem::file_size(*game, error);
    if (!error) file_size = size;
  }
  // Stored before the first page is touched, so that progress is never counted against a total of
  // 0.
  warm_bytes_total.store(file_size + size_of(own_image_extent()));
  const std::uint64_t touched = touch_own_image();
  const std::uint64_t read = game ? read_file_through(*game) : 0;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  // The shift drops fractions: 5.9 MiB is logged as 5.
  warm_log().info("brought {} MiB of code and {} MiB of the ROM into memory in {:.1f} s",
                  touched >> 20, read >> 20, seconds.count());
}

std::uint64_t touch_own_image() {
  const AddressRange image = own_image_extent();
  if (image.begin >= image.end) return 0;
  // An unreadable maps file plans nothing: the whole image counts as skipped.
  return touch_image(image, read_own_maps());
}

std::uint64_t touch_image(AddressRange image, std::string_view maps) {
  const ImagePass pass = plan_image_pass(image, maps);
  for (const AddressRange& part : pass.parts) touch_pages(part);
  // Skipped bytes count as done so that the image's share can reach its full size: 0xF000 touched
  // of 0x10000 adds 0x1000. The comparison keeps the unsigned difference from wrapping when page
  // rounding makes `touched` the larger.
  if (size_of(image) > pass.touched) warm_bytes_done.fetch_add(size_of(image) - pass.touched);
  return pass.touched;
}

std::uint64_t read_file_through(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint8_t> buffer(CHUNK_BYTES);
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Counts what arrived, since a read may return less than the buffer holds. The bytes
    // themselves are overwritten by the next piece; reading them is what brings the file into the
    // system's cache.
    warm_bytes_done.fetch_add(static_cast<std::uint64_t>(n));
    read += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return read;
}

}  // namespace velmor::warm
