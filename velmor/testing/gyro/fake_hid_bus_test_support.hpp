// A scripted HID bus for the gyro reader's tests: listed devices, scripted reads, a fake clock,
// and a record of what the reader sent. A read with a time-out on an empty script waits until
// the test scripts more (the reader is then parked), or until the bus is released.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmor/src/gyro/hid_backend.hpp"

namespace velmor::gyro::testing {

struct FakeRead {
  enum class Kind : std::uint8_t { Report, Nothing, Fail };
  Kind kind = Kind::Report;
  std::vector<std::uint8_t> report;
  std::chrono::milliseconds advance{};  // the report comes this long after the read starts

  static FakeRead of(std::vector<std::uint8_t> r, std::chrono::milliseconds after) {
    return {Kind::Report, std::move(r), after};
  }
  static FakeRead nothing() { return {Kind::Nothing, {}, {}}; }
  static FakeRead fail() { return {Kind::Fail, {}, {}}; }
};

struct FakeSent {
  enum class Kind : std::uint8_t { Write, GetFeature, SendFeature };
  Kind kind;
  std::vector<std::uint8_t> bytes;  // the report; for GetFeature its ID alone
  std::size_t reads_before;         // reports read from the device before this
};

class FakeHidBus {
 public:
  using Clock = HidBackend::Clock;

  // The reader's view of the bus; the bus must outlive it.
  std::unique_ptr<HidBackend> backend();

  void set_init_error(std::string error) { init_error_ = std::move(error); }
  void add_device(HidDeviceInfo info, std::string open_error = {}) {
    const std::scoped_lock lock(mutex_);
    devices_[info.path].open_error = std::move(open_error);
    listed_.push_back(std::move(info));
  }
  void script(const std::string& path, std::vector<FakeRead> reads) {
    {
      const std::scoped_lock lock(mutex_);
      auto& d = devices_[path];
      d.script.insert(d.script.end(), reads.begin(), reads.end());
      parked_ = false;
    }
    changed_.notify_all();
  }
  // Empty scripts answer "nothing" from now on.
  void release() {
    {
      const std::scoped_lock lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Each wait gives false after a long real time.
  // The reader waits on an empty script of the device.
  bool wait_parked(const std::string& path) {
    return wait_for([&] { return parked_ && parked_path_ == path; });
  }
  bool wait_opens(const std::string& path, int opens) {
    return wait_for([&] { return devices_[path].opens >= opens; });
  }
  bool wait_sleeps(std::size_t sleeps) {
    return wait_for([&] { return sleeps_.size() >= sleeps; });
  }

  // Read under the lock, or while the reader is parked.
  std::vector<FakeSent> sent(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    return devices_[path].sent;
  }
  int opens(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    return devices_[path].opens;
  }
  std::vector<std::string> open_order() {
    const std::scoped_lock lock(mutex_);
    return open_order_;
  }
  int enumerations() {
    const std::scoped_lock lock(mutex_);
    return enumerations_;
  }
  std::size_t reports_read(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    return devices_[path].reads;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    const std::scoped_lock lock(mutex_);
    return sleeps_;
  }
  std::vector<std::chrono::milliseconds> read_timeouts() {
    const std::scoped_lock lock(mutex_);
    return read_timeouts_;
  }

  // Called on the reader's thread, without the bus's lock, after each scan sleep and read.
  std::function<void(std::size_t sleeps)> on_scan_sleep;
  std::function<void(std::size_t reads)> on_read;

 private:
  struct Device {
    std::string open_error;
    std::deque<FakeRead> script;
    std::vector<FakeSent> sent;
    std::size_t reads = 0;
    int opens = 0;
  };
  class Backend;
  class OpenDevice;

  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), condition);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string init_error_;
  std::vector<HidDeviceInfo> listed_;
  std::map<std::string, Device> devices_;
  std::vector<std::string> open_order_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::chrono::milliseconds> read_timeouts_;
  Clock::time_point now_{};
  int enumerations_ = 0;
  bool parked_ = false;
  std::string parked_path_;
  bool released_ = false;
  std::size_t reads_ = 0;
};

class FakeHidBus::OpenDevice final : public HidDevice {
 public:
  OpenDevice(FakeHidBus& bus, std::string path) : bus_(bus), path_(std::move(path)) {}

