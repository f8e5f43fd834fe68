// The camera ports through the dispatcher: camera selection, capture and receive set-ups with
// their timers, the queries, the events, the frame-time history and the two driver states.
#include "velmor-core/src/services/cam/camera.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/testing/services/cam/camera_test_fixture.hpp"

namespace velmor::core::services {
namespace {

// Ticks from one frame to the next at 15 frames a second, rounded down as frame_interval_ticks
// does.
constexpr std::uint64_t INTERVAL_15_FPS = 17'874'123;
constexpr std::uint64_t INTERVAL_8_5_FPS = 31'542'571;
constexpr std::uint32_t DESTINATION = 0x10000000;
constexpr std::uint32_t HISTORY_BUFFER = 0x10002000;

using Cameras = std::array<std::optional<std::uint8_t>, 2>;

// Wraps the port commands in short helpers. Their masks use bit 0 for port 0 and bit 1 for port 1,
// except in activate, whose bits name the three cameras.
class CameraPorts : public CameraFixture {
 protected:
  void activate(std::uint32_t mask) { command(0x13, {mask}); }
  void start(std::uint32_t mask) { command(0x01, {mask}); }
  void stop(std::uint32_t mask) { command(0x02, {mask}); }
  // Command 0x07 on the port; the handle it gave.
  std::uint32_t receive(std::uint32_t port_selector, std::uint32_t size = 0x1000) {
    // Every use also checks the reply header and result, so a failed set-up shows here and not
    // only in the caller. The handle of the received event comes back in word 3.
    const CamWords reply = ask({0x00070102, DESTINATION, port_selector, size, 0x100}, 4);
    EXPECT_EQ(reply[0], 0x00070042u);
    EXPECT_EQ(reply[1], 0u);
    EXPECT_EQ(reply[2], 0u);
    return reply[3];
  }
  std::uint32_t query(std::uint16_t id, std::uint32_t mask) {
    const CamWords reply = ask({std::uint32_t{id} << 16, mask}, 3);
    EXPECT_EQ(reply[0], std::uint32_t{id} << 16 | 0x80);
    return reply[2];
  }
  Cameras selection() { return {port(0).camera, port(1).camera}; }
  // The slot must hold a live Event, since the looked-up pointer is dereferenced at once.
  kernel::Event& event(std::uint32_t slot) {
    return *system->kernel->objects.as<kernel::Event>(slot);
  }
};

// Camera 0 goes before camera 1 on port 0, so mask 3 gives camera 0. Camera 2 takes port 1, and
// port 0 as well when neither of the others is asked for. Bits above the third select nothing.
TEST_F(CameraPorts, ActivationSelectsACameraForEachPort) {
  const std::optional<std::uint8_t> none;
  const struct {
    std::uint32_t mask;
    Cameras cameras;
    std::uint32_t active_bits;  // as command 0x3B reports them
  } cases[] = {
      {0, {none, none}, 0}, {1, {0, none}, 1}, {2, {1, none}, 2}, {3, {0, none}, 1},
      {4, {2, 2}, 4},       {5, {0, 2}, 5},    {6, {1, 2}, 6},    {0xFFF8, {none, none}, 0},
  };
  for (const auto& c : cases) {
    // Clearing the ports first makes each activation a real change, which starts the frame timers
    // from the present tick. A camera kept from the case before would keep its old timer.
    activate(0);
    system->cpu.ticks += 1000;
    activate(c.mask);
    EXPECT_EQ(selection(), c.cameras) << c.mask;
    for (std::uint32_t p = 0; p < 2; ++p) {
      const auto expected = c.cameras[p] ? std::optional(now() + INTERVAL_15_FPS) : std::nullopt;
      EXPECT_EQ(port(p).next_interval_at, expected) << c.mask << " port " << p;
    }
    // The answer is a mask of cameras and not of ports: with camera 2 on both ports it is 4.
    EXPECT_EQ(ask({0x003B0000}, 3), (CamWords{0x003B0080, 0, c.active_bits})) << c.mask;
  }
}

TEST_F(CameraPorts, TheSameCameraKeepsCaptureAndTimersAnotherStopsThePort) {
  activate(4);
  // The rate changes after activation, so the frame timers already running keep their 15-frame
  // interval and only timers set from here on use the new one.
  command(0x20, {4, 4});  // camera 2 at 8.5 frames a second
  // Port 1 is not capturing yet, so this receive gets its due time only from the start that
  // follows.
  receive(2);
  start(3);
  const std::uint64_t armed = now();
  ASSERT_TRUE(port(0).capturing && port(1).capturing);
  // Both ports were activated at 15 frames a second; the receive waits a frame at 8.5.
  ASSERT_EQ(port(1).receive_at, armed + INTERVAL_8_5_FPS);
  const std::optional<std::uint64_t> port1_frames = port(1).next_interval_at;

  // Moves the clock so that a timer set again by the next activation cannot equal one that was
  // kept.
  system->cpu.ticks += 5000;
  activate(5);  // port 0 goes to camera 0, port 1 keeps camera 2
  EXPECT_FALSE(port(0).capturing);
  EXPECT_EQ(port(0).receive_at, std::nullopt);
  EXPECT_EQ(port(0).next_interval_at, now() + INTERVAL_15_FPS);
  EXPECT_TRUE(port(1).capturing);
  EXPECT_EQ(port(1).receive_at, armed + INTERVAL_8_5_FPS);
  EXPECT_EQ(port(1).next_interval_at, port1_frames);

  // An empty mask takes the cameras away, and with them the capture and both timers of each port.
  activate(0);
  for (std::uint32_t p = 0; p < 2; ++p) {
    EXPECT_EQ(port(p).camera, std::nullopt) << p;
    EXPECT_FALSE(port(p).capturing) << p;
    EXPECT_EQ(port(p).receive_at, std::nullopt) << p;
    EXPECT_EQ(port(p).next_interval_at, std::nullopt) << p;
  }
}

TEST_F(CameraPorts, AReceiveWaitsForCaptureAndCaptureArmsItOnce) {
  activate(1);
  // The clock is set by hand to a different value at each step, so the expected due time shows
  // which command set the timer.
  system->cpu.ticks = 0x1000;
  receive(1);
  EXPECT_EQ(port(0).receiving, 1u);
  EXPECT_EQ(port(0).destination, DESTINATION);
  EXPECT_EQ(port(0).image_size, 0x1000u);
  // The receive is recorded but has no due time, because no frames come while the port is not
  // capturing.
  EXPECT_EQ(port(0).receive_at, std::nullopt);

  system->cpu.ticks = 0x2000;
  start(1);
  EXPECT_EQ(port(0).receive_at, 0x2000 + INTERVAL_15_FPS);
  // A second start on a capturing port leaves the receive where it was.
  system->cpu.ticks = 0x3000;
  start(1);
  EXPECT_EQ(port(0).receive_at, 0x2000 + INTERVAL_15_FPS);
  // A new set-up while capturing arms from now.
  receive(1, 0x800);
  EXPECT_EQ(port(0).receive_at, 0x3000 + INTERVAL_15_FPS);
  EXPECT_EQ(port(0).image_size, 0x800u);

  // Stopping removes the due time only. The receive itself stays pending.
  stop(1);
  EXPECT_FALSE(port(0).capturing);
  EXPECT_EQ(port(0).receive_at, std::nullopt);
  EXPECT_EQ(port(0).receiving, 1u);
}

TEST_F(CameraPorts, StartingAPortWithoutACameraIsLoggedAndChangesNothing) {
  activate(1);  // port 1 has none
  ServiceLogCapture capture;
  start(2);
  start(3);
  const std::string log_text = capture.take();
  // Both starts report port 1, so this warning is not limited to one. The second start still has
  // to bring up port 0, which has a camera.
  EXPECT_EQ(occurrences(log_text, "cam: port 1 captures with no camera on it"), 2u);
  EXPECT_EQ(occurrences(log_text, "cam: port 0"), 0u);
  EXPECT_FALSE(port(1).capturing);
  EXPECT_TRUE(port(0).capturing);
  // The source hears from all three commands: activation and the failed start report false, and
  // the last start reports true.
  EXPECT_EQ(source->active_calls, (std::vector<bool>{false, false, true}));
}

TEST_F(CameraPorts, BusyAndFinishedQueriesAskEverySelectedPort) {
  // Camera 2 serves both ports, so either of them can capture.
  activate(4);
  EXPECT_EQ(query(0x03, 0), 1u);
  EXPECT_EQ(query(0x08, 0), 1u);
  EXPECT_EQ(query(0x03, 3), 0u);
  start(2);
  const struct {
    std::uint32_t mask;
    std::uint32_t busy;
  } busy[] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}};
  // A mask asks whether all its ports are busy, so 3 gives 0 while port 0 is idle, and the empty
  // mask gives 1 because no port speaks against it.
  for (const auto& c : busy) EXPECT_EQ(query(0x03, c.mask), c.busy) << c.mask;
  start(1);
  EXPECT_EQ(query(0x03, 3), 1u);

