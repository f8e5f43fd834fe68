// Guest memory with room for a few modules and their buffers, and the log lines of a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "testing/fixtures/cro_writer.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/cro/cro_loader.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cro {

inline constexpr std::uint32_t ARENA = 0x00100000;
inline constexpr std::uint32_t ARENA_SIZE = 0x00300000;
inline constexpr std::uint32_t DATA_BUFFER = 0x00380000;
inline constexpr std::uint32_t BSS_BUFFER = 0x003C0000;

class CroMemory : public ::testing::Test {
 protected:
  CroMemory() { memory.map(ARENA, 0x20000000, ARENA_SIZE, 7, memory::MemoryKind::Private); }

  // Writes the image at address and answers its size.
  std::uint32_t place(std::uint32_t address, const velmor::testing::CroImage& image) {
    memory.write_bytes(address, image.bytes);
    return static_cast<std::uint32_t>(image.bytes.size());
  }

  // Lays out and links the image at address with the data and BSS buffers.
  base::Result<std::uint32_t, CroError> load(std::uint32_t address,
                                             const velmor::testing::CroImage& image,
                                             bool auto_link = true, std::uint32_t fix_level = 0) {
    const std::uint32_t size = place(address, image);
    return CroLoader::link(state, memory,
                           {.base = address,
                            .size = size,
                            .data_address = DATA_BUFFER,
                            .data_size = 0x1000,
                            .bss_address = BSS_BUFFER,
                            .bss_size = 0x1000,
                            .auto_link = auto_link,
                            .fix_level = fix_level});
  }

  std::uint32_t word(std::uint32_t address) { return memory.read_u32(address); }

  // How many log lines since mark_log() contain the text. The ring drops old lines, so the
  // mark is the last line itself.
  [[nodiscard]] long logged(std::string_view text) const {
    const auto lines = log::log_state().lines();
    auto from = lines.begin();
    if (!mark_.empty()) {
      const auto at = std::find(lines.rbegin(), lines.rend(), mark_);
      if (at != lines.rend()) from = at.base();
    }
    return std::count_if(from, lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  void mark_log() {
    const auto lines = log::log_state().lines();
    mark_ = lines.empty() ? std::string{} : lines.back();
  }

  memory::GuestMemory memory{0, 0x04000000};
  services::LdrRo state;
  std::string mark_;
};

}  // namespace velmor::core::cro
