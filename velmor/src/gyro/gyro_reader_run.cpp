// The "velmor-gyro" thread: scanning for a motion controller, waking it, and turning its
// reports into rotation, pad state and name under the shared lock.
#include <algorithm>
#include <cmath>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/gyro/keep_alive.hpp"
#include "velmor/src/gyro/motion_filter.hpp"
#include "velmor/src/gyro/motion_report.hpp"
#include "velmor/src/gyro/pad_report.hpp"

namespace velmor::gyro {
namespace {

using namespace std::chrono_literals;
using Clock = HidBackend::Clock;

// Keeps one motion controller open at a time and turns its reports into shared state. The outer
// loop lists devices, opens the best one that lets itself be opened, wakes it and hands it to a
// connection, which reads until the device fails, falls silent, yields or stop is set; then the
// shared name and pad are cleared and the scan starts again. Reports are decoded into a local
// batch without the lock, and the batch is published under it in one go. The stop and enable flags
// are polled between reads.
log::Logger& gyro_log() {
  static auto& log = log::logger("velmor::gyro");
  return log;
}

constexpr auto SCAN_SLEEP = 100ms;
// 15 sleeps of 100 ms make 1.5 s between scans, split up so that a stop is noticed after at most
// one sleep.
constexpr int SCAN_SLEEPS = 15;
constexpr auto READ_TIMEOUT = 40ms;
constexpr std::size_t READ_BUFFER = 128;
constexpr int BATCH_MAX = 64;
constexpr int DISCARD_MAX = 64;
constexpr int IDLE_PAD_GONE = 8;   // silent reads before the pad state goes
// Counted in silent reads: if each waits its full 40 ms, the pad state goes after about 0.3 s and
// the connection ends after about 3 s.
constexpr int IDLE_LIMIT = 75;     // above this the controller counts as gone
constexpr auto YIELD_CHECK = 2s;   // how often the Deck looks for an external controller
constexpr auto IR_HOLD = 120ms;    // no gyro aim this long after the last IR dot
constexpr float IR_JUMP = 160.0F;  // longer IR moves are jumps between dots, not aim
constexpr float IR_GAIN = 0.00018F;

bool external_controller(const HidDeviceInfo& d) {
  constexpr std::array<std::uint16_t, 5> SONY = {0x05C4, 0x09CC, 0x0BA0, 0x0CE6, 0x0DF2};
  constexpr std::array<std::uint16_t, 5> NINTENDO = {0x2006, 0x2007, 0x2009, 0x0306, 0x0330};
  const auto listed = [&](const auto& products) {
    return std::find(products.begin(), products.end(), d.product_id) != products.end();
  };
  const bool known =
      (d.vendor_id == 0x054C && listed(SONY)) || (d.vendor_id == 0x057E && listed(NINTENDO));
  // Usage page 1 with usage 4 or 5 is a joystick or gamepad. Page 0 is let through for devices
  // listed without usage data.
  return known && (d.usage_page == 0 || (d.usage_page == 1 && (d.usage == 4 || d.usage == 5)));
}

float clamp_turn(float v) {
  return std::clamp(v, -1.0F, 1.0F);
}

void add_rotation(std::array<float, 2>& to, float x, float y) {
  // The sum is clamped, not just the new part, so rotation that nobody takes stops at one turn:
  // 0.9 plus 0.3 gives 1.
  to = {clamp_turn(to[0] + x), clamp_turn(to[1] + y)};
}

std::optional<PadState> decode_pad(MotionDeviceKind kind, base::Bytes report, bool bluetooth,
                                   SwitchSticks& sticks) {
  switch (kind) {
    case MotionDeviceKind::DualSense:
    case MotionDeviceKind::DualShock4:
      return sony_pad_state(kind, report, bluetooth);
    case MotionDeviceKind::SwitchPro:
    case MotionDeviceKind::JoyConRight:
    case MotionDeviceKind::JoyConLeft:
      return switch_pad_state(kind, report, sticks);
    case MotionDeviceKind::Wiimote:
      return wiimote_pad_state(report);
    case MotionDeviceKind::SteamDeck:
      // The Deck contributes rotation only, so no pad state is published for it.
      return std::nullopt;
  }
  return std::nullopt;
}

// What one batch of reports publishes.
struct Batch {
  std::optional<PadState> pad;
  std::array<float, 2> rotation{};
};

// One connected controller and the state kept for it.
class Connection {
 public:
  Connection(GyroLocked& shared, const GyroFlag& stop, const GyroFlag& enable, HidBackend& backend,
             MotionDevice info, HidDevice& hid, std::uint8_t counter)
      : shared_(shared),
        stop_(*stop),
        enable_(*enable),
        backend_(backend),
        info_(std::move(info)),
        hid_(hid),
        keep_alive_(info_, counter) {}

