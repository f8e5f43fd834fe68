// The port table: names in the order they are tried, grouped by length.
#include "velmor-core/src/services/port_table.hpp"

#include <algorithm>
#include <array>

#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/boss/boss.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/cecd/cecd.hpp"
#include "velmor-core/src/services/cfg/cfg.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/err/err_f.hpp"
#include "velmor-core/src/services/frd/frd.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/src/services/hid/hid.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"
#include "velmor-core/src/services/misc/misc.hpp"
#include "velmor-core/src/services/nfc/nfc.hpp"
#include "velmor-core/src/services/srv/srv.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/y2r/y2r.hpp"

namespace velmor::core::services {
namespace {

// Names unknown to the table go here; the miscellaneous services take what they know of
// them by name.
constexpr Handler MISC_HANDLER = with_name<Misc::handle_request>;

// Each name must appear once, because the search returns the first match. Rows that use plain drop
// the target, so a service with several ports cannot tell them apart: Cfg sees the same call for
// cfg:u, cfg:s and cfg:i. A port that Misc serves, such as ac:u or ptm:u, must stay out of this
// table, since a row here would take its requests away from Misc.
constexpr auto PORTS = std::to_array<Port>({
    {"srv:", plain<Srv::handle_request>},     {"APT:U", plain<Apt::handle_request>},
    {"APT:A", plain<Apt::handle_request>},    {"APT:S", plain<Apt::handle_request>},
    {"cfg:u", plain<Cfg::handle_request>},    {"cfg:s", plain<Cfg::handle_request>},
    {"cfg:i", plain<Cfg::handle_request>},    {"err:f", plain<ErrF::handle_request>},
    {"y2r:u", plain<Y2r::handle_request>},    {"frd:u", plain<Frd::handle_request>},
    {"frd:a", plain<Frd::handle_request>},    {"nfc:u", plain<Nfc::handle_request>},
    {"nfc:m", plain<Nfc::handle_request>},    {"cam:u", plain<Camera::handle_request>},
    {"cam:s", plain<Camera::handle_request>}, {"srv:pm", plain<Srv::handle_request>},
    {"FSFile", Fs::handle_request},  // the file system takes the target: its sessions differ by ID
    {"ldr:ro", plain<LdrRo::handle_request>}, {"ir:rst", plain<IrRst::handle_request>},
    {"cecd:u", plain<Cecd::handle_request>},  {"cecd:s", plain<Cecd::handle_request>},
    {"boss:U", plain<Boss::handle_request>},  {"boss:P", plain<Boss::handle_request>},
    {"fs:USER", Fs::handle_request},          {"ir:USER", plain<IrUser::handle_request>},
    {"gsp::Gpu", plain<Gsp::handle_request>}, {"hid:USER", plain<Hid::handle_request>},
    {"hid:SPVR", plain<Hid::handle_request>}, {"dsp::DSP", plain<Dsp::handle_request>},
    {"nwm::UDS", plain<Uds::handle_request>}, {"dlp:SRVR", plain<Dlp::handle_request>},
    {"FSDirectory", Fs::handle_request},
});

// These rows route nothing; they only choose the error given after a handler has declined. A name
// may therefore be in both tables, like frd:u, or only here, like nim:s, which goes to Misc and is
// declined there.
constexpr auto NETWORK_PORTS = std::to_array<NetworkPort>({
    {"ac:u", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"ac:i", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"frd:u", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"frd:a", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"ssl:C", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"nim:s", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"nim:u", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"olv:u", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"act:u", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"act:a", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"http:C", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"nim:aoc", RESULT_NOT_CONNECTED, "NOT_CONNECTED"},
    {"nwm::UDS", RESULT_WIRELESS_OFF, "WIRELESS_OFF"},
    {"dlp:SRVR", RESULT_WIRELESS_OFF, "WIRELESS_OFF"},
});

}  // namespace

bool decline(System&, CommandBuffer, std::uint32_t, const DispatchTarget&) {
  return false;
}

// The span views a constant with static storage, so callers may keep it, and the row pointers
// returned below, for the whole run.
std::span<const Port> ports() {
  return PORTS;
}
std::span<const NetworkPort> network_ports() {
  return NETWORK_PORTS;
}

const Port* find_port(std::string_view name) {
  // string_view equality compares the lengths first, then the bytes.
  const auto it = std::ranges::find(PORTS, name, &Port::name);
  // The iterator is turned into a plain pointer so that a missing name can be reported as null.
  return it != PORTS.end() ? &*it : nullptr;
}

// Gives a callable handler for any name, so callers need no null check. For nim:u there is no row,
// so the result is MISC_HANDLER; that declines, and network_port then supplies the not-connected
// result.
Handler handler_for(std::string_view name) {
  const Port* port = find_port(name);
  return port != nullptr ? port->handler : MISC_HANDLER;
}

// Searches its own table, independently of find_port: cfg:u has a handler row but gives null here,
// while ac:u has no handler row but gives its error.
const NetworkPort* network_port(std::string_view name) {
  const auto it = std::ranges::find(NETWORK_PORTS, name, &NetworkPort::name);
  return it != NETWORK_PORTS.end() ? &*it : nullptr;
}

}  // namespace velmor::core::services
