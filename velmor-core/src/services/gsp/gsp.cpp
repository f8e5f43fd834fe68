// The gsp::Gpu requests: register writes and reads, buffer swaps, command lists, fills and
// copies, and the registration of the interrupt relay queue with its block.
#include "velmor-core/src/services/gsp/gsp.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/gsp/gsp_jobs.hpp"
#include "velmor-core/src/services/gsp/gsp_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-memory/guest_range.hpp"

namespace velmor::core::services {
namespace {

// Dispatches requests by command id in handle_request, where many cases queue a command for the
// GPU and a shared tail sends the plain result. Requests that return more words write their own
// reply and leave before that tail. Register writes are queued too, so the code that reads
// registers first waits for the GPU thread to go idle. The relay event, the shared block's handle
// and the access right live in service_states.gsp and carry over from one request to the next.
constexpr std::uint16_t WRITE_HW_REGS = 0x01;
constexpr std::uint16_t WRITE_HW_REGS_WITH_MASK = 0x02;
constexpr std::uint16_t WRITE_HW_REG_REPEAT = 0x03;
constexpr std::uint16_t READ_HW_REGS = 0x04;
constexpr std::uint16_t SET_BUFFER_SWAP = 0x05;
constexpr std::uint16_t SET_COMMAND_LIST = 0x06;
constexpr std::uint16_t REQUEST_DMA = 0x07;
constexpr std::uint16_t SET_LCD_FORCE_BLACK = 0x0B;
constexpr std::uint16_t TRIGGER_CMD_REQ_QUEUE = 0x0C;
constexpr std::uint16_t SET_DISPLAY_TRANSFER = 0x0D;
constexpr std::uint16_t SET_TEXTURE_COPY = 0x0E;
constexpr std::uint16_t SET_MEMORY_FILL = 0x0F;
constexpr std::uint16_t GET_PERF_LOG = 0x12;
constexpr std::uint16_t REGISTER_INTERRUPT_RELAY_QUEUE = 0x13;
constexpr std::uint16_t UNREGISTER_INTERRUPT_RELAY_QUEUE = 0x14;
constexpr std::uint16_t TRY_ACQUIRE_RIGHT = 0x15;
constexpr std::uint16_t ACQUIRE_RIGHT = 0x16;
constexpr std::uint16_t RELEASE_RIGHT = 0x17;
constexpr std::uint16_t IMPORT_DISPLAY_CAPTURE_INFO = 0x18;
constexpr std::uint16_t SET_TEST_COMMAND = 0x1D;
constexpr std::uint16_t LAST_COMMAND = 0x1F;

// Register offsets are in bytes and external_regs is indexed in words from here: offset 0x400010
// is index 4.
constexpr std::uint32_t EXTERNAL_WINDOW = 0x400000;
// An exclusive bound on the first offset of a plain or masked write. The size limit below is in
// bytes, so one such request writes at most 32 registers.
constexpr std::uint32_t WRITE_LIMIT = 0x420000;
constexpr std::uint32_t WRITE_SIZE_LIMIT = 0x80;
// The result every registration hands the title, the first one or not.
constexpr std::uint32_t REGISTERED = 0x2A07;

std::uint32_t kind_word(gpu::GpuCommandKind kind) {
  return static_cast<std::uint32_t>(kind);
}

// The external register at a register offset, read once the GPU thread is idle; 0 below the
// window, past the block, or on a GPU without the block.
std::uint32_t read_external(System& system, std::uint32_t offset) {
  // Writes are only queued by queue_register_write. Without this wait a read could miss a write
  // requested just before it.
  system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  // This return has to precede the subtraction below, which would wrap for an offset under the
  // window.
  if (offset < EXTERNAL_WINDOW) return 0;
  const auto* gpu = dynamic_cast<const gpu::Gpu*>(&system.gpu->gpu());
  const std::uint32_t index = (offset - EXTERNAL_WINDOW) / 4;
  if (gpu == nullptr || !gpu->external_regs || index >= gpu->external_regs->size()) return 0;
  return (*gpu->external_regs)[index];
}

// The write becomes a GPU command that carries offset and value and asks for no interrupt, so it
// has not necessarily taken effect when this returns.
void queue_register_write(System& system, std::uint32_t offset, std::uint32_t value) {
  system.queue_gx_command({kind_word(gpu::GpuCommandKind::WriteExternalRegister), {offset, value}},
                          gpu::NO_INTERRUPT);
}

// Words read or written per piece of a guest-sized register request.
constexpr std::uint32_t REGISTER_PIECE = 1024;

// The guest's buffer of a register request must lie whole in mapped memory: its size is the
// guest's, and nothing else bounds it.
bool buffer_whole(System& system, const char* what, std::uint32_t address, std::uint32_t words,
                  memory::Access access) {
  if (memory::range_mapped(*system.memory, address, std::uint64_t{words} * 4, access)) {
    return true;
  }
  // The set is keyed by the request's name, so a title that repeats a bad call gets one warning
  // for WriteHWRegRepeat and one for ReadHWRegs.
  static log::OnceSet<std::string_view> once;
  if (once.first(what)) {
    gsp_log().warn("gsp {} of 0x{:X} words at 0x{:08X} refused, not in mapped memory", what, words,
                   address);
  }
  return false;
}

// Sends every word of the guest's buffer to the same register, in order. The offset does not
// advance: a size of 12 queues three writes to one offset.
kernel::ResultCode write_hw_reg_repeat(System& system, CommandBuffer buffer) {
  const std::uint32_t offset = buffer.read(1);
  // The size is in bytes and a rest below 4 is dropped, so 10 bytes are 2 words.
  const std::uint32_t words = buffer.read(2) / 4;
  const std::uint32_t data = buffer.read(4);
  // The whole buffer is checked before the loop, so a refused request has queued no write at all.
  if (!buffer_whole(system, "WriteHWRegRepeat", data, words, memory::Access::Read)) {
    return kernel::RESULT_INVALID_POINTER;
  }
  std::array<std::uint8_t, 4 * REGISTER_PIECE> piece{};
  for (std::uint32_t done = 0; done < words;) {
    // The piece bounds the host memory used for any guest size: 2500 words go as 1024, 1024 and
    // 452.
    const std::uint32_t n = std::min(REGISTER_PIECE, words - done);
    // The settled range and the range copied next must stay the same.
    system.memory->settle_read(data + 4 * done, 4 * n);
    system.memory->read_bytes(data + 4 * done, std::span(piece).first(4 * n));
    for (std::uint32_t i = 0; i < n; ++i) {
      queue_register_write(system, offset, base::load_le<std::uint32_t>(&piece[4 * i]));
    }
    done += n;
  }
  return kernel::RESULT_SUCCESS;
}

kernel::ResultCode read_hw_regs(System& system, CommandBuffer buffer) {
  const std::uint32_t offset = buffer.read(1);
  const std::uint32_t words = buffer.read(2) / 4;
  const std::uint32_t out = buffer.read(4);
  if (!buffer_whole(system, "ReadHWRegs", out, words, memory::Access::Write)) {
    return kernel::RESULT_INVALID_POINTER;
  }
  // One wait covers every word: nothing is queued while the request runs. Only the words of
  // the window are read; the rest are zeros.
  system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  // The cast gives null for a GPU of another type. The lambda below then answers 0 for each word,
  // and the request still succeeds.
  const auto* gpu = dynamic_cast<const gpu::Gpu*>(&system.gpu->gpu());
  const auto window_word = [&](std::uint64_t at) -> std::uint32_t {
    if (at < EXTERNAL_WINDOW || gpu == nullptr || !gpu->external_regs) return 0;
    const std::uint64_t index = (at - EXTERNAL_WINDOW) / 4;
    return index < gpu->external_regs->size() ? (*gpu->external_regs)[index] : 0;
  };
  std::array<std::uint8_t, 4 * REGISTER_PIECE> piece{};
  for (std::uint32_t done = 0; done < words;) {
    const std::uint32_t n = std::min(REGISTER_PIECE, words - done);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Offsets wrap in 32 bits, as the words' own did.
      const std::uint32_t at = offset + 4 * (done + i);
      // For example, a read starting at 0xFFFFFFFC takes its second word from offset 0, which lies
      // below the window and gives 0.
      base::store_le(&piece[4 * i], window_word(at));
    }
    system.memory->settle_write(out + 4 * done, 4 * n);
    // Only the first n words are copied out. In a short last piece the words behind them are left
    // over from the piece before and must not reach the guest.
    system.memory->write_bytes(out + 4 * done, std::span(piece).first(4 * n));
    done += n;
  }
  return kernel::RESULT_SUCCESS;
}

void set_buffer_swap(System& system, CommandBuffer buffer) {
  const std::uint32_t screen = buffer.read(1);
  const std::uint32_t active = buffer.read(2);
  const std::uint32_t left = buffer.read(3);
  const std::uint32_t right = buffer.read(4);
  const std::uint32_t stride = buffer.read(5);
  const std::uint32_t format = buffer.read(6);
  gsp_log().debug(
      "gsp: SetBufferSwap screen {} active {} left 0x{:08X} right 0x{:08X} stride {} format 0x{:X}",
      screen, active, left, right, stride, format);
  const std::uint32_t base = system.kernel->linear_base;
  // The two buffer addresses are translated with the kernel's linear base, since the GPU command
  // takes physical ones. The other four values pass through as the title sent them.
  system.queue_gx_command(
      {kind_word(gpu::GpuCommandKind::SetFramebuffer),
       {screen, active, gsp_to_physical(left, base), gsp_to_physical(right, base), stride, format}},
      gpu::NO_INTERRUPT);
}

// Both fills or neither: a fill outside mapped memory refuses the request.
kernel::ResultCode set_memory_fill(System& system, CommandBuffer buffer) {
  // Words 1 to 3 hold the start, value and end of the first fill and words 4 to 6 those of the
  // second; their control words follow together at 7 and 8.
  const std::uint32_t control0 = buffer.read(7);
  const std::uint32_t control1 = buffer.read(8);
  // Both ranges are tested before either fill is queued. Testing the second one later could leave
  // the first fill queued behind an error result.
  if (!memory_fill_whole(system, buffer.read(1), buffer.read(3)) ||
      !memory_fill_whole(system, buffer.read(4), buffer.read(6))) {
    static log::Once once;
    if (once.first()) {
      gsp_log().warn(
          "gsp SetMemoryFill 0x{:08X}..0x{:08X}, 0x{:08X}..0x{:08X} refused, not in "
          "mapped memory",
          buffer.read(1), buffer.read(3), buffer.read(4), buffer.read(6));
    }
    return kernel::RESULT_INVALID_POINTER;
  }
  // Bits 8 and 9 of the control word are passed on, so 0x201 gives 2. Each fill is queued with its
  // own interrupt, PSC0 here and PSC1 for the second.
  queue_memory_fill(system, buffer.read(1), buffer.read(2), buffer.read(3), (control0 >> 8) & 3,
                    GSP_PSC0);
  queue_memory_fill(system, buffer.read(4), buffer.read(5), buffer.read(6), (control1 >> 8) & 3,
                    GSP_PSC1);
  return kernel::RESULT_SUCCESS;
}

// The block's page and object, made once; false (nothing made) when BASE has no free page.
bool make_block(System& system) {
  Gsp& gsp = system.service_states.gsp;
  // The stored handle doubles as the mark that the block exists, so a repeated registration takes
  // no second page.
  if (gsp.shared_memory_handle) return true;
  memory::PhysicalMemory& physical = system.memory->physical();
  const auto page = physical.alloc(memory::MemoryRegion::Base, GSP_BLOCK_SIZE);
  if (!page) {
    gsp_log().error("GSP shared memory");
    return false;
  }
  // The page is cleared before an object or handle refers to it, so the title finds zeros in a new
  // block.
  physical.zero(page->phys, GSP_BLOCK_SIZE);
  kernel::Kernel& k = *system.kernel;
  kernel::SharedMemory block;
  block.name = "GSP";
  block.size = GSP_BLOCK_SIZE;
  block.physical_address = page->phys;
  const std::uint32_t index = k.insert_object(std::move(block));
  // The service's own reference: the block outlives the title's handle to it.
  k.objects.retain(index);
  // Set last, once page and object exist, because a set handle makes later calls return early with
  // success.
  gsp.shared_memory_handle = k.handles.insert(k, index, "GSP shared memory");
  return true;
}

void register_interrupt_relay_queue(System& system, CommandBuffer buffer) {
  // With no page for the block the title gets the out-of-memory result and nothing changes.
  if (!make_block(system)) {
    buffer.reply_result(REGISTER_INTERRUPT_RELAY_QUEUE, kernel::RESULT_OUT_OF_MEMORY);
    return;
  }
  Gsp& gsp = system.service_states.gsp;
  kernel::Kernel& k = *system.kernel;
  // The handle is the title's and may resolve to nothing, or to an object that is gone. The event
  // is then left empty, and the registration still goes through.
  std::optional<std::uint32_t> event = k.resolve_handle(buffer.read(3));
  if (event && k.objects.get(*event) != nullptr) {
    // The new event is retained before the old one is released below. If a title registers the
    // same event twice, the other order could drop its last reference while it is still needed.
    k.objects.retain(*event);
  } else {
    event.reset();
  }
  const std::optional<std::uint32_t> old = std::exchange(gsp.relay_event, event);
  if (old) k.release_object(*old);
  // The handle is kept as the title sent it, even when no event was found for it.
  gsp.relay_event_handle = buffer.read(3);
  gsp_log().debug("gsp: registered interrupt relay queue, slot {}", gsp.thread_slot);
  // The header names command 0x13 with two plain words, the result and the slot, and two
  // translated ones, the descriptor 0 and the block's handle.
  buffer.write(0, 0x00130082);
  buffer.write(1, REGISTERED);
  buffer.write(2, gsp.thread_slot);
  buffer.write(3, 0);
  buffer.write(4, *gsp.shared_memory_handle);
}

void unregister_interrupt_relay_queue(System& system) {
  Gsp& gsp = system.service_states.gsp;
  // The handle and the event are dropped, but the block and its handle stay, so a later
  // registration returns the same block.
  gsp.relay_event_handle.reset();
  // The field is emptied as its value is taken, so a second unregister finds nothing and the
  // reference is released just once.
  if (const std::optional<std::uint32_t> old = std::exchange(gsp.relay_event, std::nullopt)) {
    system.kernel->release_object(*old);
  }
}

void import_display_capture_info(System& system, CommandBuffer buffer) {
  const LcdFramebuffers fb = system.lcd_framebuffers();
  // The 0x240 in the header stands for nine plain words: the result and the eight values written
  // to words 2 to 9, top screen first.
  buffer.write(0, 0x00180240);
  buffer.write(1, 0);
  const std::array<std::uint32_t, 8> words = {fb.top_left,      fb.top_right,    fb.top_format,
                                              fb.top_stride,    fb.bottom_left,  fb.bottom_right,
                                              fb.bottom_format, fb.bottom_stride};
  for (std::uint32_t i = 0; i < words.size(); ++i) buffer.write(2 + i, words[i]);
}

}  // namespace

