// The dsp::DSP commands, its pipes and its interrupts.
#include "velmor-core/src/services/dsp/dsp.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_aac/decode_aac_request.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// A pipe message is cut here; the rest is never read.
constexpr std::uint32_t PIPE_MESSAGE_LIMIT = 4096;
// Limits only the log line; the whole message kept by write_pipe is still processed.
constexpr std::size_t LOGGED_MESSAGE_BYTES = 32;

log::Logger& dsp_log() {
  static log::Logger& logger = log::logger("velmor_core::services::dsp");
  return logger;
}

void write_words(CommandBuffer buffer, std::initializer_list<std::uint32_t> words) {
  std::uint32_t i = 0;
  for (const std::uint32_t w : words) buffer.write(i++, w);
}

// Puts the command id in the upper half of a reply header, for commands that share a reply shape:
// id 0x0E with low 0x82 gives 0x000E0082.
std::uint32_t id_header(std::uint16_t id, std::uint32_t low) {
  return (std::uint32_t{id} << 16) + low;
}

// Empties each pipe but keeps the outer vector at its DSP_PIPES entries, which the indexing
// elsewhere relies on.
void clear_pipes(Dsp& dsp) {
  for (auto& pipe : dsp.pipes) pipe.clear();
}

// Takes the pipe from word 1, the size from word 2 and the guest address from word 4. A reply is
// left in the same pipe, where read_pipe fetches it later. An empty message, or one for a pipe
// other than audio or binary, changes nothing and is still answered with success.
void write_pipe(System& system, CommandBuffer buffer) {
  Dsp& dsp = system.service_states.dsp;
  const std::uint32_t pipe = buffer.read(1);
  const std::uint32_t size = buffer.read(2);
  const std::uint32_t source = buffer.read(4);
  std::vector<std::uint8_t> message(std::min(size, PIPE_MESSAGE_LIMIT));
  system.memory->read_bytes(source, message);
  const std::span<const std::uint8_t> shown(message.data(),
                                            std::min(message.size(), LOGGED_MESSAGE_BYTES));
  dsp_log().debug("dsp: pipe {} takes {} bytes {}", pipe, size, base::debug_hex_bytes(shown));

  // The test for size 0 matters for the audio branch too: message[0] exists only when at least one
  // byte was sent.
  if (size != 0 && pipe == DSP_BINARY_PIPE) {
    const dsp_aac::AacReply reply = dsp_aac::decode_aac_request(system, message);
    // The reply replaces whatever the title had not yet read from this pipe, and the interrupt
    // then tells it that an answer is waiting.
    dsp.pipes[DSP_BINARY_PIPE].assign(reply.begin(), reply.end());
    Dsp::signal_interrupts(system);
  } else if (size != 0 && pipe == DSP_AUDIO_PIPE) {
    switch (message[0]) {
      case 0:
        // Cleared first so that nothing old remains in any pipe once the audio path starts again;
        // the audio pipe then holds just the structure addresses.
        clear_pipes(dsp);
        dsp.pipes[DSP_AUDIO_PIPE].assign(DSP_STRUCTURE_ADDRESSES.begin(),
                                         DSP_STRUCTURE_ADDRESSES.end());
        dsp.audio_on = true;
        dsp_log().debug("dsp: initialized");
        break;
      case 1:
        clear_pipes(dsp);
        dsp.audio_on = false;
        dsp_log().debug("dsp: shut down");
        break;
      // Values 2 and 3 only switch the audio path on and off; unlike 0 and 1 they leave the pipes
      // as they are.
      case 2:
        dsp.audio_on = true;
        break;
      case 3:
        dsp.audio_on = false;
        break;
      default:
        dsp_log().debug("dsp: unknown audio pipe state change {}", message[0]);
        break;
    }
    // Signalled for each non-empty audio message, including one with an unknown first byte.
    Dsp::signal_interrupts(system);
  }
  write_words(buffer, {0x000D0040, 0});
}

// Serves both 0x0E and 0x10, which differ only in the id of the reply. The destination is the
// calling thread's static buffer 0, not an address in the request, and a pipe number out of range
// gives 0 bytes with success.
void read_pipe(System& system, CommandBuffer buffer, std::uint16_t id) {
  Dsp& dsp = system.service_states.dsp;
  const std::uint32_t pipe = buffer.read(1);
  const std::uint32_t requested = buffer.read(3) & 0xFFFF;
  const kernel::GuestThread* thread = system.kernel->current_thread();
  const StaticBuffer target =
      read_static_buffer(*system.memory, thread != nullptr ? thread->tls_address : 0, 0);

  std::uint32_t n = 0;
  if (pipe < DSP_PIPES) {
    auto& bytes = dsp.pipes[pipe];
    // Never more than the title's buffer holds: what does not fit stays in the pipe.
    n = std::min({requested, static_cast<std::uint32_t>(bytes.size()), target.size});
    if (n != 0 && target.address != 0) {
      system.memory->write_bytes(target.address, std::span(bytes.data(), n));
    }
    // The bytes leave the pipe even when the target address is 0 and nothing was copied.
    bytes.erase(bytes.begin(), bytes.begin() + n);
  }
  dsp_log().debug("dsp: pipe {} gave {} of {} bytes to 0x{:08X}", pipe, n, requested,
                  target.address);
  // The fourth word describes the returned buffer with its size from bit 14 up: 32 bytes give
  // 0x80002.
  write_words(buffer, {id_header(id, 0x82), 0, n, (n << 14) + 2, target.address});
}

