// The supervisor calls: svc::dispatch carries out one call of the current guest thread on the
// CPU registers, the guest memory and the kernel.
//
// The System is above this layer, so the calls take what they need of it as an SvcContext of
// references, and reach the service dispatcher and the services' shared-memory hooks through
// SvcHost, which the System implements.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace velmor::cpu {
struct Cpu;
}
namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::kernel {
class Kernel;
}

namespace velmor::core::kernel::svc {

inline constexpr std::size_t RECENT_PC_COUNT = 64;

class SvcHost {
 public:
  virtual ~SvcHost() = default;
  // SendSyncRequest: the request in the calling thread's command buffer goes to the service
  // of that port (and session, for a session handle).
  virtual void dispatch_service(std::string_view port_name,
                                std::optional<std::uint32_t> session_id) = 0;
  // MapMemoryBlock of the blocks the services hand out by these names.
  virtual void shared_font_mapped(std::uint32_t address, std::uint32_t physical,
                                  std::uint32_t size) = 0;
  virtual void gsp_block_mapped(std::uint32_t address) = 0;
  virtual void hid_block_mapped(std::uint32_t address, std::uint32_t physical) = 0;
};

struct SvcContext {
  cpu::Cpu& cpu;  // registers, and the tick counter the calls read as now
  memory::GuestMemory& memory;
  Kernel& kernel;
  SvcHost& host;
  bool& process_exited;
  bool& break_called;
  std::vector<std::uint8_t>& debug_output;
  std::set<std::uint32_t>& unimplemented_svcs;
  const std::array<std::uint32_t, RECENT_PC_COUNT>& recent_pcs;  // bit 0: Thumb
  std::uint64_t recent_pc_index;                                 // where the next address goes
};

// Arguments in r0-r5, results in r0 (a result word, or a value) and r1 onwards.
void dispatch(SvcContext& ctx, std::uint32_t number);

// WaitSynchronizationN accepts at most this many handles.
inline constexpr std::uint32_t MAX_WAIT_HANDLES = 256;

}  // namespace velmor::core::kernel::svc
