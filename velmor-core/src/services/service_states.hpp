// The state of every system service inside the System. Each service owns its member; the
// records here hold what the core itself reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/boss/boss.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/cecd/cecd.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/services/hid/hid.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"
#include "velmor-core/src/services/nfc/nfc.hpp"
#include "velmor-core/src/services/periodic_calls.hpp"
#include "velmor-core/src/services/srv/srv.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/unimplemented_commands.hpp"
#include "velmor-core/src/services/y2r/y2r.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// The services are held by value, so they are constructed in the order written here and destroyed
// in reverse; moving a member changes both orders. The saved-record tests expect srv, nfc, cecd,
// boss, apt and keyboard to be empty in a fresh System, so a new default value in one of them
// changes its golden bytes.
struct ServiceStates {
  Uds uds;
  Dlp dlp;
  Camera camera;
  Y2r y2r;
  Dsp dsp;
  Gsp gsp;
  input::ConsoleInput console_input;
  Hid hid;
  IrRst ir_rst;
  IrUser ir_user;
  Fs fs;
  Srv srv;
  Apt apt;
  // A separate member from `apt`, yet saved with it: write_apt_state takes both and read_apt_state
  // returns both, so they have to be restored together.
  Keyboard keyboard;
  Nfc nfc;
  Cecd cecd;
  Boss boss;
  LdrRo ldr_ro;
  UnimplementedCommands unimplemented_commands;  // answered by the dispatcher itself
  PeriodicCalls periodic_calls;
};

}  // namespace velmor::core::services
