// Test support for the loader: titles from the fixture writer with single extended-header
// fields patched, opened and booted, and the loader's log captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::loader::test_support {

using velmor::testing::Bytes;

inline constexpr std::size_t EXHEADER_AT = 0x200;  // in the fixture writer's NCCH
inline constexpr std::size_t TEXT_RECORD = 0x10;
inline constexpr std::size_t RODATA_RECORD = 0x20;
inline constexpr std::size_t DATA_RECORD = 0x30;

// A code image whose every byte tells its offset apart: offset i holds (i / 4096 * 16 + i) mod
// 251 + 1, never 0.
inline Bytes code_pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>((i / 4096 * 16 + i) % 251 + 1);
  }
  return b;
}

// An NCCH of the fixture writer whose .code is `code`.
inline velmor::testing::NcchFields title_fields(Bytes code) {
  velmor::testing::NcchFields f;
  f.exefs = {{".code", std::move(code)}};
  return f;
}

inline void set_segment(Bytes& ncch, std::size_t record, std::uint32_t address, std::uint32_t pages,
                        std::uint32_t size) {
  velmor::testing::ByteWriter w;
  w.bytes() = std::move(ncch);
  w.u32(EXHEADER_AT + record, address);
  w.u32(EXHEADER_AT + record + 4, pages);
  w.u32(EXHEADER_AT + record + 8, size);
  ncch = w.take();
}

inline void set_exheader_u32(Bytes& ncch, std::size_t at, std::uint32_t v) {
  velmor::testing::ByteWriter w;
  w.bytes() = std::move(ncch);
  w.u32(EXHEADER_AT + at, v);
  ncch = w.take();
}

// Kernel capability descriptor `slot` (of 28).
inline void set_kernel_descriptor(Bytes& ncch, std::size_t slot, std::uint32_t descriptor) {
  set_exheader_u32(ncch, 0x370 + 4 * slot, descriptor);
}

// system mode code 0 Prod, 2 Dev1 ... 5 Dev4.
inline void set_system_mode(Bytes& ncch, std::uint8_t code) {
  std::uint8_t& b = ncch[EXHEADER_AT + 0x20E];
  b = static_cast<std::uint8_t>((b & 0x0F) | (code << 4));
}

inline fs::GameImage open_title(Bytes file) {
  auto image = fs::GameImage::open_image(fs::RomImage::from_bytes(std::move(file)));
  if (!image) ADD_FAILURE() << image.error().message();
  return image ? std::move(*image) : fs::GameImage{};
}

inline SystemConfig test_config() {
  SystemConfig c;
  c.fixed_clock_ms = 0x0123456789AB;
  c.gpu_thread = false;
  return c;
}

inline base::Result<std::unique_ptr<System>, LoadError> boot(
    Bytes file, SystemConfig config = test_config(),
    std::optional<mods::PatchedCode> code = std::nullopt) {
  return System::boot(open_title(std::move(file)), std::move(code), std::move(config));
}

// Boots and fails the test when the boot fails.
inline std::unique_ptr<System> boot_ok(Bytes file, SystemConfig config = test_config(),
                                       std::optional<mods::PatchedCode> code = std::nullopt) {
  auto s = boot(std::move(file), std::move(config), std::move(code));
  if (!s) {
    ADD_FAILURE() << s.error().message();
    return nullptr;
  }
  return std::move(*s);
}

// What is logged (standard error) while it lives, at info level and up.
class LoaderLogCapture {
 public:
  LoaderLogCapture() {
    log::set_filter("info");
    ::testing::internal::CaptureStderr();
  }
  ~LoaderLogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  LoaderLogCapture(const LoaderLogCapture&) = delete;
  LoaderLogCapture& operator=(const LoaderLogCapture&) = delete;
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// A fresh folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (std::filesystem::path(::testing::TempDir()) / "velmor-loader-XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "no scratch folder";
    path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmor::core::loader::test_support
