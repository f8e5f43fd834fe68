// FsError: the one error of every container reader, with its sixteen variants.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

namespace velmor::fs {

class FsError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    BadMagic,
    OutOfBounds,
    UnrecognizedFormat,
    NoExecutablePartition,
    NcchEncrypted,
    CiaEncrypted,
    CiaNotAGame,
    MalformedCia,
    RomfsUnreadable,
    NoCodeSection,
    MalformedBlz,
    MalformedRomfs,
    PathNotFound,
    MalformedPatch,
    PatchSourceMismatch,
  };
  using Magic = std::array<std::uint8_t, 4>;

  static FsError io(std::string system_text) { return FsError(Kind::Io, std::move(system_text)); }
  static FsError io_errno(int error_number);
  static FsError bad_magic(Magic expected, Magic found, std::uint64_t offset);
  static FsError out_of_bounds(std::uint64_t offset, std::uint64_t region_length);
  static FsError unrecognized_format() { return FsError(Kind::UnrecognizedFormat); }
  static FsError no_executable_partition() { return FsError(Kind::NoExecutablePartition); }
  static FsError ncch_encrypted(std::uint8_t method);
  static FsError cia_encrypted() { return FsError(Kind::CiaEncrypted); }
  static FsError cia_not_a_game(std::string what) {
    return FsError(Kind::CiaNotAGame, std::move(what));
  }
  static FsError malformed_cia(std::string why) {
    return FsError(Kind::MalformedCia, std::move(why));
  }
  static FsError romfs_unreadable(std::string why) {
    return FsError(Kind::RomfsUnreadable, std::move(why));
  }
  static FsError no_code_section() { return FsError(Kind::NoCodeSection); }
  static FsError malformed_blz(std::string why) {
    return FsError(Kind::MalformedBlz, std::move(why));
  }
  static FsError malformed_romfs(std::string why) {
    return FsError(Kind::MalformedRomfs, std::move(why));
  }
  static FsError path_not_found(std::string path) {
    return FsError(Kind::PathNotFound, std::move(path));
  }
  static FsError malformed_patch(std::string why) {
    return FsError(Kind::MalformedPatch, std::move(why));
  }
  static FsError patch_source_mismatch() { return FsError(Kind::PatchSourceMismatch); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The variant's text payload: the I/O error, the reason, the path.
  [[nodiscard]] const std::string& detail() const { return text_; }
  [[nodiscard]] std::uint64_t offset() const { return offset_; }
  [[nodiscard]] std::uint64_t region_length() const { return length_; }
  [[nodiscard]] std::uint8_t crypto_method() const { return method_; }
  [[nodiscard]] const Magic& expected_magic() const { return expected_; }
  [[nodiscard]] const Magic& found_magic() const { return found_; }

  // The user-facing text of the error.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const FsError&, const FsError&) = default;

 private:
  explicit FsError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  std::uint8_t method_ = 0;
  Magic expected_{};
  Magic found_{};
};

}  // namespace velmor::fs

template <>
struct fmt::formatter<velmor::fs::FsError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const velmor::fs::FsError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