void Gsp::write_hw_regs(System& system, std::uint32_t offset, std::uint32_t size,
                        std::uint32_t data_address, bool masked, std::uint32_t mask_address) {
  // A request out of range is dropped whole with a warning. Nothing is returned to the caller,
  // which goes on to reply with success.
  if (offset >= WRITE_LIMIT || size > WRITE_SIZE_LIMIT) {
    gsp_log().warn("gsp WriteHWRegs out of range: offset 0x{:X} size 0x{:X}", offset, size);
    return;
  }
  memory::GuestMemory& mem = *system.memory;
  for (std::uint32_t i = 0; i < size / 4; ++i) {
    std::uint32_t value = mem.read_u32(data_address + 4 * i);
    if (masked) {
      const std::uint32_t mask = mem.read_u32(mask_address + 4 * i);
      // Bits set in the mask come from the new value and the rest from the register: value 0x1234
      // with mask 0x00FF over 0xABCD gives 0xAB34. The read waits for the GPU on every word, so it
      // also sees writes queued by earlier words of this request.
      value = (value & mask) | (read_external(system, offset + 4 * i) & ~mask);
    }
    queue_register_write(system, offset + 4 * i, value);
  }
}

bool Gsp::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  // False means that no reply was written, which leaves the answer for these ids to the caller.
  if (id == 0 || id > LAST_COMMAND || id == SET_TEST_COMMAND) return false;
  kernel::ResultCode result = kernel::RESULT_SUCCESS;
  switch (id) {
    case WRITE_HW_REGS:
      write_hw_regs(system, buffer.read(1), buffer.read(2), buffer.read(4), false, 0);
      break;
    case WRITE_HW_REGS_WITH_MASK:
      write_hw_regs(system, buffer.read(1), buffer.read(2), buffer.read(4), true, buffer.read(6));
      break;
    case WRITE_HW_REG_REPEAT:
      result = write_hw_reg_repeat(system, buffer);
      break;
    case READ_HW_REGS:
      result = read_hw_regs(system, buffer);
      break;
    case SET_BUFFER_SWAP:
      set_buffer_swap(system, buffer);
      break;
    case SET_COMMAND_LIST:
      queue_command_list(system, buffer.read(1), buffer.read(2));
      break;
    case REQUEST_DMA:
      if (!queue_dma(system, buffer.read(1), buffer.read(2), buffer.read(3))) {
        result = kernel::RESULT_INVALID_POINTER;
      }
      break;
    case SET_LCD_FORCE_BLACK:
      // Only the low byte of the word counts, so 0x100 turns the forced black off.
      system.lcd_force_black = (buffer.read(1) & 0xFF) != 0;
      break;
    case TRIGGER_CMD_REQ_QUEUE:
      trigger_cmd_req_queue(system);
      break;
    case SET_DISPLAY_TRANSFER:
    case SET_TEXTURE_COPY: {
      // Both requests carry the same five words and differ only in the kind of command queued.
      const gpu::GpuCommandKind kind = id == SET_DISPLAY_TRANSFER
                                           ? gpu::GpuCommandKind::DisplayTransfer
                                           : gpu::GpuCommandKind::TextureCopy;
      queue_transfer(system, kind_word(kind), buffer.read(1), buffer.read(2), buffer.read(3),
                     buffer.read(4), buffer.read(5));
      break;
    }
    case SET_MEMORY_FILL:
      result = set_memory_fill(system, buffer);
      break;
    case GET_PERF_LOG:
      // Replies with two plain words, a success result and a 0, and must return here because the
      // tail would write a reply of its own.
      buffer.write(0, 0x00120080);
      buffer.write(1, 0);
      buffer.write(2, 0);
      return true;
    case REGISTER_INTERRUPT_RELAY_QUEUE:
      register_interrupt_relay_queue(system, buffer);
      return true;
    case UNREGISTER_INTERRUPT_RELAY_QUEUE:
      unregister_interrupt_relay_queue(system);
      break;
    case TRY_ACQUIRE_RIGHT:
    case ACQUIRE_RIGHT:
      // Both forms just set the flag, whoever holds the right; neither waits nor fails.
      system.service_states.gsp.right_acquired = true;
      break;
    case RELEASE_RIGHT:
      system.service_states.gsp.right_acquired = false;
      break;
    case IMPORT_DISPLAY_CAPTURE_INFO:
      import_display_capture_info(system, buffer);
      return true;
    default:
      // Cache flushes, rights, QoS and the rest: nothing to do.
      break;
  }
  // Sends the result alone under the request's id. A case that answers with more words has to
  // return before this line.
  buffer.reply_result(id, result);
  return true;
}

}  // namespace velmor::core::services
