// The applet service's command table: the start-up objects, the applet questions with fixed
// answers, the system-menu argument and the launch record.
#include "velmor-core/src/services/apt/apt.hpp"

#include <algorithm>
#include <array>

#include "velmor-core/src/services/apt/apt_commands.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/translate.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// These ids are matched against command_id(header). The raw reply headers below carry the same id
// in their upper 16 bits: 0x00410082 belongs to 0x41, which is 65, and 0x00450042 to 0x45, which
// is 69.
constexpr std::uint16_t GET_LOCK_HANDLE = 1;
constexpr std::uint16_t INITIALIZE = 2;
constexpr std::uint16_t GET_APPLET_MANAGER_INFO = 5;
constexpr std::uint16_t GET_APPLET_INFO = 6;
constexpr std::uint16_t IS_REGISTERED = 9;
constexpr std::uint16_t INQUIRE_NOTIFICATION = 11;
constexpr std::uint16_t SEND_PARAMETER = 12;
constexpr std::uint16_t RECEIVE_PARAMETER = 13;
constexpr std::uint16_t GLANCE_PARAMETER = 14;
constexpr std::uint16_t CANCEL_PARAMETER = 15;
constexpr std::uint16_t PREPARE_TO_START_LIBRARY_APPLET = 22;
constexpr std::uint16_t PREPARE_TO_START_SYSTEM_APPLET = 24;
constexpr std::uint16_t START_LIBRARY_APPLET = 30;
constexpr std::uint16_t STORE_SYSTEM_MENU_ARGUMENT = 64;
constexpr std::uint16_t LOAD_SYSTEM_MENU_ARGUMENT = 65;
constexpr std::uint16_t GET_SHARED_FONT = 68;
constexpr std::uint16_t GET_LAUNCH_RECORD = 69;
constexpr std::uint16_t SET_CPU_TIME_LIMIT = 79;
constexpr std::uint16_t GET_CPU_TIME_LIMIT = 80;
constexpr std::uint16_t GET_PROGRAM_ID = 88;
constexpr std::uint16_t COMMAND_75 = 75;
constexpr std::uint16_t COMMAND_86 = 86;
constexpr std::uint16_t IS_LARGER_MODEL_101 = 0x101;
constexpr std::uint16_t IS_LARGER_MODEL_102 = 0x102;
constexpr std::uint16_t GET_MODEL_INDEX = 0x103;

// Commands answered with success and nothing else.
constexpr auto PLAIN_OK = std::to_array<std::uint16_t>({3, 4, 21, 23, 25, 27, 31, 62, 63, 67, 85});
// Commands answered with three zero words.
constexpr auto THREE_ZEROS = std::to_array<std::uint16_t>({53, 70, 71});

// The mutex and its handle are made on the first request and kept in the service state, so later
// requests get the same handle and all callers share one lock.
void get_lock_handle(System& system, CommandBuffer buffer) {
  Apt& apt = system.service_states.apt;
  kernel::Kernel& k = *system.kernel;
  if (!apt.lock_handle) {
    // The service hands the lock out and never takes it itself.
    const std::uint32_t index = k.insert_object(kernel::Mutex{.name = "APT:lock"});
    apt.lock_handle = k.handles.insert(k, index, "APT:lock");
  }
  // The reply goes into the buffer the request came in. Word 1 of the request is read while the
  // list is being built, before anything is overwritten, and is echoed in the reply.
  write_reply(buffer, {0x000100C2, 0, buffer.read(1), 0, COPY_HANDLE_DESCRIPTOR, *apt.lock_handle});
}

void initialize(System& system, CommandBuffer buffer) {
  Apt& apt = system.service_states.apt;
  kernel::Kernel& k = *system.kernel;
  // The handles are stored in the service state as well as sent to the caller, so that other parts
  // of the service can reach the events later.
  apt.notification_event_handle =
      k.create_event("APT:notification", kernel::ResetType::OneShot).second;
  apt.parameter_event_handle = k.create_event("APT:parameter", kernel::ResetType::OneShot).second;
  apt.initialized = true;
  // The wake-up is posted as part of initialising, addressed to the id in word 1 of the request.
  // That word has to be read before write_reply reuses the buffer.
  Apt::post_parameter(system, AptParameter{.data = {},
                                           .has_object = 0,
                                           .object = 0,
                                           .sender = 0,
                                           .receiver = buffer.read(1),
                                           .command = PARAMETER_WAKEUP});
  // One descriptor covers both handles, and their order is part of the reply: the notification
  // event first, then the parameter event.
  write_reply(buffer, {0x00020043, 0, COPY_TWO_HANDLES_DESCRIPTOR, *apt.notification_event_handle,
                       *apt.parameter_event_handle});
}

// len bytes of `data` to static buffer 0, with len capped by the request and the buffer.
std::uint32_t write_static(System& system, std::span<const std::uint8_t> data,
                           std::uint32_t requested, StaticBuffer out) {
  // The smallest of the three wins: 16 bytes of data, 32 requested and a buffer of 8 give 8. A
  // longer request is therefore cut short and not padded.
  const auto len = static_cast<std::uint32_t>(
      std::min<std::size_t>({data.size(), std::size_t{requested}, std::size_t{out.size}}));
  // With a buffer address of 0 nothing is written, but the length is still returned and goes into
  // the reply.
  if (len != 0 && out.address != 0) system.memory->write_bytes(out.address, data.first(len));
  return len;
}

