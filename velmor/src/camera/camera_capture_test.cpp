// The camera reader thread over a scripted camera: the format it asks for, the frames it keeps
// or drops, how it ends, and turning it on and off.
#include "velmor/src/camera/camera_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor/src/camera/v4l2_device.hpp"
#include "velmor/testing/camera/picture_writers_test_support.hpp"

namespace velmor::camera {
namespace {

using core::services::HostPicture;
using namespace std::chrono_literals;

// Runs CameraCapture's reader against a camera that plays back a script. A test puts the answers
// it wants into a Script, and the ScriptedCamera built from it writes what it was asked into a
// Seen, which the test holds too and so can read after the camera is gone. Tests switch the
// capture on, wait on Seen until a camera was opened or destroyed, and then compare log lines,
// requested formats and the latest picture. The last test swaps in the real V4L2 device with no
// nodes to look at.
constexpr std::uint32_t H264_CODE = 0x34363248;

// Even bytes are luma and odd bytes the neutral chroma 128, so the picture is plain grey. The byte
// count is given apart from the sides so that a test can build a frame too short for its size.
CameraFrame yuyv_frame(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::size_t bytes) {
  CameraFrame frame{.width = w, .height = h, .pixels = PixelFormat::Yuyv};
  frame.bytes.resize(bytes);
  for (std::size_t i = 0; i < bytes; ++i) frame.bytes[i] = i % 2 == 0 ? y : 128;
  return frame;
}

// What a scripted camera does; what it saw is kept beside it, shared with the test.
struct Script {
  // An error left unset means that the step succeeds.
  std::optional<std::string> open_error{};
  std::optional<std::vector<CameraFormat>> formats{};  // none: the list cannot be had
  std::optional<std::string> set_error{};
  std::optional<std::string> start_error{};
  // Read in order; past the end the last frame comes again every few milliseconds.
  std::vector<base::Result<CameraFrame, std::string>> frames{};
  // Checked before `frames`, so the listed frames are never handed out when this is set.
  bool throw_on_read = false;
};

// Shared by the test's thread and the reader's; the fields are read and written under `mutex`.
// Only `opens` and `closed` are announced through `changed`, so the other two are read after
// waiting for one of those counts.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int opens = 0;
  std::vector<CameraFormat> set;
  bool stopped = false;
  int closed = 0;

  // Waits until `count` devices were closed.
  bool wait_closed(int count) {
    // The predicate is tested before the first sleep, so a close that happened earlier is not
    // missed. After 20 seconds the result is false, and a stuck reader fails the test instead of
    // hanging it.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return closed >= count; });
  }
  // Counts attempts: `opens` grows before the script's open error is looked at, so a failed open
  // satisfies this wait too.
  bool wait_opened(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return opens >= count; });
  }
};

class ScriptedCamera final : public CameraDevice {
 public:
  ScriptedCamera(Script script, std::shared_ptr<Seen> seen)
      : script_(std::move(script)), seen_(std::move(seen)) {}
  // Destruction is the sign that the reader let go of its camera, whichever way it ended. The lock
  // is released before the member `seen_` goes, so the mutex outlives its use here.
  ~ScriptedCamera() override {
    const std::scoped_lock lock(seen_->mutex);
    ++seen_->closed;
    seen_->changed.notify_all();
  }