  receive(2);  // port 1 waits for a frame
  const struct {
    std::uint32_t mask;
    std::uint32_t done;
  } finished[] = {{0, 1}, {1, 1}, {2, 0}, {3, 0}};
  // The finished query follows the same rule: port 1 waiting for its frame makes masks 2 and 3
  // answer 0, while port 0 has nothing pending and counts as finished.
  for (const auto& c : finished) EXPECT_EQ(query(0x08, c.mask), c.done) << c.mask;
}

TEST_F(CameraPorts, EventsAreMadeOncePerPortAndHandedOutUnderOneName) {
  kernel::Kernel& k = *system->kernel;
  const struct {
    std::uint16_t id;
    std::string name;
  } kinds[] = {{0x05, "CAM:Vsync"}, {0x06, "CAM:BufferError"}};
  // Selector 3 means port 0, 2 port 1.
  for (const std::uint32_t selector : {0u, 3u, 2u}) {
    for (const auto& kind : kinds) {
      const CamWords reply = ask({std::uint32_t{kind.id} << 16, selector}, 4);
      EXPECT_EQ(reply[0], std::uint32_t{kind.id} << 16 | 0x42);
      EXPECT_EQ(reply[1], 0u);
      EXPECT_EQ(reply[2], 0u);
      // Turns the handle from the reply into the object's slot. The event has a name of its own,
      // while the handle is always named "cam event".
      const auto slot = k.resolve_handle(reply[3]);
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(event(*slot).name, kind.name);
      EXPECT_EQ(k.handles.name_of(reply[3]), "cam event");
    }
  }
  const CameraPortEvents first = *port(0).events;
  const CameraPortEvents second = *port(1).events;
  EXPECT_NE(first.received, second.received);
  // Asking again returns the same slots, which shows that the events are made once and then
  // reused.
  EXPECT_EQ(Camera::port_events(*system, 0), first);
  EXPECT_EQ(event(first.received).name, "CAM:Received");
  EXPECT_EQ(event(first.received).reset_type, kernel::ResetType::OneShot);

  // A receive set-up hands out the received event, unsignalled.
  event(second.received).signalled = true;
  const std::uint32_t handle = receive(2);
  EXPECT_EQ(k.resolve_handle(handle), second.received);
  // The signal set by hand above must be gone, or the title would take an old frame's signal for
  // the new one.
  EXPECT_FALSE(event(second.received).signalled);
  EXPECT_EQ(*port(1).events, second);
}

