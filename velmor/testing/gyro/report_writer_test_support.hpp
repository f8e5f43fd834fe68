// Writers of motion-controller input reports for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmor::gyro::testing {

// Builds a report in a zero-filled buffer of fixed size, with the ID in byte 0. Writers take
// absolute offsets, return the object for chaining, and overwrite what was there; an offset past
// the end throws from at().
class ReportWriter {
 public:
  ReportWriter(std::uint8_t id, std::size_t size) : bytes_(size) { bytes_.at(0) = id; }
  ReportWriter& u8(std::size_t at, std::uint8_t v) {
    bytes_.at(at) = v;
    return *this;
  }
  ReportWriter& bytes(std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (const std::uint8_t v : values) bytes_.at(at++) = v;
    return *this;
  }
  // Stores the low byte first: -2 is 0xFFFE, written as 0xFE and then 0xFF.
  ReportWriter& i16(std::size_t at, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    bytes_.at(at) = static_cast<std::uint8_t>(u);
    bytes_.at(at + 1) = static_cast<std::uint8_t>(u >> 8);
    return *this;
  }
  ReportWriter& i16s(std::size_t at, std::initializer_list<std::int16_t> values) {
    for (const std::int16_t v : values) {
      i16(at, v);
      at += 2;
    }
    return *this;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& data() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace velmor::gyro::testing
