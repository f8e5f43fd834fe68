// Writing drawn surfaces back to guest memory through one staging buffer, or from a copy made
// for the CPU ahead of time, and that copy's recording.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/sync_samples.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/surface_copies.hpp"
#include "velmor-vulkan/src/renderer/surface_selection.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/src/renderer/write_back_pixels.hpp"

namespace velmor::vulkan::renderer {
namespace {

// One 400x240 RGBA8 screen.
constexpr std::uint32_t ONE_SCREEN_BYTES = 384000;
// Only the first 20 discards and the first 40 merges are logged, so a title that triggers them
// every frame cannot flood the log.
constexpr std::uint64_t LOGGED_DISCARDS = 20;
constexpr std::uint64_t LOGGED_MERGES = 40;

// Shared by all renderers in the process and never reset here; relaxed atomics are enough because
// nothing else is ordered by them.
std::atomic<std::uint64_t> discards_logged{0};
std::atomic<std::uint64_t> merges_logged{0};

constexpr VkImageAspectFlags DEPTH_PLANES = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
constexpr VkImageAspectFlags COLOR_PLANE = VK_IMAGE_ASPECT_COLOR_BIT;

// A depth surface at scale above 1 without a guest-size image is read at its full scale.
bool reads_full_scale(const Surface& s) {
  return s.is_depth() && s.scale > 1 && !s.guest_image;
}

// Colour takes 4 bytes a pixel whatever the guest format, depth 5: a 4-byte depth word and a
// stencil byte. For 240x400 that is 384,000 or 480,000 bytes, and 1,920,000 for depth read at
// scale 2. Sizing, recording and reading back all use this function, so their offsets agree.
std::uint64_t staged_bytes(const Surface& s) {
  const std::uint64_t n = std::uint64_t{s.width} * s.height;
  if (!s.is_depth()) return 4 * n;
  return reads_full_scale(s) ? 5 * n * s.scale * s.scale : 5 * n;
}

// The surface drops everything it drew: the title used its memory for something else.
void drop_drawn(Surface& s) {
  s.forget_contents();
  s.contents_changed();
}

}  // namespace

// Writes back the surfaces drawn within the range, then marks each surface overlapping it invalid,
// drawn or not. If the write-back fails, it returns before that and the surfaces keep their valid
// flags.
base::Status<std::string> VulkanRenderer::write_back_range(const gpu::MemoryContext& memory,
                                                           std::uint32_t start,
                                                           std::uint32_t length) {
  const SurfaceList over = surfaces_overlapping(surfaces_, start, length);
  SurfaceList drawn = renderer::dirty_overlapping(surfaces_, over, start, length);
  if (!drawn.empty()) {
    base::add_perf_count(base::PerfCount::WriteBackSyncs);
    const std::uint64_t sample = gpu::write_back_samples().fetch_add(1, std::memory_order_relaxed);
    // Logs the first sync, the 41st, the 81st and so on; the count advances even when the log
    // level is off.
    if (sample % 40 == 0 && diag_log().enabled(log::Level::Info)) {
      diag_log().info("{} sync write-back for {:08x}+{:x}: [{}]", "memory", start, length,
                      fmt::join(renderer::describe_surfaces(surfaces_, drawn), ", "));
    }
  }
  // With a skip switch on, a request of exactly one screen's size writes nothing back, yet the
  // overlapping surfaces are still invalidated below.
  if (length == ONE_SCREEN_BYTES && (skip_screen_sync() || velmor::memory::skip_screen_sync())) {
    drawn.clear();
  }
  VELMOR_TRY_STATUS(write_back_surfaces(memory.memory, memory.linear_heap_base, drawn));
  for (const std::size_t i : over) surfaces_[i].valid = false;
  return {};
}

// Splits the list by where the pixels come from. Surfaces with a current CPU copy and dirty rows
// need only a wait for that copy's batch; the rest share one staging pass that submits and waits.
// The staged ones are stored first, so guest memory is not written in list order.
base::Status<std::string> VulkanRenderer::write_back_surfaces(
    memory::GuestMemory& memory, std::uint32_t /*linear_heap_base*/,
    const std::vector<std::size_t>& list) {
  if (list.empty()) return {};
  const base::PerfTimer timer(base::PerfTime::SurfaceWriteBack);
  std::vector<std::size_t> copied;
  std::vector<std::size_t> staged;
  for (const std::size_t i : list) {
    // Indices past the end are skipped without an error.
    if (i >= surfaces_.size()) continue;
    const Surface& s = surfaces_[i];
    const bool from_copy = s.cpu_copy && s.cpu_copy->current && s.dirty;
    (from_copy ? copied : staged).push_back(i);
  }
  if (!staged.empty()) VELMOR_TRY_STATUS(stage_write_backs(memory, staged));
  for (const std::size_t i : copied) {
    Surface& s = surfaces_[i];
    // Checked again because state may have changed since the split: a surface listed twice has
    // lost its dirty rows once the first pass has stored it.
    if (!s.cpu_copy || !s.cpu_copy->current || !s.dirty) continue;
    // A copy still in the open batch has to be submitted first, or the wait below would be for
    // work the GPU never received.
    if (batches_->recording() && s.cpu_copy->serial == batches_->batch_serial()) {
      VELMOR_TRY_STATUS(batches_->submit_batch());
    }
    // The copy's own batch, not those after it.
    VELMOR_TRY_STATUS(batches_->wait_for_serial(s.cpu_copy->serial));
    // Host memory that is not coherent must be invalidated before the CPU reads what the GPU
    // wrote.
    VELMOR_TRY_STATUS(invalidate_if_needed(device_, s.cpu_copy->buffer));
    const GpuBuffer& b = s.cpu_copy->buffer;
    store_surface(memory, s, base::Bytes(b.mapped, static_cast<std::size_t>(b.size)));
  }
  return {};
}

// Reads the surfaces back in one batch: scaled ones are first reduced into their guest-size
// images, then each is copied to its own offset in the shared buffer, and after the wait each
// slice is converted and stored. Submitting and waiting once serves the whole list.
HardwareStatus VulkanRenderer::stage_write_backs(memory::GuestMemory& memory,
                                                 const std::vector<std::size_t>& staged) {
  VELMOR_TRY_STATUS(batches_->begin_batch());
  // Queued draws go into the batch before the copies, so the read-back includes them.
  flush_draws(FlushSite::WriteBack);
  set_timing_category(TimingCategory::Download);
  std::uint64_t size = 0;
  for (const std::size_t i : staged) size += staged_bytes(surfaces_[i]);
  // The buffer is kept between calls and replaced only when too small, so it grows to the largest
  // write-back seen.
  if (!write_back_buffer_ || write_back_buffer_->size < size) {
    if (write_back_buffer_) destroy_buffer(device_, *write_back_buffer_);
    // Emptied before the new buffer is made, so a failed creation does not leave a destroyed
    // handle to be used or destroyed again.
    write_back_buffer_.reset();
    if (size == 0) return {};
    // Rounding up to a power of two avoids making a new buffer for each slightly larger request:
    // 480,000 bytes allocate 524,288.
    VELMOR_TRY(write_back_buffer_, create_host_buffer(device_, std::bit_ceil(size),
                                                      VK_BUFFER_USAGE_TRANSFER_DST_BIT, true));
  }
  const VkCommandBuffer cb = batches_->command_buffer();
  batches_->request_barrier();
  batches_->emit_barrier();
  bool scaled = false;
  for (const std::size_t i : staged) {
    const Surface& s = surfaces_[i];
    if (s.scale <= 1) continue;
    scaled = true;
    // Scaled depth without a guest-size image has nothing to blit into; it is read whole and
    // reduced on the CPU after the wait.
    if (s.guest_image) {
      record_blit_down(device_, cb, s.image, *s.guest_image, s.width, s.height, s.scale,
                       s.is_depth() ? DEPTH_PLANES : COLOR_PLANE);
    }
  }
  // The blits must finish before the copies read their results. One barrier after the loop covers
  // them all.
  if (scaled) {
    batches_->request_barrier();
    batches_->emit_barrier();
  }
  std::uint64_t offset = 0;
  for (const std::size_t i : staged) {
    const Surface& s = surfaces_[i];
    const std::uint32_t s_read = reads_full_scale(s) ? s.scale : 1;
    record_read_back(device_, cb, s.guest_image ? *s.guest_image : s.image, s.is_depth(),
                     s.width * s_read, s.height * s_read, write_back_buffer_->buffer, offset);
    offset += staged_bytes(s);
  }
  // Makes the copied bytes available to host reads; it has to be recorded before the batch is
  // submitted.
  record_host_read_barrier(device_, cb);
  VELMOR_TRY_STATUS(batches_->submit_batch());
  VELMOR_TRY_STATUS(batches_->wait_for_batch());
  VELMOR_TRY_STATUS(invalidate_if_needed(device_, *write_back_buffer_));
  // Walks the same list in the same order as the recording loop, so each offset matches the slice
  // written for that surface.
  offset = 0;
  for (const std::size_t i : staged) {
    Surface& s = surfaces_[i];
    const std::uint64_t bytes = staged_bytes(s);
    const base::Bytes read(write_back_buffer_->mapped + offset, static_cast<std::size_t>(bytes));
    offset += bytes;
    if (reads_full_scale(s)) {
      const std::vector<std::uint8_t> reduced =
          reduce_depth_planes(read, s.width, s.height, s.scale);
      store_surface(memory, s, reduced);
    } else {
      store_surface(memory, s, read);
    }
  }
  return {};
}

// Converts the drawn rows to guest layout, compares guest memory with the bytes kept from before,
// and then stores, merges or discards. After a store or merge the surface is clean and its kept
// bytes match guest memory, unless part of it was stale.
void VulkanRenderer::store_surface(memory::GuestMemory& memory, Surface& s, base::Bytes read_back) {
  const std::vector<std::uint8_t>& kept = s.kept_contents();
  // Without dirty rows the whole height is written.
  const std::uint32_t first = s.dirty ? s.dirty->first : 0;
  const std::uint32_t end = s.dirty ? s.dirty->end : s.height;
  // Holds the whole surface although only the drawn rows are converted; the zeros elsewhere never
  // reach guest memory, because only [from, to) is written.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.byte_length()), 0);
  const bool float_depth = traits_.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
  convert_rows(s, read_back, first, end, float_depth, out);

  const std::uint64_t from = std::uint64_t{first} * s.stride();
  // An end before the first row gives an empty span instead of an unsigned underflow in the size
  // below.
  const std::uint64_t to = std::max(from, std::uint64_t{end} * s.stride());
  std::vector<std::uint8_t> guest(static_cast<std::size_t>(to - from));
  // Read before anything is written, so it shows what the CPU has put there since the surface was
  // kept.
  memory.read_bytes(s.address + static_cast<std::uint32_t>(from), guest);
  const WriteBackDecision d = decide_write_back(s, kept, guest, from, to);
  if (d.choice == WriteBackChoice::Discard) {
    if (discards_logged.fetch_add(1, std::memory_order_relaxed) < LOGGED_DISCARDS) {
      diag_log().warn(
          "not writing back {:08x} {}x{} {}: memory changed under {} of its {} drawn words, the "
          "title has it for something else",
          s.address, s.width, s.height, base::debug(s.format), d.changed_words, d.words);
    }
    // Guest memory stays as the title left it, and the surface gives up its drawing instead.
    drop_drawn(s);
    return;
  }
  if (d.choice == WriteBackChoice::Merge) {
    if (merges_logged.fetch_add(1, std::memory_order_relaxed) < LOGGED_MERGES) {
      diag_log().warn("merging write-back {:08x} {}x{} {}: {} of {} words changed under it",
                      s.address, s.width, s.height, base::debug(s.format), d.changed_words,
                      d.words);
    }
    merge_cpu_chunks(kept, guest, from, to, out);
  }
  // Remembered here because the stale range is reset before it is needed at the end.
  const bool had_stale = s.stale.has_value();
  if (s.stale) {
    // The CPU's fill is newer than anything drawn there.
    const std::uint64_t a = std::max<std::uint64_t>(s.stale->start, from);
    const std::uint64_t b = std::min<std::uint64_t>(s.stale->end, to);
    for (std::uint64_t i = a; i < b; ++i) out[i] = guest[i - from];
  }
  const auto span = std::span<const std::uint8_t>(out).subspan(static_cast<std::size_t>(from),
                                                               static_cast<std::size_t>(to - from));
  memory.write_bytes(s.address + static_cast<std::uint32_t>(from), span);
  // Kept bytes of the right size need only the written span replaced. Otherwise the whole surface
  // is read again, after the write, so that the new bytes are included.
  if (s.kept.size() == s.byte_length()) {
    std::copy(span.begin(), span.end(), s.kept.begin() + static_cast<std::ptrdiff_t>(from));
  } else {
    s.kept.assign(static_cast<std::size_t>(s.byte_length()), 0);
    memory.read_bytes(s.address, s.kept);
  }
  s.dirty.reset();
  s.read_watched.reset();
  s.write_watched.reset();
  s.cleared.reset();
  s.stale.reset();
  // The image lacks the CPU's fill, so it no longer matches guest memory: the surface turns
  // invalid and its kept bytes go.
  if (had_stale) {
    s.kept.clear();
    s.kept_value.reset();
    s.valid = false;
  }
}

// Records a copy of a colour surface into its own host buffer, neither submitting nor waiting.
// write_back_surfaces later finds the batch by serial and waits for that one. Depth returns at
// once and so goes through staging.
HardwareStatus VulkanRenderer::download_surface(std::size_t index) {
  Surface& s = surfaces_.at(index);
  if (s.is_depth()) return {};
  if (!s.cpu_copy) {
    VELMOR_TRY(GpuBuffer buffer, create_host_buffer(device_, std::uint64_t{s.width} * s.height * 4,
                                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT, true));
    // Not current until the copy is recorded, so if opening the batch fails the empty buffer is
    // not taken for the picture.
    s.cpu_copy = HostCopy{.buffer = buffer, .serial = 0, .current = false};
  }
  VELMOR_TRY_STATUS(batches_->begin_batch());
  flush_draws(FlushSite::DownloadSurface);
  set_timing_category(TimingCategory::Capture);
  const VkCommandBuffer cb = batches_->command_buffer();
  batches_->request_barrier();
  batches_->emit_barrier();
  if (s.scale > 1 && s.guest_image) {
    record_blit_down(device_, cb, s.image, *s.guest_image, s.width, s.height, s.scale,
                     VK_IMAGE_ASPECT_COLOR_BIT);
    batches_->request_barrier();
    batches_->emit_barrier();
  }
  record_read_back(device_, cb, s.guest_image ? *s.guest_image : s.image, false, s.width, s.height,
                   s.cpu_copy->buffer.buffer, 0);
  record_host_read_barrier(device_, cb);
  // Taken after the copy is recorded, so it names the batch that holds the commands; current means
  // recorded, not finished.
  s.cpu_copy->serial = batches_->batch_serial();
  s.cpu_copy->current = true;
  return {};
}

}  // namespace velmor::vulkan::renderer