// The cases cover a count larger than the history, a buffer too small for it, a short history
// filled up with zeros, and a count of zero. A count of 8 gives five ticks, 40 bytes, and a
// 16-byte buffer takes two.
TEST_F(CameraPorts, TheFrameHistoryFillsTheStaticBufferAsFarAsItHolds) {
  map_scratch(HISTORY_BUFFER, 0x100);
  port(1).interval_history = {0x1111222233334444, 0x55, 0x66, 0x77, 0x88};
  port(0).interval_history = {0xAB};
  const auto little = [](std::vector<std::uint64_t> values) {
    std::vector<std::uint8_t> out;
    for (const std::uint64_t v : values) {
      // Lowest byte first, the order in which the guest reads a 64-bit tick.
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return out;
  };
  const struct {
    std::uint32_t selector;
    std::uint32_t count;
    std::uint32_t buffer_size;
    std::vector<std::uint8_t> written;
  } cases[] = {
      {2, 8, 0x100, little({0x1111222233334444, 0x55, 0x66, 0x77, 0x88})},
      {2, 8, 16, little({0x1111222233334444, 0x55})},
      {2, 2, 0x100, little({0x1111222233334444, 0x55})},
      {3, 3, 0x100, little({0xAB, 0, 0})},
      {2, 0, 0x100, {}},
  };
  for (const auto& c : cases) {
    // The buffer is mapped anew for each case, so bytes written by the one before cannot pass for
    // this one's result.
    map_scratch(HISTORY_BUFFER, 0x100);
    static_buffer(HISTORY_BUFFER, c.buffer_size);
    const auto length = static_cast<std::uint32_t>(c.written.size());
    // The reply describes the static buffer by the length written and not by the buffer's size: 40
    // bytes give (40 << 14) | 2 = 0xA0002.
    EXPECT_EQ(ask({0x002A0080, c.selector, c.count}, 4),
              (CamWords{0x002A0042, 0, (length << 14) | 2, HISTORY_BUFFER}))
        << c.count << " " << c.buffer_size;
    std::vector<std::uint8_t> expected = c.written;
    expected.resize(0x50, 0xEE);  // past the written length the buffer keeps its bytes
    EXPECT_EQ(guest_bytes(HISTORY_BUFFER, 0x50), expected) << c.count << " " << c.buffer_size;
  }
}

// The expected list has one entry for each start, stop, activation and driver command. The frame
// rate and receive commands add none. Each entry tells whether any port captures after the
// command, so stopping port 1 still reports true while port 0 runs.
TEST_F(CameraPorts, TheHostSourceIsToldAfterCaptureStopActivateAndTheDriverCommands) {
  activate(1);  // nothing captures
  start(1);
  command(0x20, {1, 3});
  receive(1);
  start(1);     // told again, though port 0 already captured
  activate(5);  // port 0 keeps camera 0 and its capture
  stop(2);
  activate(2);  // port 0 moves to camera 1 and stops
  command(0x39, {});
  command(0x3A, {});
  EXPECT_EQ(source->active_calls,
            (std::vector<bool>{false, true, true, true, true, false, false, false}));

  // Without a source the same commands run alike.
  system->camera_source.reset();
  // The fixture's pointer referred to the source just released, so it is cleared to keep later
  // code from using it.
  source = nullptr;
  activate(1);
  start(1);
  command(0x39, {});
  // The camera selected above is gone again, so the reset did its work with no source to tell.
  EXPECT_EQ(port(0).camera, std::nullopt);
}

TEST_F(CameraPorts, DriverResetKeepsEventsAndDestinationDriverEndKeepsSettings) {
  // Moves the settings and port fields away from their defaults, so the checks can tell a field
  // that was reset from one that was kept. It runs once before each of the two driver commands.
  const auto set_up = [&] {
    activate(4);
    command(0x1F, {7, 3, 3});  // every context of every camera 352 x 288
    command(0x20, {7, 9});
    command(0x14, {7, 2});
    command(0x10, {3, 1, 2, 3, 4});
    command(0x0E, {3, 1});
    command(0x0B, {3, 0x400});
    receive(1);
    receive(2);
    start(3);
    // Written directly into the state, because no frames run in this test to fill the history.
    port(0).interval_history = {9, 8};
  };
  set_up();
  const CameraPortEvents events = *port(0).events;
  command(0x39, {});
  // A newly built Camera supplies the expected defaults, so the check needs no list of its own.
  const Camera fresh;
  EXPECT_EQ(cam().cameras, fresh.cameras);
  for (std::uint32_t p = 0; p < 2; ++p) {
    const CameraPort& q = port(p);
    EXPECT_EQ(q.camera, std::nullopt);
    EXPECT_EQ(q.receive_at, std::nullopt);
    EXPECT_EQ(q.next_interval_at, std::nullopt);
    EXPECT_TRUE(q.interval_history.empty());
    EXPECT_EQ(q.trim, TrimWindow{});
    EXPECT_EQ(q.receiving, 0u);
    EXPECT_EQ(q.transfer_bytes, 0u);
    EXPECT_FALSE(q.capturing);
    EXPECT_FALSE(q.trimming);
    EXPECT_TRUE(q.events.has_value());
    // The destination and size outlast the reset even though receiving is back to 0, so they do
    // not show that a receive is pending.
    EXPECT_EQ(q.destination, DESTINATION);
    EXPECT_EQ(q.image_size, 0x1000u);
  }
  EXPECT_EQ(*port(0).events, events);

  set_up();
  // Copied before the command, since the driver's end must leave every camera setting as set_up
  // made it.
  const auto settings = cam().cameras;
  command(0x3A, {});
  EXPECT_EQ(cam().cameras, settings);
  for (std::uint32_t p = 0; p < 2; ++p) {
    const CameraPort& q = port(p);
    EXPECT_EQ(q.camera, std::nullopt);
    EXPECT_FALSE(q.capturing);
    // The pending receive is dropped here, whereas an ordinary stop of the port leaves it waiting.
    EXPECT_EQ(q.receiving, 0u);
    EXPECT_EQ(q.receive_at, std::nullopt);
    EXPECT_EQ(q.next_interval_at, std::nullopt);
    EXPECT_EQ(q.trim, (TrimWindow{1, 2, 3, 4}));
    EXPECT_TRUE(q.trimming);
    EXPECT_EQ(q.transfer_bytes, 0x400u);
  }
  // The history survives the driver's end, while the reset above emptied it.
  EXPECT_EQ(port(0).interval_history, (std::vector<std::uint64_t>{9, 8}));
}

}  // namespace
}  // namespace velmor::core::services
