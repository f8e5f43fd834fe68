// The host copy of one guest colour or depth buffer: its images, read-backs and the bookkeeping
// of drawn, published, cleared and CPU-overwritten rows, with the kept guest bytes.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/surface_format.hpp"
#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::vulkan::renderer {

// Guest rows [first, end).
struct RowRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};
// Byte offsets [start, end) from a surface's address.
struct ByteRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
[[nodiscard]] std::string debug_string(const RowRange& rows);
[[nodiscard]] std::string debug_string(const ByteRange& bytes);

// A host-visible buffer the GPU copies a surface into for the CPU.
struct HostCopy {
  GpuBuffer buffer;
  std::uint64_t serial = 0;  // the batch that fills it
  bool current = false;
};

// The screen-oriented copy: taken once the core's capture holds its serial; the CPU pictures
// made from it when their batches retired, by batch serial.
struct ScreenCopy {
  HostCopy copy;
  bool taken = false;
  std::map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> pictures;
};

enum class ScreenImageState : std::uint8_t { Made, Current };

// A rotated RGBA8 image of a surface.
struct ScreenImage {
  GpuImage image;
  std::uint64_t serial = 0;
  ScreenImageState state = ScreenImageState::Made;
};

// The last whole-surface clear by a memory fill; current while `change_count` is the surface's.
struct LastClear {
  std::uint64_t change_count = 0;
  VkClearValue value{};
};

// Tile height of the console's buffers: rows are tracked in strips of this many.
inline constexpr std::uint32_t STRIP_ROWS = 8;

// A first row rounded down to a strip, clamped to the height.
[[nodiscard]] std::uint32_t strip_first_row(std::uint32_t row, std::uint32_t height);
// An end row rounded up to a strip; the height when that is not below it or the rounding
// would pass 32 bits.
[[nodiscard]] std::uint32_t strip_end_row(std::uint32_t row, std::uint32_t height);

[[nodiscard]] std::uint32_t bytes_per_pixel(const gpu::SurfaceFormat& format);

struct Surface {
  std::optional<GpuImage> guest_image;  // at guest size, the bridge to and from `image`
  std::optional<GpuImage> twin;
  std::optional<LastClear> last_clear;
  std::array<std::optional<GpuImage>, 2> tape_twins;
  std::vector<std::uint8_t> kept;  // empty, or exactly the byte length
  std::optional<HostCopy> cpu_copy;
  std::optional<ScreenCopy> screen_copy;
  gpu::SurfaceFormat format = gpu::ColorFormat::Rgba8;
  std::optional<ScreenImage> screen_image;
  std::optional<ScreenImage> twin_screen_image;
  GpuImage image;  // at `scale`; every draw renders into it
  std::uint64_t change_count = 0;
  std::uint64_t twin_generation = 0;
  std::optional<RowRange> dirty;  // drawn on the GPU, not yet written back
  std::optional<RowRange> read_watched;
  std::optional<RowRange> write_watched;
  std::optional<RowRange> cleared;  // filled in guest memory and on the GPU alike
  std::optional<ByteRange> stale;   // overwritten by a CPU fill while dirty
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scale = 1;
  std::uint32_t twin_scale = 1;
  bool tiled = false;
  std::optional<std::uint32_t> kept_value;  // the one pixel value the kept bytes repeat
  bool valid = false;
  bool twin_current = false;

  [[nodiscard]] std::uint32_t bytes_per_pixel() const { return renderer::bytes_per_pixel(format); }
  [[nodiscard]] bool is_depth() const { return std::holds_alternative<gpu::DepthFormat>(format); }
  [[nodiscard]] std::uint64_t stride() const { return std::uint64_t{width} * bytes_per_pixel(); }
  [[nodiscard]] std::uint64_t byte_length() const { return stride() * height; }
  // One past the last guest byte.
  [[nodiscard]] std::uint64_t end_address() const { return address + byte_length(); }

  // Whether the dirty bytes outside `stale` overlap [start, start + len).
  [[nodiscard]] bool dirty_overlap(std::uint32_t start, std::uint32_t len) const;
  // The rows of a tiled surface that the range covers in whole strips; none for a range over
  // the whole surface.
  [[nodiscard]] std::optional<RowRange> tile_rows_of_range(std::uint32_t start,
                                                           std::uint32_t len) const;

  // Widens `dirty` to rows [first, end), in whole strips.
  void mark_rows_dirty(std::uint32_t first, std::uint32_t end);
  void mark_all_dirty();
  // Every change of contents or of `dirty`: a new count, read-backs and screen image out of date.
  void contents_changed();

  // Adds the dirty rows not yet published to guest memory's write watch (track_drawn_rows) or
  // read watch (track_depth_rows).
  void track_drawn_rows(memory::GuestMemory& memory);
  void track_depth_rows(memory::GuestMemory& memory);

  // Remembers the guest bytes the surface was just loaded with: the whole buffer of one pixel
  // value repeated as that value, anything else as a copy.
  void keep_contents(base::Bytes bytes);
  // The kept bytes, made concrete.
  const std::vector<std::uint8_t>& kept_contents();
  // Whether a CPU write of the bytes at offsets [from, to) leaves the kept contents unchanged.
  [[nodiscard]] bool write_matches_contents(std::uint64_t from, std::uint64_t to,
                                            base::Bytes bytes) const;

  // What it kept, drew and watched goes, and it is not valid: the next use loads it again.
  void forget_contents();
  // After a restore: everything recorded goes, nothing is written back.
  void forget_recordings();
};

// Destroys every image and buffer the surface holds; the record keeps its bookkeeping.
void destroy_surface_objects(const RendererDevice& device, Surface& surface);

}  // namespace velmor::vulkan::renderer
