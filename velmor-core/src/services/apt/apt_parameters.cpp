// Parameters between the title and the applets: posting, receiving, the title's requests, the
// capture block that answers them, and library applets closed again at once.
#include <algorithm>
#include <utility>

#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/apt/apt_commands.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-core/src/services/system_archives/mii_record.hpp"
#include "velmor-core/src/services/translate.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {
// Carries messages between the title and library applets through one pending slot in the service
// state. Posting fills the slot, replacing whatever was not yet taken, and receiving reads it,
// emptying it only on a take. No applet program is run: a request to an applet is answered at once
// with a capture block, and starting one posts its closing parameter, except for the keyboard,
// whose request is handed on. Each command reads its request words before it replies, because the
// reply overwrites the same buffer.
constexpr std::uint32_t CAPTURE_PAGE = 0x1000;
}  // namespace

StaticBuffer reply_buffer(System& system) {
  // receive_parameter caps its copy at the size returned here and skips an address of 0.
  const kernel::GuestThread* thread = system.kernel->current_thread();
  return read_static_buffer(*system.memory, thread != nullptr ? thread->tls_address : 0, 0);
}

void Apt::post_parameter(System& system, AptParameter parameter) {
  Apt& apt = system.service_states.apt;
  // The slot is filled before the event is signalled, so a thread woken by it finds the parameter
  // there.
  apt.pending_parameter = std::move(parameter);
  if (!apt.parameter_event_handle) return;
  kernel::Kernel& k = *system.kernel;
  // The handle is resolved at each post. If it no longer names an event nothing is signalled, yet
  // the parameter stays and can still be received.
  const auto index = k.resolve_handle(*apt.parameter_event_handle);
  if (index && k.objects.as<kernel::Event>(*index) != nullptr) k.signal_event(*index);
}

std::vector<std::uint8_t> Apt::read_param_buffer(System& system, CommandBuffer buffer,
                                                 std::uint32_t descriptor, std::uint32_t cap) {
  // The descriptor's size field has 18 bits: the copy is bounded however large the cap.
  const std::uint32_t size = std::min(cap, buffer.read(descriptor) >> 14);
  // A descriptor of 0x00040002 gives 0x00040002 >> 14 = 16 bytes, and a cap of 8 cuts that to 8.
  // With address 0 the result keeps this length, all zeros.
  std::vector<std::uint8_t> bytes(size, 0);
  const std::uint32_t address = buffer.read(descriptor + 1);
  if (address != 0) system.memory->read_bytes(address, bytes);
  return bytes;
}

std::optional<CaptureBlock> Apt::capture_block(System& system, std::uint32_t size) {
  Apt& apt = system.service_states.apt;
  if (apt.capture && apt.capture->size >= size) return apt.capture;
  // Size 0 still takes one page, and 0x1001 takes two. The sum is done in 64 bits: 0xFFFFF001
  // rounds up to 0x100000000, which the check below turns away instead of letting it wrap to 0.
  const std::uint64_t pages =
      std::max<std::uint64_t>(1, (std::uint64_t{size} + CAPTURE_PAGE - 1) / CAPTURE_PAGE);
  const std::uint64_t bytes = pages * CAPTURE_PAGE;
  if (bytes > UINT32_MAX) return std::nullopt;
  const auto run = system.memory->physical().alloc(memory::MemoryRegion::Base,
                                                   static_cast<std::uint32_t>(bytes));
  if (!run) {
    apt_log().warn("apt: no room in BASE for a capture block of 0x{:X} bytes", bytes);
    return std::nullopt;
  }
  kernel::Kernel& k = *system.kernel;
  kernel::SharedMemory block;
  block.name = "APT:capture";
  block.size = static_cast<std::uint32_t>(bytes);
  block.physical_address = run->phys;
  // The service keeps an object index, not a handle; receive_parameter makes the handle when the
  // title collects the response.
  const std::uint32_t index = k.insert_object(std::move(block));
  k.objects.retain(index);  // the service's own reference keeps the block alive
  // A smaller block made earlier stays allocated: a title may still hold it.
  apt.capture = CaptureBlock{index, static_cast<std::uint32_t>(bytes)};
  return apt.capture;
}

void write_reply(CommandBuffer buffer, std::initializer_list<std::uint32_t> words) {
  std::uint32_t i = 0;
  // Words past the end of the list keep what they held.
  for (const std::uint32_t word : words) buffer.write(i++, word);
}

