// The background-task commands, by ID: fixed answers, task registration and the two
// properties that describe the registered tasks.
#include "velmor-core/src/services/boss/boss.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/event_reply.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Answers the background-task commands by ID from a small state kept in the System: a stored byte,
// a list of task IDs and an event made on demand. handle_request deals first with the commands
// that read or change this state and passes the others to fixed_answer, which picks a constant
// reply for reply_fixed to write. Registering and unregistering edit the task list, and the
// property command reports its length or its contents. Request words are read before the reply is
// written, because both use the same command buffer.
constexpr std::uint16_t SET_STORED_BYTE = 9;
constexpr std::uint16_t GET_STORED_BYTE = 10;
constexpr std::uint16_t REGISTER_TASK = 11;
constexpr std::uint16_t UNREGISTER_TASK = 12;
constexpr std::uint16_t GET_PROPERTY = 22;
constexpr std::uint16_t TASK_FINISH_EVENT = 31;
constexpr std::uint16_t REGISTER_TASK_2 = 53;

constexpr std::uint16_t PROPERTY_TASK_COUNT = 0x35;
constexpr std::uint16_t PROPERTY_TASK_IDS = 0x36;
// A property reply is at most this big, whatever size the title asks for.
constexpr std::uint32_t PROPERTY_MAX = 0x10000;
constexpr kernel::ResultCode RESULT_TASK_UNAVAILABLE{0xC8A0F843};

// The shapes of a constant reply. The Keep values go through the reply that is given the whole
// request header instead of just the ID, and the name's ending tells how many zero words follow
// the result.
enum class Answer { Ok, OkZero, Keep, KeepZero, KeepTwoZeros, KeepThreeZeros, Unavailable };

// Together with the cases in handle_request this covers IDs 1 to 55, each in one place. An ID that
// belongs to neither gives nullopt, and the command counts as unknown.
std::optional<Answer> fixed_answer(std::uint16_t id) {
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 14:
    case 21:
    case 38:
    case 41:
    case 43:
    case 47:
    case 49:
      return Answer::Ok;
    case 4:
    case 7:
    case 42:
    case 44:
    case 46:
      return Answer::OkZero;
    case 5:
    case 6:
    case 13:
    case 15:
    case 20:
    case 23:
    case 24:
    case 28:
    case 29:
    case 30:
    case 37:
    case 51:
    case 54:
    case 55:
      return Answer::Keep;
    case 16:
    case 17:
    case 18:
    case 19:
      return Answer::KeepTwoZeros;
    case 25:
    case 26:
    case 27:
    case 35:
    case 36:
    case 52:
      return Answer::KeepZero;
    case 32:
    case 33:
    case 34:
      return Answer::KeepThreeZeros;
    case 39:
    case 40:
    case 45:
      return Answer::Unavailable;
    default:
      return std::nullopt;
  }
}

void reply_fixed(CommandBuffer buffer, std::uint32_t header, Answer answer) {
  const std::uint16_t id = command_id(header);
  // One array of three zeros serves the Keep replies, which take the first one, two or all three
  // as a span.
  static constexpr std::array<std::uint32_t, 3> ZEROS{};
  switch (answer) {
    case Answer::Ok:
      return buffer.reply_words(id, {});
    case Answer::OkZero:
      return buffer.reply_words(id, {0});
    case Answer::Keep:
      return buffer.reply_words_keep_translate(header, {});
    case Answer::KeepZero:
      return buffer.reply_words_keep_translate(header, std::span(ZEROS).first(1));
    case Answer::KeepTwoZeros:
      return buffer.reply_words_keep_translate(header, std::span(ZEROS).first(2));
    case Answer::KeepThreeZeros:
      return buffer.reply_words_keep_translate(header, ZEROS);
    case Answer::Unavailable:
      return buffer.reply_result(id, RESULT_TASK_UNAVAILABLE);
  }
}

// The first min(size, 8) bytes at the address, little-endian; 0 for address 0.
std::uint64_t task_id(const memory::GuestMemory& memory, std::uint32_t size,
                      std::uint32_t address) {
  // Starts as zeros, so an ID shorter than eight bytes is extended with zeros: size 2 with the
  // bytes 34 12 gives 0x1234.
  std::array<std::uint8_t, 8> bytes{};
  if (address != 0) {
    memory.read_bytes(address, std::span(bytes).first(std::min<std::uint32_t>(size, 8)));
  }
  return base::load_le<std::uint64_t>(bytes.data());
}

