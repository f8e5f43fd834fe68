// System and process information, the process id and the resource limits.
#include <algorithm>
#include <array>

#include "velmor-core/src/kernel/svc/calls.hpp"

namespace velmor::core::kernel::svc {
namespace {

using memory::FCRAM_BASE;
using memory::PAGE_SIZE;

std::uint32_t live_threads(const Kernel& k) {
  return static_cast<std::uint32_t>(std::ranges::count_if(
      k.threads, [](const GuestThread& t) { return t.state != ThreadState::Ended; }));
}

// Limit values by resource id: priority, commit (computed), threads, events, mutexes,
// semaphores, timers, shared memory blocks, address arbiters.
constexpr std::array<std::uint64_t, 9> LIMITS = {0x18, 0, 128, 128, 64, 32, 16, 32, 8};
constexpr std::uint32_t COMMIT_ID = 1;
constexpr std::uint32_t THREADS_ID = 2;
constexpr std::uint32_t PRIORITY_ID = 0;

std::uint64_t limit_value(SvcContext& ctx, std::uint32_t id) {
  if (id == COMMIT_ID) {
    // In 32 bits, as the counts are kept.
    return std::uint32_t{ctx.memory.physical().region(ctx.kernel.memory_region).page_count *
                         PAGE_SIZE};
  }
  return id < LIMITS.size() ? LIMITS[id] : 0;
}

std::uint64_t current_value(SvcContext& ctx, std::uint32_t id) {
  switch (id) {
    case PRIORITY_ID:
      return 0x18;
    case COMMIT_ID:
      return ctx.memory.physical().region_used_bytes(ctx.kernel.memory_region);
    case THREADS_ID:
      return live_threads(ctx.kernel);
    default:
      return 0;
  }
}

// For each of the `count` ids at `names`, the 64-bit value at `values`. The count is the
// guest's: the walk stops where either array would run past the end of the address space.
template <class Value>
void write_values(SvcContext& ctx, Value value_of) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t values = c.r[0];
  const std::uint32_t names = c.r[2];
  const std::uint64_t count =
      std::min({std::uint64_t{c.r[3]}, (0x100000000 - std::uint64_t{names}) / 4,
                (0x100000000 - std::uint64_t{values}) / 8});
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = ctx.memory.read_u32(names + 4 * i);
    const std::uint64_t value = value_of(ctx, id);
    ctx.memory.write_u32(values + 8 * i, static_cast<std::uint32_t>(value));
    ctx.memory.write_u32(values + 8 * i + 4, static_cast<std::uint32_t>(value >> 32));
  }
  answer(c, RESULT_SUCCESS);
}

}  // namespace

void get_system_info(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t type = c.r[1];
  const std::uint32_t parameter = c.r[2];
  std::uint64_t value = 0;
  if (type == 0 && parameter <= 2) {
    value = ctx.memory.physical().region_used_bytes(static_cast<memory::MemoryRegion>(parameter));
  } else if (type == 2 && parameter == 0) {
    value = live_threads(ctx.kernel);
  } else if (type != 0x1A) {
    svc_log().debug("svcGetSystemInfo({}, {}) is not implemented", type, parameter);
  }
  answer(c, RESULT_SUCCESS);
  c.r[1] = static_cast<std::uint32_t>(value);
  c.r[2] = static_cast<std::uint32_t>(value >> 32);
}

void get_process_info(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  std::uint32_t value = 0;
  switch (c.r[2]) {
    case 0x14:
      value = FCRAM_BASE - ctx.kernel.linear_base;  // wraps like the 32-bit word it is
      break;
    case 2:
      value = ctx.memory.physical().region_used_bytes(ctx.kernel.memory_region);
      break;
    default:
      break;
  }
  answer(c, RESULT_SUCCESS);
  c.r[1] = value;
  c.r[2] = 0;
}

void get_process_id(SvcContext& ctx) {
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = ctx.kernel.process_id;
}

void get_resource_limit(SvcContext& ctx) {
  const std::uint32_t index = ctx.kernel.insert_object(ResourceLimit{});
  const std::uint32_t handle = ctx.kernel.handles.insert(ctx.kernel, index, "ResourceLimit");
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = handle;
}

void get_resource_limit_limit_values(SvcContext& ctx) {
  write_values(ctx, limit_value);
}

void get_resource_limit_current_values(SvcContext& ctx) {
  write_values(ctx, current_value);
}

}  // namespace velmor::core::kernel::svc
