// System and process information, the process id and the resource limits.
#include <algorithm>
#include <array>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/kernel/svc/calls.hpp"
#include "velmor-memory/guest_range.hpp"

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

// Ids read and values written per piece.
constexpr std::uint32_t VALUES_PIECE = 1024;

// For each of the `count` ids at `names`, the 64-bit value at `values`. The count is the
// guest's: both arrays must lie whole in memory the guest can read (names) and write (values),
// else nothing is written and the answer is the invalid-pointer result.
template <class Value>
void write_values(SvcContext& ctx, Value value_of) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t values = c.r[0];
  const std::uint32_t names = c.r[2];
  const std::uint32_t count = c.r[3];
  if (!memory::range_mapped(ctx.memory, names, std::uint64_t{count} * 4, memory::Access::Read) ||
      !memory::range_mapped(ctx.memory, values, std::uint64_t{count} * 8, memory::Access::Write)) {
    static log::Once once;
    if (once.first()) {
      svc_log().warn(
          "svcGetResourceLimitValues of {} values at 0x{:08X} for names at 0x{:08X}: not in "
          "mapped memory",
          count, values, names);
    }
    return answer(c, RESULT_INVALID_POINTER);
  }
  std::array<std::uint8_t, 4 * VALUES_PIECE> ids{};
  std::array<std::uint8_t, 8 * VALUES_PIECE> out{};
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min(VALUES_PIECE, count - done);
    // Block copies settle nothing themselves: the GPU may still be writing either array.
    ctx.memory.settle_read(names + 4 * done, 4 * n);
    ctx.memory.read_bytes(names + 4 * done, std::span(ids).first(4 * n));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t value = value_of(ctx, base::load_le<std::uint32_t>(&ids[4 * i]));
      base::store_le(&out[8 * i], value);
    }
    ctx.memory.settle_write(values + 8 * done, 8 * n);
    ctx.memory.write_bytes(values + 8 * done, std::span(out).first(8 * n));
    done += n;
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