  void read_until_gone();

 private:
  [[nodiscard]] bool deck_yields(Clock::time_point& last_check);
  void process(base::Bytes report, Batch& batch);
  void publish(const Batch& batch);

  GyroLocked& shared_;
  std::atomic<bool>& stop_;
  std::atomic<bool>& enable_;
  HidBackend& backend_;
  MotionDevice info_;
  HidDevice& hid_;
  MotionFilter filter_;
  SwitchSticks sticks_;
  std::optional<IrDots> ir_previous_;
  std::optional<Clock::time_point> ir_seen_;
  int idle_ = 0;
  KeepAlive keep_alive_;
  bool enabled_ = false;
};

bool Connection::deck_yields(Clock::time_point& last_check) {
  if (info_.kind != MotionDeviceKind::SteamDeck) return false;
  const auto now = backend_.now();
  // The check time starts at the connection, so the first device listing comes 2 s later, and not
  // on each pass of the read loop.
  if (now - last_check < YIELD_CHECK) return false;
  last_check = now;
  const auto devices = backend_.enumerate();
  if (std::none_of(devices.begin(), devices.end(), external_controller)) return false;
  gyro_log().info("gyro: external controller detected; yielding built-in Steam Deck IMU");
  return true;
}

void Connection::process(base::Bytes report, Batch& batch) {
  const auto now = backend_.now();
  // A report without pad state leaves the one from an earlier report of the batch in place; the
  // latest decoded state wins.
  if (auto pad = decode_pad(info_.kind, report, info_.bluetooth, sticks_)) batch.pad = pad;
  const auto motion = decode_motion(info_.kind, report, info_.bluetooth);
  const auto ir = info_.kind == MotionDeviceKind::Wiimote ? wiimote_ir(report) : std::nullopt;

  const bool dots = ir && ir->count > 0;
  if (dots) {
    // Moves are measured only between reports with the same number of dots, as a dot appearing or
    // vanishing would shift the position without any aim.
    if (ir_previous_ && ir_previous_->count == ir->count) {
      const float dx = ir->x - ir_previous_->x;
      const float dy = ir->y - ir_previous_->y;
      if (std::hypot(dx, dy) <= IR_JUMP) {
        // A move of 100 units in x adds -0.018 turns; the largest accepted move, 160 units, adds
        // 0.0288.
        add_rotation(batch.rotation, -IR_GAIN * dx, -IR_GAIN * dy);
      }
    }
    ir_previous_ = *ir;
    ir_seen_ = now;
  } else if (ir) {
    // The next dot starts afresh instead of being measured from the old place. ir_seen_ is kept,
    // so the hold below still runs.
    ir_previous_.reset();
  }

  if (motion) {
    // The filter is fed even when its result is dropped below, so it sees each decoded motion
    // sample.
    const auto filtered = filter_.apply(*motion, now);
    const bool ir_recent = ir_seen_ && now - *ir_seen_ < IR_HOLD;
    // IR and gyro must not both aim. After the last dot at time 0, gyro rotation is ignored until
    // 120 ms have passed.
    if (!dots && !ir_recent) {
      add_rotation(batch.rotation, filtered.dt * filtered.turns[0],
                   filtered.dt * filtered.turns[1]);
    }
  }
  if (!dots) keep_alive_.observe(report, batch.pad.has_value(), motion.has_value(), enabled_, hid_);
}

void Connection::publish(const Batch& batch) {
  const std::scoped_lock lock(shared_.mutex);
  auto& shared = shared_.shared;
  if (batch.pad) {
    const PadState& p = *batch.pad;
    // The snapshot is built anew only when there is none or it belongs to another device;
    // otherwise just the changing fields are written.
    if (!shared.pad || shared.pad->vendor_id != info_.vendor_id ||
        shared.pad->product_id != info_.product_id) {
      shared.pad = gamepad::HidPadSnapshot{
          .name = info_.name, .vendor_id = info_.vendor_id, .product_id = info_.product_id};
    }
    shared.pad->left_x = p.left_x;
    shared.pad->left_y = p.left_y;
    shared.pad->right_x = p.right_x;
    shared.pad->right_y = p.right_y;
    shared.pad->buttons = p.buttons;
  }
  if (batch.rotation != std::array<float, 2>{}) {
    add_rotation(shared.delta, batch.rotation[0], batch.rotation[1]);
  }
}

void Connection::read_until_gone() {
  auto last_check = backend_.now();
  // Starts from the current flag, so that only a later switch from off to on counts as a change in
  // the loop; the device has already been woken by then.
  enabled_ = enable_.load();
  std::array<std::uint8_t, READ_BUFFER> buffer{};
  const auto disconnected = [&] {
    gyro_log().info("gyro: {} disconnected ({})", info_.name, hid_.last_error());
  };
  while (!stop_.load()) {
    if (idle_ > IDLE_LIMIT) return;
    if (deck_yields(last_check)) return;
    const bool enabled = enable_.load();
    if (enabled && !enabled_) {
      keep_alive_.reset();
      if (info_.kind == MotionDeviceKind::SteamDeck) send_deck_settings(hid_);
    }
    enabled_ = enabled;
    {
      // The request is taken and cleared under the lock but acted on here, because the filter
      // belongs to this thread.
      const std::scoped_lock lock(shared_.mutex);
      if (shared_.shared.calibrate) {
        shared_.shared.calibrate = false;
        filter_.restart_calibration();
        ir_previous_.reset();
      }
    }

    const auto got = hid_.read(buffer, READ_TIMEOUT);
    if (!got) {
      disconnected();
      return;
    }
    if (*got == 0) {
      // Equality makes this happen once per silence, while the count runs on towards IDLE_LIMIT.
      // The device name stays, as the controller is still open.
      if (++idle_ == IDLE_PAD_GONE) {
        const std::scoped_lock lock(shared_.mutex);
        shared_.shared.pad.reset();
      }
      continue;
    }
    Batch batch;
    process(base::Bytes(buffer).first(*got), batch);
    bool failed = false;
    // Empties what is already waiting without blocking. The cap of 64 reports, the first included,
    // lets a fast device not hold up publishing or the stop check.
    for (int n = 1; n < BATCH_MAX; ++n) {
      const auto more = hid_.read(buffer, 0ms);
      if (!more) {
        failed = true;
        break;
      }
      if (*more == 0) break;
      process(base::Bytes(buffer).first(*more), batch);
    }
    // Published before a failure is handled, so the reports read ahead of it still count.
    publish(batch);
    idle_ = 0;
    if (failed) {
      disconnected();
      return;
    }
  }
}

void forget_device(GyroLocked& shared) {
  const std::scoped_lock lock(shared.mutex);
  shared.shared.device_name.reset();
  shared.shared.pad.reset();
}

}  // namespace

void GyroReader::run(std::shared_ptr<GyroLocked> shared, GyroFlag stop, GyroFlag enable,
                     std::unique_ptr<HidBackend> backend) {
  // Without the HID library the thread keeps looping with no candidates until stop is set.
  bool available = true;
  if (auto opened = backend->init(); !opened) {
    gyro_log().debug("gyro: the HID library did not start: {}", opened.error());
    available = false;
  }
  while (!stop->load()) {
    std::vector<MotionDevice> candidates;
    if (available) {
      const auto devices = backend->enumerate();
      candidates = collect_hid_devices(devices);
    }
    // Highest priority first, then the better match; equal candidates keep the order they were
    // collected in.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.priority != b.priority ? a.priority > b.priority : a.match > b.match;
    });
    std::unique_ptr<HidDevice> hid;
    const MotionDevice* chosen = nullptr;
    for (const auto& candidate : candidates) {
      auto opened = backend->open(candidate.path);
      if (opened) {
        hid = std::move(*opened);
        chosen = &candidate;
        break;
      }
      gyro_log().debug("gyro: could not open {} ({:04X}:{:04X}): {}", candidate.name,
                       candidate.vendor_id, candidate.product_id, opened.error());
    }
    if (!hid) {
      forget_device(*shared);
      for (int i = 0; i < SCAN_SLEEPS && !stop->load(); ++i) backend->sleep(SCAN_SLEEP);
      continue;
    }

    const MotionDevice device = *chosen;
    gyro_log().info("gyro: connected {} ({}, {:04X}:{:04X}, {})", device.name,
                    kind_name(device.kind), device.vendor_id, device.product_id,
                    device.bluetooth ? "BT" : "USB");
    const std::uint8_t counter = wake_device(device, *hid, enable->load(), false);
    std::array<std::uint8_t, READ_BUFFER> discard{};
    // Throws away up to 64 waiting reports, so that old input does not become rotation.
    for (int i = 0; i < DISCARD_MAX; ++i) {
      const auto got = hid->read(discard, 0ms);
      if (!got || *got == 0) break;
    }
    {
      const std::scoped_lock lock(shared->mutex);
      shared->shared.device_name = device.name;
      // A request made before this point is dropped: the connection begins with a new filter
      // anyway.
      shared->shared.calibrate = false;
    }
    // The connection only borrows the device and the flags, and it is gone at the end of this
    // statement, before hid is reset.
    Connection(*shared, stop, enable, *backend, device, *hid, counter).read_until_gone();
    forget_device(*shared);
    hid.reset();
  }
}

}  // namespace velmor::gyro
