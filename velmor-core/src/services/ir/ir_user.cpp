// The ir:USER commands: initialisation over the title's block, the connection to the
// extra-stick device, its events, and the receive ring's bookkeeping.
#include "velmor-core/src/services/ir/ir_user.hpp"

#include <algorithm>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/ir/ir_log.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Command ids as command_id takes them from the request's header word: 0x00180182 is command 0x18.
constexpr std::uint16_t INITIALIZE_IR_NOP = 0x01;
constexpr std::uint16_t FINALIZE_IR_NOP = 0x02;
constexpr std::uint16_t CLEAR_RECEIVE_BUFFER = 0x03;
constexpr std::uint16_t CLEAR_SEND_BUFFER = 0x04;
constexpr std::uint16_t WAIT_CONNECTION = 0x05;
constexpr std::uint16_t REQUIRE_CONNECTION = 0x06;
constexpr std::uint16_t AUTO_CONNECTION = 0x07;
constexpr std::uint16_t ANY_CONNECTION = 0x08;
constexpr std::uint16_t DISCONNECT = 0x09;
constexpr std::uint16_t GET_RECEIVE_EVENT = 0x0A;
constexpr std::uint16_t GET_SEND_EVENT = 0x0B;
constexpr std::uint16_t GET_CONNECTION_STATUS_EVENT = 0x0C;
constexpr std::uint16_t SEND_IR_NOP = 0x0D;
constexpr std::uint16_t SEND_IR_NOP_LARGE = 0x0E;
constexpr std::uint16_t GET_LATEST_RECEIVE_ERROR_RESULT = 0x11;
constexpr std::uint16_t GET_LATEST_SEND_ERROR_RESULT = 0x12;
constexpr std::uint16_t GET_CONNECTION_STATUS = 0x13;
constexpr std::uint16_t GET_TRYING_TO_CONNECT_STATUS = 0x14;
constexpr std::uint16_t GET_RECEIVE_SIZE_FREE_AND_USED = 0x15;
constexpr std::uint16_t GET_SEND_SIZE_FREE_AND_USED = 0x16;
constexpr std::uint16_t GET_CONNECTION_ROLE = 0x17;
constexpr std::uint16_t INITIALIZE_IR_NOP_SHARED = 0x18;
constexpr std::uint16_t RELEASE_RECEIVED_DATA = 0x19;
constexpr std::uint16_t SET_OWN_MACHINE_ID = 0x1A;

// Bounds the buffer that send allocates, since the size comes from the guest.
constexpr std::uint32_t SEND_MAX = 4096;
constexpr std::uint8_t STATUS_CONNECTED = 2;

// Writes the connection's bytes in the block: 2, 0, 2 at 0x08 to 0x0A and 1 at 0x0C when
// connected, zeros otherwise. 0x0B is left out because SET_OWN_MACHINE_ID stores its value there.
void set_connection_bytes(System& system, bool connected) {
  const std::uint8_t status = connected ? STATUS_CONNECTED : 0;
  ir_block::write_u8(system, 0x08, status);
  ir_block::write_u8(system, 0x09, 0);
  ir_block::write_u8(system, 0x0A, status);
  ir_block::write_u8(system, 0x0C, connected ? 1 : 0);
}

// Shared by both initialise commands: swaps the held block for the one named in the request and
// resets connection and ring. The old reference is dropped first, so repeated initialisation does
// not pile up references. A handle that does not resolve leaves the service without a block, and
// its block writes then do nothing.
void initialise(System& system, CommandBuffer buffer, std::uint32_t header) {
  IrUser::forget_block(system);
  IrUser& ir = system.service_states.ir_user;
  kernel::Kernel& k = *system.kernel;
  // The handle follows the header, the normal words and one descriptor word: with header
  // 0x00180182 there are six normal words, so it is word 8.
  const auto index = k.resolve_handle(buffer.read(normal_count(header) + 2));
  if (index && k.objects.get(*index) != nullptr) {
    k.objects.retain(*index);  // held while the index is kept
    ir.has_shared_memory = true;
    ir.shared_memory_object = *index;
  }
  ir.connected = false;
  ir.reporting = false;
  // After the plain command there is no ring and deliver_packet drops everything; the shared
  // variant sets the flag again once this returns.
  ir.buffers_configured = false;
  ir.begin_index = 0;
  ir.end_index = 0;
  ir.packet_count = 0;
  // Must come after the new block is recorded, because ir_block::write looks it up in the
  // service's state.
  ir_block::write(system, 0x00, std::array<std::uint8_t, 32>{});
  ir_block::write_u8(system, 0x0E, 1);
}

