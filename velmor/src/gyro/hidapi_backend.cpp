// The HID back-end over hidapi's hidraw library.
#include <hidapi/hidapi.h>

#include <cwchar>
#include <thread>

#include "velmor/src/gyro/hid_backend.hpp"

namespace velmor::gyro {
namespace {

// The library's answers come as wide text (UTF-32 here).
std::string utf8(const wchar_t* text) {
  // Converts one code point per wchar_t, so it relies on wchar_t being 32 bits wide. A null
  // pointer gives an empty string, which is how a device without a product string ends up with an
  // empty name.
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    // Surrogates and values past the Unicode range have no valid UTF-8 form, so each becomes
    // U+FFFD, written as EF BF BD by the three-byte branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte takes the high bits and each following byte takes six more: U+00E9 gives
      // 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A null device asks hidapi for its library-wide error, needed where no handle exists, as after a
// failed init or open. The text is copied out, and it is never empty.
std::string library_error(hid_device* device) {
  std::string text = utf8(hid_error(device));
  return text.empty() ? std::string("unknown HID error") : text;
}

HidBus bus_of(hid_bus_type bus) {
  switch (bus) {
    case HID_API_BUS_USB:
      return HidBus::Usb;
    case HID_API_BUS_BLUETOOTH:
      return HidBus::Bluetooth;
    case HID_API_BUS_I2C:
      return HidBus::I2c;
    case HID_API_BUS_SPI:
      return HidBus::Spi;
    default:
      return HidBus::Unknown;
  }
}

class HidapiDevice final : public HidDevice {
 public:
  // Takes ownership of an open handle, which the destructor closes. Copying is deleted because two
  // owners would close it twice.
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;
  ~HidapiDevice() override { hid_close(device_); }

  bool write(base::Bytes report) override {
    return hid_write(device_, report.data(), report.size()) >= 0;
  }
  std::optional<std::size_t> get_feature(std::uint8_t id, std::span<std::uint8_t> buffer) override {
    // The report id has to go in the first byte, so an empty buffer is refused before it is
    // written to.
    if (buffer.empty()) return std::nullopt;
    buffer[0] = id;
    const int got = hid_get_feature_report(device_, buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
  bool send_feature(base::Bytes report) override {
    return hid_send_feature_report(device_, report.data(), report.size()) >= 0;
  }
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout) override {
    const int got =
        hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
    // Only a negative result is a failure. A timeout without a report comes back as 0 bytes, so
    // callers must tell an empty read from nullopt.
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  std::string last_error() override { return library_error(device_); }

 private:
  hid_device* device_;
};

class HidapiBackend final : public HidBackend {
 public:
  HidapiBackend() = default;
  HidapiBackend(const HidapiBackend&) = delete;
  HidapiBackend& operator=(const HidapiBackend&) = delete;
  ~HidapiBackend() override {
    if (open_) hid_exit();
  }

  base::Status<std::string> init() override {
    // Repeated calls after a success do nothing. A failure leaves open_ false, so a later call
    // tries again.
    if (open_) return {};
    if (hid_init() != 0) return std::unexpected(library_error(nullptr));
    open_ = true;
    return {};
  }

  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> devices;
    if (!open_) return devices;
    // Zero for both ids matches every vendor and product. A null list, from no devices or a
    // failure, skips the loop and gives an empty vector.
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
      // The strings are copied because the list that holds them is freed after the loop.
      devices.push_back(HidDeviceInfo{.vendor_id = d->vendor_id,
                                      .product_id = d->product_id,
                                      .usage_page = d->usage_page,
                                      .usage = d->usage,
                                      .interface_number = d->interface_number,
                                      .bus = bus_of(d->bus_type),
                                      .product = utf8(d->product_string),
                                      .path = d->path != nullptr ? d->path : ""});
    }
    hid_free_enumeration(list);
    return devices;
  }

  base::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override {
    if (!open_) return std::unexpected(std::string("HID library not open"));
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return std::unexpected(library_error(nullptr));
    return std::make_unique<HidapiDevice>(device);
  }

  Clock::time_point now() override { return Clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // Set only by a successful init(). Until then enumerate() returns nothing, open() returns an
  // error and the destructor skips hid_exit().
  bool open_ = false;
};

}  // namespace

// The library is not opened here; the caller must call init() before listing or opening devices.
std::unique_ptr<HidBackend> make_hidapi_backend() {
  return std::make_unique<HidapiBackend>();
}

}  // namespace velmor::gyro
