// Texts of FsError.
#include "velmor-fs/src/fs_error.hpp"

#include <cstring>

#include "velmor-base/src/debug_format.hpp"

namespace velmor::fs {

FsError FsError::io_errno(int error_number) {
  return io(fmt::format("{} (os error {})", std::strerror(error_number), error_number));
}

FsError FsError::bad_magic(Magic expected, Magic found, std::uint64_t offset) {
  FsError e(Kind::BadMagic);
  e.expected_ = expected;
  e.found_ = found;
  e.offset_ = offset;
  return e;
}

FsError FsError::out_of_bounds(std::uint64_t offset, std::uint64_t region_length) {
  FsError e(Kind::OutOfBounds);
  e.offset_ = offset;
  e.length_ = region_length;
  return e;
}

FsError FsError::ncch_encrypted(std::uint8_t method) {
  FsError e(Kind::NcchEncrypted);
  e.method_ = method;
  return e;
}

std::string FsError::message() const {
  using base::debug;
  switch (kind_) {
    case Kind::Io:
      return fmt::format("i/o error: {}", text_);
    case Kind::BadMagic:
      return fmt::format("bad magic at 0x{:X}: expected {}, got {}", offset_, debug(expected_),
                         debug(found_));
    case Kind::OutOfBounds:
      return fmt::format("read past end of data: offset 0x{:X} in a {}-byte region", offset_,
                         length_);
    case Kind::UnrecognizedFormat:
      return "unrecognized ROM format";
    case Kind::NoExecutablePartition:
      return "cartridge has no executable partition";
    case Kind::NcchEncrypted:
      return fmt::format(
          "this NCCH is encrypted (crypto method 0x{:02X}); Velmor needs a decrypted dump",
          method_);
    case Kind::CiaEncrypted:
      return "this .cia is encrypted; Velmor needs a decrypted one";
    case Kind::CiaNotAGame:
      return fmt::format("this .cia is {}, not a game", text_);
    case Kind::MalformedCia:
      return fmt::format("malformed CIA: {}", text_);
    case Kind::RomfsUnreadable:
      return fmt::format(
          "the RomFS can't be read, the dump is still partly encrypted or damaged: {}", text_);
    case Kind::NoCodeSection:
      return "ExeFS has no .code section";
    case Kind::MalformedBlz:
      return fmt::format("malformed BLZ stream: {}", text_);
    case Kind::MalformedRomfs:
      return fmt::format("malformed RomFS: {}", text_);
    case Kind::PathNotFound:
      return fmt::format("path not found in RomFS: {}", text_);
    case Kind::MalformedPatch:
      return fmt::format("malformed patch: {}", text_);
    case Kind::PatchSourceMismatch:
      return "the patch is for another version of the file";
  }
  return "unknown file-system error";
}

}  // namespace velmor::fs
