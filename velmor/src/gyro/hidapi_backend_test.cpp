// The hidapi back-end on this machine: the library opens, lists what the system has, and a
// device that cannot be opened gives the library's text while the reader goes on scanning.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/gyro/hid_backend.hpp"

namespace velmor::gyro {
namespace {

constexpr const char* MISSING_HIDRAW = "/dev/hidraw0";

bool hidraw_present() {
  return std::filesystem::exists(MISSING_HIDRAW);
}

TEST(HidapiBackend, ListsNothingWithoutDevicesAndNamesTheFailedOpen) {
  if (hidraw_present()) GTEST_SKIP() << "this machine has HID devices";
  auto backend = make_hidapi_backend();
  ASSERT_TRUE(backend->init().has_value());
  EXPECT_TRUE(backend->enumerate().empty());
  const auto opened = backend->open(MISSING_HIDRAW);
  ASSERT_FALSE(opened.has_value());
  // The library's own text, which names the path.
  EXPECT_NE(opened.error().find(MISSING_HIDRAW), std::string::npos) << opened.error();
}

// The hidapi back-end with one DualSense listed at a path that does not open, and scan sleeps
// that only count.
class ListedHidapi final : public HidBackend {
 public:
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int opens = 0;
    int sleeps = 0;
    std::string error;
  };
  explicit ListedHidapi(Seen& seen) : seen_(seen) {}

  base::Status<std::string> init() override { return real_->init(); }
  std::vector<HidDeviceInfo> enumerate() override {
    auto devices = real_->enumerate();
    devices.push_back({.vendor_id = 0x054C,
                       .product_id = 0x0CE6,
                       .usage_page = 1,
                       .usage = 5,
                       .bus = HidBus::Usb,
                       .product = "DualSense",
                       .path = MISSING_HIDRAW});
    return devices;
  }
  base::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override {
    auto opened = real_->open(path);
    const std::scoped_lock lock(seen_.mutex);
    ++seen_.opens;
    if (!opened) seen_.error = opened.error();
    seen_.changed.notify_all();
    return opened;
  }
  Clock::time_point now() override { return real_->now(); }
  void sleep(std::chrono::milliseconds) override {
    const std::scoped_lock lock(seen_.mutex);
    ++seen_.sleeps;
    seen_.changed.notify_all();
  }

 private:
  Seen& seen_;
  std::unique_ptr<HidBackend> real_ = make_hidapi_backend();
};

TEST(HidapiBackend, TheReaderKeepsScanningPastADeviceThatDoesNotOpen) {
  if (hidraw_present()) GTEST_SKIP() << "this machine has HID devices";
  ListedHidapi::Seen seen;
  {
    GyroReader reader;
    reader.start(std::make_unique<ListedHidapi>(seen));
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(
        seen.changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.opens >= 3; }));
    EXPECT_NE(seen.error.find(MISSING_HIDRAW), std::string::npos) << seen.error;
    EXPECT_EQ(reader.motion_device_name(), std::nullopt);
  }
  EXPECT_GE(seen.sleeps, 30);
}

}  // namespace
}  // namespace velmor::gyro