void receive_parameter(System& system, CommandBuffer buffer, std::uint16_t id, bool take) {
  Apt& apt = system.service_states.apt;
  if (!apt.pending_parameter) {
    buffer.reply_result(id, kernel::ResultCode{RESULT_NO_PARAMETER});
    return;
  }
  // A glance copies the parameter and leaves it for a later take; a take empties the slot.
  const AptParameter parameter =
      take ? *std::exchange(apt.pending_parameter, std::nullopt) : *apt.pending_parameter;
  const StaticBuffer out = reply_buffer(system);
  // The reply names the length that fits the title's buffer, not the full one. After a take, the
  // bytes beyond it are gone.
  const auto len =
      static_cast<std::uint32_t>(std::min<std::size_t>(parameter.data.size(), out.size));
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t handle =
      parameter.has_object != 0 ? k.handles.insert(k, parameter.object, "APT:parameter object") : 0;
  // For command 13 the header is 0x000D0104: four plain words (result, sender, command, length),
  // then four words forming two descriptor pairs, one for the handle and one for the buffer. A
  // length of 0x20 appears in the last descriptor as 0x80000 plus the kind bits.
  write_reply(buffer,
              {(std::uint32_t{id} << 16) + 0x104, 0, parameter.sender, parameter.command, len,
               MOVE_HANDLE_DESCRIPTOR, handle, (len << 14) + STATIC_BUFFER_KIND, out.address});
  if (len != 0 && out.address != 0) {
    system.memory->write_bytes(out.address, std::span(parameter.data).first(len));
  }
}

void send_parameter(System& system, CommandBuffer buffer) {
  const std::uint32_t destination = buffer.read(2);
  const std::uint32_t command = buffer.read(3);
  const std::vector<std::uint8_t> data = Apt::read_param_buffer(system, buffer, 7, buffer.read(4));
  const Apt& apt = system.service_states.apt;
  // Answered are the IDs 0x400 to 0x4FF, the old Mii selector at 0x202 and the applet marked as
  // started. Anything else sent still gets a success result, but no response is posted.
  const bool answered = destination >> 8 == 4 || destination == APPLET_MII_SELECTOR_OLD ||
                        (apt.started_applet != 0 && destination == apt.started_applet_id);
  if (command == PARAMETER_REQUEST && answered) {
    // The request's first word is the capture size wanted. Fewer than four bytes count as 0, which
    // capture_block serves with one page.
    const std::uint32_t size = data.size() >= 4 ? base::load_le<std::uint32_t>(data.data()) : 0;
    const std::optional<CaptureBlock> block = Apt::capture_block(system, size);
    // The response is posted even when no block could be made, then without an object. Its sender
    // is the applet the title wrote to, as if that applet had replied.
    Apt::post_parameter(system, AptParameter{.data = {},
                                             .has_object = block ? 1u : 0u,
                                             .object = block ? block->object : 0,
                                             .sender = destination,
                                             .receiver = APPLET_APPLICATION,
                                             .command = PARAMETER_RESPONSE});
  }
  buffer.reply_result(12, kernel::RESULT_SUCCESS);
}

void start_library_applet(System& system, CommandBuffer buffer) {
  const std::uint32_t applet = buffer.read(1);
  std::vector<std::uint8_t> data = Apt::read_param_buffer(system, buffer, 5, buffer.read(2));
  Apt& apt = system.service_states.apt;
  // The mark ends with the start itself. From here registered_flag reports the keyboard by its
  // pending request and any other library applet as not registered.
  apt.started_applet = 0;
  if (applet == APPLET_KEYBOARD) {
    // The keyboard stays open: its answer posts the closing parameter later.
    const auto index = system.kernel->resolve_handle(buffer.read(4));
    // A handle that does not resolve is passed on as false with index 0, and the command still
    // succeeds.
    Keyboard::parse_request(system, std::move(data), index.has_value(), index.value_or(0));
  } else {
    if (applet == APPLET_MII_SELECTOR_OLD || applet == APPLET_MII_SELECTOR) {
      apt_log().info("apt: the Mii selector picks the console's Mii");
      const auto answer = system_archives::mii_selector_answer(system.config.nickname);
      data.assign(answer.begin(), answer.end());
    } else {
      apt_log().info("apt: library applet 0x{:03X} started with {} bytes, closing it right away",
                     applet, data.size());
      // The title gets back as many bytes as it sent, all zero, so the length matches its own
      // parameter block.
      std::ranges::fill(data, std::uint8_t{0});
    }
    Apt::post_parameter(system, AptParameter{.data = std::move(data),
                                             .has_object = 0,
                                             .object = 0,
                                             .sender = applet,
                                             .receiver = APPLET_APPLICATION,
                                             .command = PARAMETER_CLOSING});
  }
  buffer.reply_result(30, kernel::RESULT_SUCCESS);
}

std::uint32_t registered_flag(const System& system, std::uint32_t applet) {
  const Apt& apt = system.service_states.apt;
  const bool keyboard_pending = system.service_states.keyboard.pending();
  if (applet == APPLET_LIBRARY_ANY) return apt.started_applet != 0 || keyboard_pending ? 1 : 0;
  // Only 0x401 to 0x4FF are really looked up. The title's own 0x300, for one, always counts as
  // registered, while 0x402 does so only while it is marked as started.
  if (applet < APPLET_KEYBOARD || applet > 0x4FF) return 1;
  if (apt.started_applet != 0 && apt.started_applet_id == applet) return 1;
  return applet == APPLET_KEYBOARD && keyboard_pending ? 1 : 0;
}

}  // namespace velmor::core::services
