// Why System::boot failed; its text is what the front end shows.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmor-fs/src/fs_error.hpp"

namespace velmor::core {

class LoadError {
 public:
  enum class Kind : std::uint8_t { Fs, CodeImageTooSmall, NoFcram, PastAddressSpace };
  // What could not get its pages (the texts of the NoFcram variant).
  enum class FcramUse : std::uint8_t { CodeSegment, Bss, MainStack };

  static LoadError fs(fs::FsError error) { return LoadError(Kind::Fs, std::move(error)); }
  static LoadError code_image_too_small() { return LoadError(Kind::CodeImageTooSmall); }
  // A segment, the BSS or the stack would run past the end of the 32-bit address space.
  static LoadError past_address_space() { return LoadError(Kind::PastAddressSpace); }
  static LoadError no_fcram(FcramUse use) {
    LoadError e(Kind::NoFcram);
    e.use_ = use;
    return e;
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<fs::FsError>& fs_error() const { return fs_; }
  [[nodiscard]] FcramUse fcram_use() const { return use_; }
  [[nodiscard]] std::string message() const;

 private:
  explicit LoadError(Kind kind, std::optional<fs::FsError> error = std::nullopt)
      : kind_(kind), fs_(std::move(error)) {}
  Kind kind_;
  std::optional<fs::FsError> fs_;
  FcramUse use_ = FcramUse::CodeSegment;
};

}  // namespace velmor::core

template <>
struct fmt::formatter<velmor::core::LoadError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const velmor::core::LoadError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
