// The guest test programs: C kernels built for the guest in ARM and in Thumb state with
// soft-float, and in ARM state with the VFP, and the same C built for the host, whose results are
// the expected ones.
//
// A program image is a raw binary linked at LOAD_ADDRESS. It runs in ARM state from LOAD_ADDRESS
// with r0 = the kernel number and needs MEMORY_SIZE bytes of zeroed or dirty memory from
// LOAD_ADDRESS (code, data and the stack at the top). It ends by reaching the SVC 0 at
// STOP_ADDRESS with the kernel's result in r0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmor-base/src/bytes.hpp"

namespace velmor::testing::guest {

enum class Isa { Arm, Thumb, Vfp };  // Vfp: ARM state, floating point on the VFP

inline constexpr std::uint32_t LOAD_ADDRESS = 0x00100000;
inline constexpr std::uint32_t MEMORY_SIZE = 0x40000;
inline constexpr std::uint32_t STOP_ADDRESS = LOAD_ADDRESS + 4;

struct Kernel {
  std::string_view name;
  std::uint32_t number;     // passed in r0
  std::uint32_t (*host)();  // the same C on the host: the expected result
};

[[nodiscard]] std::span<const Kernel> kernels();

[[nodiscard]] base::Bytes image(Isa isa);

[[nodiscard]] std::string_view isa_name(Isa isa);

// The supervisor-call program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the
// kernels. It checks the answers of the calls it makes, prints one line per failed check and
// then "svc checks: N of M passed" through OutputDebugString, and ends with ExitProcess. Its
// main thread must have priority 0x30, and application memory must start out unused.
[[nodiscard]] base::Bytes svc_program_image();

// The IPC program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// connects to "srv:", asks it for service handles and checks the services' answers through
// SendSyncRequest, prints one line per failed check and then "ipc checks: N of M passed"
// through OutputDebugString, and ends with ExitProcess.
[[nodiscard]] base::Bytes ipc_program_image();

// The services program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// reads the user-name block and the region from "cfg:u", reports a result failure to "err:f"
// (result 0xD900458B at pc 0x00100000), registers a task with "boss:U" and draws bytes from
// "ssl:C", checking the answers for a console of the default configuration; prints one line per
// failed check and then "services checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes services_program_image();

// The frames program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// waits twenty times on a periodic timer of 50 ms and then sleeps 100 ms, checking the guest
// ticks each took; prints one line per failed check and then "frames checks: N of M passed",
// and ends with ExitProcess.
[[nodiscard]] base::Bytes frames_program_image();

}  // namespace velmor::testing::guest