void register_task(System& system, CommandBuffer buffer) {
  // The size is in word 1 and the address in word 5; the unregister command has its address in
  // word 4.
  const std::uint64_t id = task_id(*system.memory, buffer.read(1), buffer.read(5));
  std::vector<std::uint64_t>& tasks = system.service_states.boss.tasks;
  // Registering the same ID again changes nothing. New IDs go to the end, so the ID property lists
  // them in the order they were registered.
  if (std::ranges::find(tasks, id) == tasks.end()) tasks.push_back(id);
}

void unregister_task(System& system, CommandBuffer buffer) {
  const std::uint64_t id = task_id(*system.memory, buffer.read(1), buffer.read(4));
  // An ID that was never registered removes nothing, and the command's reply is the same either
  // way.
  std::erase(system.service_states.boss.tasks, id);
}

// Writes the property's buffer of min(size, 0x10000) bytes, its content first; answers the
// size asked for.
std::uint32_t write_property(System& system, CommandBuffer buffer) {
  const auto property = static_cast<std::uint16_t>(buffer.read(1));
  const std::uint32_t size = buffer.read(2);
  const std::uint32_t address = buffer.read(4);
  const std::vector<std::uint64_t>& tasks = system.service_states.boss.tasks;
  // Starting from zeros means that an unknown property, or room beyond the content, reads as
  // zeros.
  std::vector<std::uint8_t> out(std::min(size, PROPERTY_MAX), 0);
  if (property == PROPERTY_TASK_COUNT) {
    std::array<std::uint8_t, 2> count{};
    base::store_le(count.data(), static_cast<std::uint16_t>(tasks.size()));
    // A buffer shorter than the count takes only its low bytes, and an empty one takes none.
    std::copy_n(count.begin(), std::min(out.size(), count.size()), out.begin());
  } else if (property == PROPERTY_TASK_IDS) {
    // Stops once the buffer is full, which also keeps out.size() - 8 * i from wrapping below zero.
    // With 12 bytes and two tasks, the second ID is cut to its first four bytes.
    for (std::size_t i = 0; i < tasks.size() && 8 * i < out.size(); ++i) {
      std::array<std::uint8_t, 8> bytes{};
      base::store_le(bytes.data(), tasks[i]);
      std::copy_n(bytes.begin(), std::min<std::size_t>(8, out.size() - 8 * i),
                  out.begin() + static_cast<std::ptrdiff_t>(8 * i));
    }
  }
  // Address 0 skips the write, but the size is still answered. A request for 0x20000 bytes writes
  // 0x10000 and answers 0x20000.
  if (address != 0) system.memory->write_bytes(address, out);
  return size;
}

// Makes the event on the first call and gives the same object afterwards.
std::uint32_t finish_event_of(System& system) {
  Boss& boss = system.service_states.boss;
  if (!boss.task_finish_event) {
    kernel::Kernel& k = *system.kernel;
    const std::uint32_t index =
        k.insert_object(kernel::Event{"BOSS:task finish", false, kernel::ResetType::OneShot});
    // The service keeps a reference of its own, so the stored index stays valid after the title
    // closes its handle.
    k.objects.retain(index);
    boss.task_finish_event = index;
  }
  return *boss.task_finish_event;
}

}  // namespace

bool Boss::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case SET_STORED_BYTE:
      // Only the low byte is kept, so a request with 0x1FF is read back as 0xFF.
      system.service_states.boss.stored_byte = buffer.read(1) & 0xFF;
      buffer.reply_words(id, {});
      return true;
    case GET_STORED_BYTE:
      buffer.reply_words(id, {system.service_states.boss.stored_byte});
      return true;
    case REGISTER_TASK:
    case REGISTER_TASK_2:
      register_task(system, buffer);
      buffer.reply_words_keep_translate(header, {});
      return true;
    case UNREGISTER_TASK:
      unregister_task(system, buffer);
      buffer.reply_words_keep_translate(header, {});
      return true;
    case GET_PROPERTY: {
      // The property is written first, while the request words are still in the buffer; the array
      // then gives the reply its one value.
      const std::array<std::uint32_t, 1> value{write_property(system, buffer)};
      buffer.reply_words_keep_translate(header, value);
      return true;
    }
    case TASK_FINISH_EVENT:
      reply_event_handle(system, buffer, id, finish_event_of(system), "BOSS:task finish");
      return true;
    case 48:
      buffer.reply_words(id, {0, 0});
      return true;
    case 50:
      buffer.reply_words(id, {0, 0, 0, 0});
      return true;
    default:
      break;
  }
  const std::optional<Answer> answer = fixed_answer(id);
  // False leaves the command buffer as the title sent it, so the caller has to deal with the
  // unknown command.
  if (!answer) return false;
  reply_fixed(buffer, header, *answer);
  return true;
}

}  // namespace velmor::core::services