  base::Status<std::string> open() override {
    const std::scoped_lock lock(seen_->mutex);
    ++seen_->opens;
    seen_->changed.notify_all();
    if (script_.open_error) return std::unexpected(*script_.open_error);
    return {};
  }
  // Takes no lock, since it reads only this camera's own copy of the script.
  base::Result<std::vector<CameraFormat>, std::string> formats() override {
    if (!script_.formats) return std::unexpected(std::string("no list"));
    return *script_.formats;
  }
  base::Status<std::string> set(const CameraFormat& format) override {
    const std::scoped_lock lock(seen_->mutex);
    // Noted before the refusal, so a format the camera would not take still shows up in `set`.
    seen_->set.push_back(format);
    if (script_.set_error) return std::unexpected(*script_.set_error);
    return {};
  }
  base::Status<std::string> start() override {
    if (script_.start_error) return std::unexpected(*script_.start_error);
    return {};
  }
  // `frames` must not be empty once reading starts without `throw_on_read`, because past the end
  // the last entry is used. An error as the last entry would likewise come again on each further
  // read.
  base::Result<CameraFrame, std::string> read() override {
    if (script_.throw_on_read) throw std::runtime_error("broken inside");
    if (next_ < script_.frames.size()) return script_.frames[next_++];
    // Keeps an endless script from spinning at full speed while the test waits.
    std::this_thread::sleep_for(2ms);
    return script_.frames.back();
  }
  void stop() override {
    const std::scoped_lock lock(seen_->mutex);
    seen_->stopped = true;
  }
  std::string describe() override { return "the scripted camera"; }

 private:
  Script script_;
  std::shared_ptr<Seen> seen_;
  std::size_t next_ = 0;
};

// Each call copies the script into a new camera, which therefore starts again at the first frame.
// All cameras of one maker share the same Seen, so its counts add up over restarts.
CameraDeviceMaker maker(Script script, const std::shared_ptr<Seen>& seen) {
  return [script = std::move(script), seen] {
    return std::unique_ptr<CameraDevice>(std::make_unique<ScriptedCamera>(script, seen));
  };
}

// The camera's log lines from `from` on, without their time stamps.
std::vector<std::string> camera_lines_after(std::size_t from) {
  std::vector<std::string> found;
  const auto lines = log::log_state().lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const auto at = lines[i].find(" velmor::camera] ");
    // The level fills five columns before the match, so stepping back 5 keeps it: "INFO " with its
    // padding, or "DEBUG". This needs at least five characters before the match.
    if (at != std::string::npos) found.push_back(lines[i].substr(at - 5));
  }
  return found;
}