  bool write(base::Bytes report) override {
    record(FakeSent::Kind::Write, {report.begin(), report.end()});
    return true;
  }
  std::optional<std::size_t> get_feature(std::uint8_t id, std::span<std::uint8_t> buffer) override {
    record(FakeSent::Kind::GetFeature, {id});
    return buffer.size();
  }
  bool send_feature(base::Bytes report) override {
    record(FakeSent::Kind::SendFeature, {report.begin(), report.end()});
    return true;
  }
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout) override {
    std::optional<std::size_t> answer;
    std::size_t reads = 0;
    {
      std::unique_lock lock(bus_.mutex_);
      auto& d = bus_.devices_[path_];
      bus_.read_timeouts_.push_back(timeout);
      if (d.script.empty() && timeout > std::chrono::milliseconds(0) && !bus_.released_) {
        bus_.parked_ = true;
        bus_.parked_path_ = path_;
        bus_.changed_.notify_all();
        bus_.changed_.wait(lock, [&] { return !d.script.empty() || bus_.released_; });
        bus_.parked_ = false;
      }
      // A read that does not wait gets only a report that is there already, or a failure.
      const bool waiting =
          !d.script.empty() && (timeout > std::chrono::milliseconds(0) ||
                                (d.script.front().kind == FakeRead::Kind::Report
                                     ? d.script.front().advance == std::chrono::milliseconds(0)
                                     : d.script.front().kind == FakeRead::Kind::Fail));
      if (!waiting) {
        bus_.now_ += timeout;
        answer = 0;
      } else {
        const FakeRead next = d.script.front();
        d.script.pop_front();
        switch (next.kind) {
          case FakeRead::Kind::Nothing:
            bus_.now_ += timeout;
            answer = 0;
            break;
          case FakeRead::Kind::Fail:
            answer = std::nullopt;
            break;
          case FakeRead::Kind::Report: {
            bus_.now_ += next.advance;
            const std::size_t n = std::min(next.report.size(), buffer.size());
            std::copy_n(next.report.begin(), n, buffer.begin());
            ++d.reads;
            answer = n;
            break;
          }
        }
      }
      reads = ++bus_.reads_;
      bus_.changed_.notify_all();
    }
    if (bus_.on_read) bus_.on_read(reads);
    return answer;
  }
  void sleep(std::chrono::milliseconds duration) override {
    const std::scoped_lock lock(bus_.mutex_);
    bus_.now_ += duration;
  }
  std::string last_error() override { return "device went away"; }

 private:
  void record(FakeSent::Kind kind, std::vector<std::uint8_t> bytes) {
    {
      const std::scoped_lock lock(bus_.mutex_);
      auto& d = bus_.devices_[path_];
      d.sent.push_back({kind, std::move(bytes), d.reads});
    }
    bus_.changed_.notify_all();
  }

  FakeHidBus& bus_;
  std::string path_;
};

class FakeHidBus::Backend final : public HidBackend {
 public:
  explicit Backend(FakeHidBus& bus) : bus_(bus) {}

  base::Status<std::string> init() override {
    if (bus_.init_error_.empty()) return {};
    return std::unexpected(bus_.init_error_);
  }
  std::vector<HidDeviceInfo> enumerate() override {
    const std::scoped_lock lock(bus_.mutex_);
    ++bus_.enumerations_;
    bus_.changed_.notify_all();
    return bus_.listed_;
  }
  base::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override {
    const std::scoped_lock lock(bus_.mutex_);
    auto& d = bus_.devices_[path];
    bus_.open_order_.push_back(path);
    if (!d.open_error.empty()) return std::unexpected(d.open_error);
    ++d.opens;
    bus_.changed_.notify_all();
    return std::make_unique<OpenDevice>(bus_, path);
  }
  Clock::time_point now() override {
    const std::scoped_lock lock(bus_.mutex_);
    return bus_.now_;
  }
  void sleep(std::chrono::milliseconds duration) override {
    std::size_t count = 0;
    {
      const std::scoped_lock lock(bus_.mutex_);
      bus_.now_ += duration;
      bus_.sleeps_.push_back(duration);
      count = bus_.sleeps_.size();
      bus_.changed_.notify_all();
    }
    if (bus_.on_scan_sleep) bus_.on_scan_sleep(count);
    // Lets the test's thread in while the reader scans an empty bus.
    std::this_thread::yield();
  }

 private:
  FakeHidBus& bus_;
};

inline std::unique_ptr<HidBackend> FakeHidBus::backend() {
  return std::make_unique<Backend>(*this);
}

}  // namespace velmor::gyro::testing