void connect(System& system) {
  ir_log().debug("ir:USER: a Circle Pad Pro is connected");
  IrUser& ir = system.service_states.ir_user;
  ir.connected = true;
  // A newly connected device stays silent until the title sends it a report period.
  ir.reporting = false;
  set_connection_bytes(system, true);
  IrUser::signal_connection_event(system);
}

// Also serves the wait, auto and any connection commands, which here end with nothing connected.
// The event is signalled even if there was no connection before, so a title waiting on it wakes
// up.
void disconnect(System& system, std::uint16_t id) {
  ir_log().debug("ir:USER: command 0x{:04X}, nothing is connected", id);
  IrUser& ir = system.service_states.ir_user;
  ir.connected = false;
  ir.reporting = false;
  set_connection_bytes(system, false);
  IrUser::signal_connection_event(system);
}

// Writes its reply by hand because it carries a handle: one normal word for the result, then a
// descriptor word and the handle, which for command 0x0A makes the header 0x000A0042.
void reply_event(System& system, CommandBuffer buffer, std::uint16_t id) {
  // The event indices are meaningless until the events exist, so this has to precede the choice
  // below.
  IrUser::ensure_events(system);
  const IrUser& ir = system.service_states.ir_user;
  const std::uint32_t index = id == GET_RECEIVE_EVENT ? ir.receive_event
                              : id == GET_SEND_EVENT  ? ir.send_event
                                                      : ir.connection_event;
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t handle = k.handles.insert(k, index, "ir:USER event");
  buffer.write(0, make_header(id, 1, 2));
  buffer.write(1, 0);
  buffer.write(2, 0);
  buffer.write(3, handle);
}

// Word 1 holds the size and word 3 the address of the title's bytes. The device handles the
// request before the send event is signalled, so an answer is already in the receive ring by then.
// The reply is success even when the device does not know the request.
void send(System& system, CommandBuffer buffer, std::uint16_t id) {
  if (!system.service_states.ir_user.connected) {
    buffer.reply_result(id, kernel::ResultCode{IR_RESULT_NOT_CONNECTED});
    return;
  }
  std::vector<std::uint8_t> bytes(std::min(buffer.read(1), SEND_MAX));
  system.memory->read_bytes(buffer.read(3), bytes);
  IrUser::handle_device_request(system, bytes);
  IrUser::signal_send_event(system);
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

}  // namespace

void IrUser::ensure_events(System& system) {
  IrUser& ir = system.service_states.ir_user;
  if (ir.events_made) return;
  // The indices come back in the order of the names, which the assignments below rely on.
  const auto events = kernel::create_three_events(*system.kernel, "ir:USER:Receive", "ir:USER:Send",
                                                  "ir:USER:ConnectionStatus");
  ir.receive_event = events[0];
  ir.send_event = events[1];
  ir.connection_event = events[2];
  ir.events_made = true;
}

void IrUser::signal_send_event(System& system) {
  ensure_events(system);
  system.kernel->signal_event(system.service_states.ir_user.send_event);
}
void IrUser::signal_receive_event(System& system) {
  ensure_events(system);
  system.kernel->signal_event(system.service_states.ir_user.receive_event);
}
void IrUser::signal_connection_event(System& system) {
  ensure_events(system);
  system.kernel->signal_event(system.service_states.ir_user.connection_event);
}

