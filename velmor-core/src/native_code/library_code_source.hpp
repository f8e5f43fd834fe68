// A recompiled library as the running title's code source, with a direct-mapped lookup cache of
// 65,536 slots in front of the library's own search; misses are kept like hits.
#pragma once

#include <array>
#include <memory>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "velmor-core/src/native_code/code_source.hpp"

namespace velmor::core::native_code {

struct LookupEntry {
  std::uint32_t address;  // 0xFFFFFFFF: empty
  castforge::abi::Code code;
};

inline constexpr std::uint32_t LOOKUP_SLOTS = 65536;
inline constexpr std::uint32_t LOOKUP_EMPTY = 0xFFFFFFFF;

[[nodiscard]] constexpr std::uint32_t lookup_slot(std::uint32_t key) {
  return (key * 0x9E3779B1u) >> 16;
}

class LibraryCodeSource final : public CodeSource {
 public:
  explicit LibraryCodeSource(castforge::abi::RurodiriroLibrary library);

  void find_changed_functions(std::string_view module_name, std::uint32_t base,
                              memory::GuestMemory& memory) override;
  [[nodiscard]] const void* lookup(std::uint32_t key) override;
  std::uint64_t refresh_after_code_change(memory::GuestMemory& memory) override;
  [[nodiscard]] bool sees_code_changes() const override;
  // Runs the native code (native_bridge.cpp).
  NativeRun run(cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t budget) override;
  [[nodiscard]] std::string describe() const override;
  [[nodiscard]] castforge::abi::Code library_lookup(std::uint32_t key) override;

  [[nodiscard]] castforge::abi::RurodiriroLibrary& library() { return library_; }
  [[nodiscard]] const LookupEntry& slot(std::uint32_t key) const {
    return (*cache_)[lookup_slot(key)];
  }

 private:
  using LookupCache = std::array<LookupEntry, LOOKUP_SLOTS>;
  // A fresh table, never one cleared in place.
  void renew_cache();

  castforge::abi::RurodiriroLibrary library_;
  std::unique_ptr<LookupCache> cache_;
};

}  // namespace velmor::core::native_code
