// RomImage: a dump file mapped read-only, shared by reference count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

class RomImage;
// Holders share the mapping; the last one unmaps it.
using RomImageRef = std::shared_ptr<const RomImage>;

class RomImage {
 public:
  ~RomImage();
  RomImage(const RomImage&) = delete;
  RomImage& operator=(const RomImage&) = delete;

  // An image over bytes already in memory (tests, fuzzing, generated archives).
  [[nodiscard]] static RomImageRef from_bytes(std::vector<std::uint8_t> bytes,
                                              std::filesystem::path path = {});

  [[nodiscard]] base::Bytes bytes() const { return {data_, length_}; }
  [[nodiscard]] std::uint64_t length() const { return length_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Copies bytes from the absolute offset; when the image ends first, copies what exists and
  // fails with MalformedRomfs.
  [[nodiscard]] base::Status<FsError> read_at(std::uint64_t offset,
                                              std::span<std::uint8_t> buffer) const;

 private:
  friend base::Result<RomImageRef, FsError> map_file(const std::filesystem::path& path);
  RomImage(const std::uint8_t* data, std::size_t length, std::filesystem::path path)
      : data_(data), length_(length), path_(std::move(path)) {}

  const std::uint8_t* data_;
  std::size_t length_;
  std::filesystem::path path_;
  std::vector<std::uint8_t> owned_;  // empty for a mapped file
};

// Maps the whole file read-only and private; an empty file maps to an empty range.
[[nodiscard]] base::Result<RomImageRef, FsError> map_file(const std::filesystem::path& path);

}  // namespace velmor::fs
