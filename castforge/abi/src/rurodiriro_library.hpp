// The program's handle on one recompiled library: its tables, which native function runs a
// guest address, where the title's modules are loaded, and which functions are stale because
// their guest code changed since the library was made. Used from the emulation thread only,
// between runs of native code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/abi/src/dyn_lib.hpp"
#include "castforge/abi/src/kestle.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace castforge::abi {

class RurodiriroLibrary {
 public:
  struct Range {
    std::uint32_t base;
    std::uint32_t size;
    std::uint32_t module;
  };

  // Opens, checks and takes the tables of the library at path.
  [[nodiscard]] static velmor::base::Result<RurodiriroLibrary, std::string> open(
      const std::filesystem::path& path, LibraryCheck check = LibraryCheck::Sha256File);
  // The record of tables read so far, without a library handle: the version must be
  // KESTLE_ABI and the tables must fit together.
  [[nodiscard]] static velmor::base::Result<RurodiriroLibrary, std::string> check_abi(
      std::uint32_t version, const Entry* entries, std::uint32_t entry_count, const Module* modules,
      std::uint32_t module_count);

  // The module at index (below module_count) is loaded at base, or unloaded (base 0).
  void set_module_base(std::uint32_t module, std::uint32_t base);
  // The native code that starts at address (bit 0 set for Thumb), or null.
  [[nodiscard]] Code lookup(std::uint32_t address) const;
  // Rehashes table t's code (0 the executable at base 0, 1 + i module i at its base) and
  // marks its changed functions stale; the number of stale functions of that table.
  std::uint32_t refresh_stale(std::uint32_t table, std::uint32_t base,
                              const velmor::memory::GuestMemory& memory);
  // "{} entry points, {} modules".
  [[nodiscard]] std::string summary() const;

  [[nodiscard]] std::uint32_t generation() const { return generation_; }
  [[nodiscard]] std::span<const Module> modules() const { return {modules_, module_count_}; }
  [[nodiscard]] std::span<const Entry> entries() const { return {entries_, entry_count_}; }
  // module_count + 1 records, or empty without origins.
  [[nodiscard]] std::span<const Origins> origins() const {
    return origins_ == nullptr ? std::span<const Origins>{}
                               : std::span<const Origins>{origins_, module_count_ + 1u};
  }
  [[nodiscard]] const std::vector<Range>& ranges() const { return ranges_; }

 private:
  RurodiriroLibrary() = default;
  [[nodiscard]] bool entry_is_stale(std::uint32_t table, std::uint32_t index) const;

  // Declared first so that it goes last: nothing of the library may outlive its handle.
  std::optional<DynLib> library_;
  std::vector<Range> ranges_;
  const Entry* entries_ = nullptr;
  std::uint32_t entry_count_ = 0;
  const Module* modules_ = nullptr;
  std::uint32_t module_count_ = 0;
  const Origins* origins_ = nullptr;
  std::uint32_t generation_ = 0;
};

}  // namespace castforge::abi