// There is one semaphore event for the whole service. The first request creates it, and later ones
// get a new handle to the same event.
void hand_out_semaphore(System& system, CommandBuffer buffer) {
  Dsp& dsp = system.service_states.dsp;
  kernel::Kernel& k = *system.kernel;
  std::uint32_t handle = 0;
  if (!dsp.semaphore_event) {
    const auto [index, made] = k.create_event("DSP:semaphore", kernel::ResetType::OneShot);
    // The service keeps its own reference, so the event outlives the title's handle and the stored
    // index stays valid.
    k.objects.retain(index);
    dsp.semaphore_event = index;
    handle = made;
  } else {
    handle = k.handles.insert(k, *dsp.semaphore_event, "DSP:semaphore");
  }
  dsp_log().debug("dsp: the semaphore event in handle 0x{:X}", handle);
  write_words(buffer, {0x00160042, 0, 0, handle});
}

void register_interrupt(System& system, CommandBuffer buffer) {
  Dsp& dsp = system.service_states.dsp;
  kernel::Kernel& k = *system.kernel;
  // A handle that does not resolve is ignored but still answered with success. An event already in
  // the list is not added again, so it holds one reference and is signalled once per interrupt.
  if (const auto index = k.resolve_handle(buffer.read(4));
      index && std::ranges::find(dsp.interrupt_events, *index) == dsp.interrupt_events.end()) {
    k.objects.retain(*index);
    dsp.interrupt_events.push_back(*index);
  }
  write_words(buffer, {0x00150040, 0});
}

}  // namespace

// Each handled id writes its whole reply into the same buffer that carried the request, so
// arguments must be read before the reply is written.
bool Dsp::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  Dsp& dsp = system.service_states.dsp;
  const std::uint16_t id = command_id(header);
  switch (id) {
    case 0x01:
      write_words(buffer, {0x00010080, 0, dsp.audio_on ? 0U : 1U});
      return true;
    case 0x02:
    case 0x04:
    case 0x0B:
      write_words(buffer, {id_header(id, 0x80), 0, 1});
      return true;
    // These are acknowledged with success and change no state.
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x13:
    case 0x14:
    case 0x20:
      write_words(buffer, {id_header(id, 0x40), 0});
      return true;
    case 0x06:
    case 0x1F:
    case 0x21:
      write_words(buffer, {id_header(id, 0x80), 0, 0});
      return true;
    case 0x08:
      write_words(buffer, {0x00080080, 0, dsp.semaphore});
      return true;
    case 0x0C:
      write_words(buffer, {0x000C0080, 0, dsp_guest_address(buffer.read(1))});
      return true;
    case 0x0D:
      write_pipe(system, buffer);
      return true;
    case 0x0E:
    case 0x10:
      read_pipe(system, buffer, id);
      return true;
    case 0x0F: {
      const std::uint32_t pipe = buffer.read(1);
      // The bounds check keeps a pipe number from the title out of the vector; an unknown pipe
      // reports 0 bytes waiting.
      const auto waiting =
          pipe < DSP_PIPES ? static_cast<std::uint32_t>(dsp.pipes[pipe].size()) : 0;
      write_words(buffer, {0x000F0080, 0, waiting});
      return true;
    }
    // Loading only sets the flag. The audio path starts later, with a message on the audio pipe,
    // while 0x12 clears both flags but keeps the pipes and registered events.
    case 0x11:
      dsp.firmware_loaded = true;
      dsp_log().info("dsp: the title uploaded a firmware component; using the HLE audio path");
      write_words(buffer, {0x00110082, 0, 1, 0x0100000A, 0});
      return true;
    case 0x12:
      dsp.firmware_loaded = false;
      dsp.audio_on = false;
      write_words(buffer, {0x00120040, 0});
      return true;
    case 0x15:
      register_interrupt(system, buffer);
      return true;
    case 0x16:
      hand_out_semaphore(system, buffer);
      return true;
    case 0x17:
      // Takes effect at the next signal_interrupts, which copies it into the value that 0x08
      // returns.
      dsp.semaphore_mask = buffer.read(1);
      write_words(buffer, {0x00170040, 0});
      return true;
    default:
      return false;
  }
}

void Dsp::signal_interrupts(System& system) {
  Dsp& dsp = system.service_states.dsp;
  system.service_states.periodic_calls.record(PeriodicCall::DspInterrupts);
  // Latched before any event is signalled, so a thread woken by one already finds the new value
  // through 0x08.
  dsp.semaphore = dsp.semaphore_mask;
  kernel::Kernel& k = *system.kernel;
  if (dsp.semaphore_event) k.signal_event(*dsp.semaphore_event);
  // On a copy: a signal never changes the list, but the list is the title's to grow.
  const std::vector<std::uint32_t> events = dsp.interrupt_events;
  for (const std::uint32_t index : events) k.signal_event(index);
}

}  // namespace velmor::core::services