class CameraReader : public ::testing::Test {
 protected:
  // The line about a dropped frame is logged at debug level, so the camera's logger is opened that
  // far for these tests.
  void SetUp() override { log::set_filter("info,velmor::camera=debug"); }
  // Puts back the filter from the environment, or "info" when the variable is unset, so that the
  // debug level does not stay on for later tests.
  void TearDown() override {
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
};

// One scripted run and what must be left after it. Without `picture` the slot must be empty, and
// `red` is then not looked at.
struct ReaderCase {
  std::string name;
  Script script;
  std::vector<CameraFormat> set;  // what the reader asked the camera to use
  std::vector<std::string> lines;
  std::optional<std::array<std::uint32_t, 2>> picture;  // the slot's sides at the end
  std::uint8_t red = 0;                                 // its first pixel's red
};

TEST_F(CameraReader, ChoosesConvertsAndEnds) {
  using enum PixelFormat;
  const CameraFormat wide{.width = 1280, .height = 720, .pixels = Yuyv, .fps = 30};
  const CameraFormat mjpeg{.width = 640, .height = 480, .pixels = Mjpeg, .fps = 30};
  // Wins the first case: `wide` is 640 + 240 = 880 away from 640x480, while `mjpeg` and this one
  // are 0 away, and YUYV ranks before MJPEG. The lower rate does not matter, as rank is compared
  // first.
  const CameraFormat slow{.width = 640, .height = 480, .pixels = Yuyv, .fps = 15};
  // PixelFormat::Other has no rank, so a list of only this entry leaves nothing to ask for.
  const CameraFormat h264{
      .width = 640, .height = 480, .pixels = Other, .fps = 30, .fourcc = H264_CODE};
  // 640 * 480 * 2 = 614,400 bytes, exactly what YUYV needs. Luma 235 with neutral chroma gives 255
  // in each channel.
  const auto white = yuyv_frame(640, 480, 235, 614'400);
  // One byte short, so the conversion refuses it. Its luma is black, so a first pixel that is
  // still 255 shows that the earlier picture stayed.
  const auto short_frame = yuyv_frame(640, 480, 16, 614'399);
  // A read error is what ends the reader in the cases that deliver frames; without it the last
  // frame would repeat for good.
  const auto unplugged = std::unexpected(std::string("unplugged"));
  // The frame claims 640x480 but carries a 48x32 JPEG, and the expected picture has the JPEG's
  // sides.
  CameraFrame jpeg{.width = 640, .height = 480, .pixels = Other};
  jpeg.bytes = testing::without_huffman_tables(testing::solid_jpeg(48, 32, 250, 10, 10));

  const std::vector<ReaderCase> cases = {
      {"the nearest size, then the best rank",
       {.formats = std::vector{wide, mjpeg, slow}, .frames = {white, unplugged}},
       {slow},
       {"INFO  velmor::camera] the camera is on, the scripted camera",
        "WARN  velmor::camera] the camera stopped, unplugged",
        "INFO  velmor::camera] the camera is off"},
       std::array<std::uint32_t, 2>{640, 480},
       255},
      {"only unknown formats: left as they are, frames taken for JPEG",
       {.formats = std::vector{h264}, .frames = {jpeg, unplugged}},
       {},
       {"INFO  velmor::camera] the camera is on, the scripted camera",
        "WARN  velmor::camera] the camera stopped, unplugged",
        "INFO  velmor::camera] the camera is off"},
       std::array<std::uint32_t, 2>{48, 32},
       250},
      {"a short frame is dropped, the slot keeps the last picture",
       {.formats = std::vector{slow}, .frames = {white, short_frame, unplugged}},
       {slow},
       {"INFO  velmor::camera] the camera is on, the scripted camera",
        "DEBUG velmor::camera] a frame of the camera could not be read",
        "WARN  velmor::camera] the camera stopped, unplugged",
        "INFO  velmor::camera] the camera is off"},
       std::array<std::uint32_t, 2>{640, 480},
       255},
      {"no format list: nothing asked, the frames still come",
       {.frames = {white, unplugged}},
       {},
       {"INFO  velmor::camera] the camera is on, the scripted camera",
        "WARN  velmor::camera] the camera stopped, unplugged",
        "INFO  velmor::camera] the camera is off"},
       std::array<std::uint32_t, 2>{640, 480},
       255},
      {"a format refused: told, and the camera goes on as it is",
       {.formats = std::vector{slow}, .set_error = "busy", .frames = {white, unplugged}},
       {slow},
       {"WARN  velmor::camera] the camera would not take 640x480 YUYV at 15 fps, busy",
        "INFO  velmor::camera] the camera is on, the scripted camera",
        "WARN  velmor::camera] the camera stopped, unplugged",
        "INFO  velmor::camera] the camera is off"},
       std::array<std::uint32_t, 2>{640, 480},
       255},
      {"no camera",
       {.open_error = "nothing in /dev"},
       {},
       {"WARN  velmor::camera] no camera to see with, nothing in /dev"},
       std::nullopt},
      {"the stream does not start",
       {.formats = std::vector{slow}, .start_error = "no buffers"},
       {slow},
       {"WARN  velmor::camera] could not turn the camera on, no buffers"},
       std::nullopt},
      {"the back-end breaks inside",
       {.formats = std::vector{slow}, .frames = {white}, .throw_on_read = true},
       {slow},
       {"INFO  velmor::camera] the camera is on, the scripted camera",
        "WARN  velmor::camera] the camera backend panicked; falling back to no camera"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    // Taken before the capture exists, so that lines logged by earlier cases are left out of the
    // comparison.
    const std::size_t held = log::log_state().lines().size();
    CameraCapture capture(maker(c.script, seen));
    capture.set_active(true);
    ASSERT_TRUE(seen->wait_closed(1));
    EXPECT_EQ(camera_lines_after(held), c.lines);
    {
      const std::scoped_lock lock(seen->mutex);
      EXPECT_EQ(seen->set, c.set);
    }
    // A reader that ended by itself leaves its last picture.
    const auto picture = capture.latest_picture();
    // Fatal, because the checks below read through both the pointer and the optional. Cases that
    // expect no picture end at the next line.
    ASSERT_EQ(picture != nullptr, c.picture.has_value());
    if (!picture) continue;
    // The conversion leaves `crop` unset, so the capture has to set it.
    EXPECT_TRUE(picture->crop);
    EXPECT_EQ(picture->width, (*c.picture)[0]);
    EXPECT_EQ(picture->height, (*c.picture)[1]);
    // The size is settled before the first pixel is read. The tolerance of 6 below leaves room for
    // JPEG loss.
    ASSERT_EQ(picture->rgb.size(), std::size_t{picture->width} * picture->height * 3);
    EXPECT_NEAR(picture->rgb[0], c.red, 6);
  }
}

TEST_F(CameraReader, OnTwiceStartsOneReaderAndOffEmptiesTheSlot) {
  auto seen = std::make_shared<Seen>();
  // A plain int read straight after set_active, so the counts hold only if the maker is called
  // inside set_active, on this thread.
  int made = 0;
  // A single good frame of 64 * 48 * 2 = 6,144 bytes and no error: it repeats every 2 ms, so this
  // reader ends only when it is told to.
  Script script{.frames = {yuyv_frame(64, 48, 235, 64 * 48 * 2)}};
  auto make = maker(script, seen);
  {
    // The inner block destroys the capture before the last check. `made` and `make` are captured
    // by reference and therefore live outside it.
    CameraCapture capture([&made, &make] {
      ++made;
      return make();
    });
    // Off without a reader does nothing.
    capture.set_active(false);
    EXPECT_EQ(made, 0);

    capture.set_active(true);
    capture.set_active(true);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(seen->wait_opened(1));
    // Nothing signals a new picture, so the slot is polled, with a deadline to keep a failure from
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (capture.latest_picture() == nullptr && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(capture.latest_picture(), nullptr);

    capture.set_active(false);
    EXPECT_EQ(capture.latest_picture(), nullptr);
    // The slot is looked at again once the camera is gone, since a reader caught in the middle of
    // a frame could have filled it after it was emptied.
    ASSERT_TRUE(seen->wait_closed(1));
    // The reader stopped between frames and put nothing back.
    EXPECT_EQ(capture.latest_picture(), nullptr);
    {
      const std::scoped_lock lock(seen->mutex);
      EXPECT_TRUE(seen->stopped);
    }

    // Off, then on again: a new reader.
    capture.set_active(true);
    EXPECT_EQ(made, 2);
    // Makes sure that the second camera was opened before the block ends, so that the destructor
    // has a started reader to stop.
    ASSERT_TRUE(seen->wait_opened(2));
  }
  // Dropping the capture stops its reader.
  EXPECT_TRUE(seen->wait_closed(2));
}

TEST_F(CameraReader, WithoutACameraTheSlotStaysEmpty) {
  const std::size_t held = log::log_state().lines().size();
  // No video nodes at all, as on a machine without a camera.
  CameraCapture capture([] {
    return std::unique_ptr<CameraDevice>(
        std::make_unique<V4l2CameraDevice>(std::vector<std::filesystem::path>{}));
  });
  capture.set_active(true);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // There is no Seen for the real device, so the log line itself tells when the reader has given
  // up.
  while (camera_lines_after(held).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(camera_lines_after(held),
            std::vector<std::string>{
                "WARN  velmor::camera] no camera to see with, there is no /dev/video device"});
  EXPECT_EQ(capture.latest_picture(), nullptr);
}

}  // namespace
}  // namespace velmor::camera
