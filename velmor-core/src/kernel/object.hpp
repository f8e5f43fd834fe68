// Kernel objects: the eleven kinds, their data, and one slot of the object table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor::core::kernel {

// Valued by the index a kind has wherever it is stored or serialised.
enum class ObjectKind : std::uint8_t {
  Thread = 0,
  Event = 1,
  Mutex = 2,
  Semaphore = 3,
  Timer = 4,
  AddressArbiter = 5,
  SharedMemory = 6,
  ClientSession = 7,
  ClientPort = 8,
  Process = 9,
  ResourceLimit = 10,
};

enum class ResetType : std::uint8_t {
  OneShot = 0,  // a waiter that takes the object clears it
  Sticky = 1,   // stays signalled until cleared
  Pulse = 2,    // wakes the current waiters, then clears itself
};

struct ThreadObject {
  std::uint32_t thread_index = 0;  // position in the kernel's thread list
  friend bool operator==(const ThreadObject&, const ThreadObject&) = default;
};

struct Event {
  std::string name;
  bool signalled = false;
  ResetType reset_type = ResetType::OneShot;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Mutex {
  std::string name = "Mutex";
  std::uint32_t locked = 0;  // 0 or 1
  std::uint32_t owner = 0;   // thread index
  std::uint32_t lock_count = 0;
  friend bool operator==(const Mutex&, const Mutex&) = default;
};

struct Semaphore {
  std::string name = "Semaphore";
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  friend bool operator==(const Semaphore&, const Semaphore&) = default;
};

struct Timer {
  std::optional<std::uint64_t> deadline;  // present while armed
  std::string name = "Timer";
  std::uint64_t interval = 0;  // ticks; 0 = one-shot
  bool signalled = false;
  ResetType reset_type = ResetType::OneShot;
  friend bool operator==(const Timer&, const Timer&) = default;
};

struct ArbiterWaiter {
  std::uint32_t thread_index = 0;
  std::uint32_t address = 0;
  friend bool operator==(const ArbiterWaiter&, const ArbiterWaiter&) = default;
};

struct AddressArbiter {
  std::string name;
  std::vector<ArbiterWaiter> waiters;  // in arrival order
  friend bool operator==(const AddressArbiter&, const AddressArbiter&) = default;
};

struct SharedMemory {
  std::string name;
  std::uint32_t mapped = 0;  // 0 or 1
  std::uint32_t mapped_address = 0;
  std::uint32_t fixed_address = 0;  // 0 = the kernel chooses
  std::uint32_t size = 0;
  std::uint32_t physical_address = 0;
  friend bool operator==(const SharedMemory&, const SharedMemory&) = default;
};

struct ClientSession {
  std::string port_name;
  std::uint32_t session_id = 0;
  friend bool operator==(const ClientSession&, const ClientSession&) = default;
};

struct ClientPort {
  std::string port_name;
  friend bool operator==(const ClientPort&, const ClientPort&) = default;
};

struct Process {
  friend bool operator==(const Process&, const Process&) = default;
};
struct ResourceLimit {
  friend bool operator==(const ResourceLimit&, const ResourceLimit&) = default;
};

// The alternatives are in ObjectKind order, so index() is the kind.
using ObjectData = std::variant<ThreadObject, Event, Mutex, Semaphore, Timer, AddressArbiter,
                                SharedMemory, ClientSession, ClientPort, Process, ResourceLimit>;

struct KernelObject {
  ObjectData data;
  std::uint32_t ref_count = 0;

  [[nodiscard]] ObjectKind kind() const { return static_cast<ObjectKind>(data.index()); }

  friend bool operator==(const KernelObject&, const KernelObject&) = default;
};

// A slot of the object table: empty while free.
using ObjectSlot = std::optional<KernelObject>;

// "Thread", "Event", ... as the kinds are named in messages.
[[nodiscard]] std::string_view kind_name(ObjectKind kind);
// The kind's name, or "missing" for a free slot.
[[nodiscard]] std::string_view kind_name(const ObjectSlot& slot);

}  // namespace velmor::core::kernel