void load_system_menu_argument(System& system, CommandBuffer buffer) {
  // The target buffer is looked up before write_reply, and word 1, the requested size, is read
  // before it too, since the reply overwrites the request.
  const StaticBuffer out = reply_buffer(system);
  const std::uint32_t len =
      write_static(system, system.service_states.apt.system_menu_argument, buffer.read(1), out);
  // The length appears twice, as a word of its own and shifted by 14 in the static buffer
  // descriptor: 16 bytes give 0x40000 plus the kind bits.
  write_reply(buffer, {0x00410082, 0, len, (len << 14) + STATIC_BUFFER_KIND, out.address});
}

void get_launch_record(System& system, CommandBuffer buffer) {
  // Without configured bytes the record is sixteen zeros, so the caller still gets data of the
  // usual size and no error.
  const std::array<std::uint8_t, 16> record =
      system.config.apt_bytes.value_or(std::array<std::uint8_t, 16>{});
  const StaticBuffer out = reply_buffer(system);
  const std::uint32_t len = write_static(system, record, buffer.read(1), out);
  // Unlike the system-menu argument, this reply has no separate length word; the length is found
  // only in the descriptor.
  write_reply(buffer, {0x00450042, 0, (len << 14) + STATIC_BUFFER_KIND, out.address});
}

}  // namespace

// Answers one request: the two tables of fixed replies are tried first, then the switch. True
// means that a reply was given or handed on to a helper; false means that the id is unknown here
// and the buffer is unchanged.
bool Apt::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  Apt& apt = system.service_states.apt;
  const std::uint64_t title_id = system.kernel->title_id;
  // The 64-bit title id travels as two words, low half first, in both replies that use it.
  const auto title_low = static_cast<std::uint32_t>(title_id);
  const auto title_high = static_cast<std::uint32_t>(title_id >> 32);
  // Any setting other than 0 counts as 1, because the value is sent as it is and also used in a
  // sum below.
  const std::uint32_t larger_model = system.config.new_3ds_reported != 0 ? 1 : 0;
  // An id in either table never reaches the switch, so a command that gets a case of its own must
  // also be taken out of the table.
  if (std::ranges::find(PLAIN_OK, id) != PLAIN_OK.end()) {
    buffer.reply_result(id, kernel::RESULT_SUCCESS);
    return true;
  }
  if (std::ranges::find(THREE_ZEROS, id) != THREE_ZEROS.end()) {
    buffer.reply_words(id, {0, 0});
    return true;
  }
  switch (id) {
    case GET_LOCK_HANDLE:
      get_lock_handle(system, buffer);
      return true;
    case INITIALIZE:
      initialize(system, buffer);
      return true;
    case GET_APPLET_MANAGER_INFO:
      buffer.reply_words(id, {0, 0, 0x101, APPLET_APPLICATION});
      return true;
    case GET_APPLET_INFO:
      buffer.reply_words(id, {title_low, title_high, 0, 1, 1, 0});
      return true;
    case IS_REGISTERED:
      buffer.reply_words(id, {registered_flag(system, buffer.read(1))});
      return true;
    case INQUIRE_NOTIFICATION:
    case COMMAND_75:
      buffer.reply_words(id, {0});
      return true;
    case SEND_PARAMETER:
      send_parameter(system, buffer);
      return true;
    case RECEIVE_PARAMETER:
    case GLANCE_PARAMETER:
      // Receive and glance share one helper; the last argument is true only for receive and is how
      // the helper tells them apart.
      receive_parameter(system, buffer, id, id == RECEIVE_PARAMETER);
      return true;
    case CANCEL_PARAMETER:
      // Drops whatever parameter is pending without looking at the request, and answers 1 even if
      // there was none.
      apt.pending_parameter.reset();
      buffer.reply_words(id, {1});
      return true;
    case PREPARE_TO_START_LIBRARY_APPLET:
    case PREPARE_TO_START_SYSTEM_APPLET:
      // Only records that an applet was prepared and which one, from word 1. Starting it is a
      // separate command, START_LIBRARY_APPLET.
      apt.started_applet = 1;
      apt.started_applet_id = buffer.read(1);
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case START_LIBRARY_APPLET:
      start_library_applet(system, buffer);
      return true;
    case STORE_SYSTEM_MENU_ARGUMENT:
      // Replaces the previous argument as a whole. LOAD_SYSTEM_MENU_ARGUMENT hands these bytes
      // back without clearing them, so they can be loaded more than once.
      apt.system_menu_argument = read_param_buffer(system, buffer, 2, buffer.read(1));
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case LOAD_SYSTEM_MENU_ARGUMENT:
      load_system_menu_argument(system, buffer);
      return true;
    case GET_SHARED_FONT:
      shared_font_request(system, buffer);
      return true;
    case GET_LAUNCH_RECORD:
      get_launch_record(system, buffer);
      return true;
    case SET_CPU_TIME_LIMIT:
      // The limit is taken from word 2 and kept without a range check; here it is only stored for
      // GET_CPU_TIME_LIMIT to return.
      apt.cpu_time_limit = buffer.read(2);
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case GET_CPU_TIME_LIMIT:
      buffer.reply_words(id, {apt.cpu_time_limit});
      return true;
    case COMMAND_86:
      buffer.reply_words(id, {1});
      return true;
    case GET_PROGRAM_ID:
      buffer.reply_words(id, {title_low, title_high});
      return true;
    case IS_LARGER_MODEL_101:
    case IS_LARGER_MODEL_102:
      buffer.reply_words(id, {larger_model});
      return true;
    case GET_MODEL_INDEX:
      // Gives 1 for the standard model and 2 for the larger one, so it never answers 0.
      buffer.reply_words(id, {larger_model + 1});
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
