// The state of every system service inside the System. Each service owns its member; the
// records here hold what the core itself reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/services/boss/boss.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/cecd/cecd.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/hid/hid.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"
#include "velmor-core/src/services/nfc/nfc.hpp"
#include "velmor-core/src/services/srv/srv.hpp"
#include "velmor-core/src/services/stand_in_calls.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/unimplemented_commands.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// The last framebuffer GSP saw for one screen; its tag is cleared at every frame end.
struct GspScreenRecord {
  std::uint32_t tag = 0;
};

inline constexpr std::size_t GSP_RAISED_KEPT = 64;

// The parts of the GSP service the run loop and the GPU operations reach. Until the service
// lands, its calls keep a record of what they were asked (gsp_stand_in.cpp).
struct Gsp {
  bool deferred_gx = false;  // GX commands were left for the end of the frame
  std::array<GspScreenRecord, 2> last_framebuffer{};
  std::vector<std::uint8_t> raised;  // the latest interrupts raised, oldest first
  std::uint64_t framebuffer_reads = 0;
  std::uint64_t gx_runs = 0;

  // Raises a GSP interrupt (0 PSC0 ... 6 P3D) to the title.
  static void signal_interrupt(System& system, std::uint8_t code);
  // Takes the framebuffers the title set for both screens.
  static void read_framebuffer_info(System& system);
  // Runs the GX commands the title queued.
  static void run_gx_commands(System& system);
};

struct ServiceStates {
  Uds uds;
  Dlp dlp;
  Camera camera;
  Dsp dsp;
  Gsp gsp;
  input::ConsoleInput console_input;
  Hid hid;
  IrRst ir_rst;
  IrUser ir_user;
  Fs fs;
  Srv srv;
  Nfc nfc;
  Cecd cecd;
  Boss boss;
  LdrRo ldr_ro;
  UnimplementedCommands unimplemented_commands;  // answered by the dispatcher itself
  StandInCalls stand_in_calls;
};

}  // namespace velmor::core::services