void IrUser::forget_block(System& system) {
  IrUser& ir = system.service_states.ir_user;
  // The flag makes sure that a reference is released once, and that calling this with no block
  // held does nothing.
  if (ir.has_shared_memory) system.kernel->objects.release(ir.shared_memory_object);
  ir.has_shared_memory = false;
  ir.shared_memory_object = 0;
}

// Cases that break share the plain success reply at the end; those that return true have written
// their own. An unknown command returns false with the buffer unanswered, leaving the reply to the
// caller.
bool IrUser::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  IrUser& ir = system.service_states.ir_user;
  const std::uint16_t id = command_id(header);
  switch (id) {
    case INITIALIZE_IR_NOP:
      initialise(system, buffer, header);
      break;
    case INITIALIZE_IR_NOP_SHARED:
      initialise(system, buffer, header);
      // Read after initialise, which clears buffers_configured, and before the reply overwrites
      // the command buffer.
      ir.receive_size = buffer.read(2);
      ir.packet_capacity = buffer.read(3);
      ir.buffers_configured = true;
      break;
    // The events and ring counters survive this; the next initialisation resets the counters.
    case FINALIZE_IR_NOP:
      forget_block(system);
      ir.buffers_configured = false;
      ir.connected = false;
      ir.reporting = false;
      break;
    case CLEAR_RECEIVE_BUFFER:
      // Only the counters are reset. Old slots and data stay in the block, and the next packet
      // starts at data offset 0.
      if (ir.buffers_configured) {
        ir.begin_index = 0;
        ir.end_index = 0;
        ir.packet_count = 0;
        write_buffer_info(system);
      }
      break;
    case CLEAR_SEND_BUFFER:
      break;
    case WAIT_CONNECTION:
    case AUTO_CONNECTION:
    case ANY_CONNECTION:
    case DISCONNECT:
      disconnect(system, id);
      break;
    case REQUIRE_CONNECTION:
      // The low byte alone names the device, so 0x101 counts as device 1. Any other device, or a
      // missing ring, ends disconnected, yet the command still replies success.
      if ((buffer.read(1) & 0xFF) == 1 && ir.buffers_configured) {
        connect(system);
      } else {
        disconnect(system, id);
      }
      break;
    case GET_RECEIVE_EVENT:
    case GET_SEND_EVENT:
    case GET_CONNECTION_STATUS_EVENT:
      reply_event(system, buffer, id);
      return true;
    case SEND_IR_NOP:
    case SEND_IR_NOP_LARGE:
      send(system, buffer, id);
      return true;
    case GET_LATEST_RECEIVE_ERROR_RESULT:
    case GET_LATEST_SEND_ERROR_RESULT:
    case GET_TRYING_TO_CONNECT_STATUS:
      buffer.reply_words(id, {0});
      return true;
    case GET_CONNECTION_STATUS:
    case GET_CONNECTION_ROLE:
      buffer.reply_words(id, {ir.connected ? 2U : 0U});
      return true;
    case GET_RECEIVE_SIZE_FREE_AND_USED:
    case GET_SEND_SIZE_FREE_AND_USED:
      buffer.reply_words(id, {0, 0});
      return true;
    case RELEASE_RECEIVED_DATA:
      if (ir.buffers_configured) {
        // Releasing more packets than are held just empties the ring. With capacity 4, begin 0 and
        // 4 packets, releasing 2 leaves begin 2 and count 2; end_index does not move.
        const std::uint32_t m = std::min(buffer.read(1), ir.packet_count);
        ir.packet_count -= m;
        // The sum is taken in 64 bits because a guest-sized capacity could make it overflow, and a
        // capacity of 0 is treated as 1 to keep the remainder defined.
        ir.begin_index = static_cast<std::uint32_t>((std::uint64_t{ir.begin_index} + m) %
                                                    std::max<std::uint32_t>(ir.packet_capacity, 1));
        write_buffer_info(system);
      }
      break;
    case SET_OWN_MACHINE_ID:
      ir_block::write_u8(system, 0x0B, static_cast<std::uint8_t>(buffer.read(1) & 0xFF));
      break;
    default:
      return false;
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
  return true;
}

}  // namespace velmor::core::services
