// An owned handle of a loaded dynamic library: loaded with RTLD_NOW | RTLD_LOCAL, unloaded
// when dropped; failures carry the loader's own text. A library loaded through a descriptor
// keeps it open while loaded: the loader knows libraries by name, and "/proc/self/fd/N" freed
// early would name the next library opened that way, which the loader would then take for this
// one.
#pragma once

#include <string>
#include <utility>

#include "velmor-base/src/result.hpp"

namespace castforge::abi {

class DynLib {
 public:
  [[nodiscard]] static velmor::base::Result<DynLib, std::string> open(const std::string& path);
  // Takes the descriptor in every case: closed on failure, else when the library is unloaded.
  [[nodiscard]] static velmor::base::Result<DynLib, std::string> open_descriptor(int fd);

  DynLib(DynLib&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        descriptor_(std::exchange(other.descriptor_, -1)) {}
  DynLib& operator=(DynLib&& other) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  ~DynLib();

  // The symbol's address, or the loader's text when the library has no such symbol.
  [[nodiscard]] velmor::base::Result<void*, std::string> symbol(const char* name) const;

 private:
  DynLib(void* handle, int descriptor) : handle_(handle), descriptor_(descriptor) {}
  void release();
  void* handle_ = nullptr;
  int descriptor_ = -1;
};

}  // namespace castforge::abi
