// An owned handle of a loaded dynamic library: loaded with RTLD_NOW | RTLD_LOCAL, unloaded
// when dropped; failures carry the loader's own text.
#pragma once

#include <string>

#include "velmor-base/src/result.hpp"

namespace castforge::abi {

class DynLib {
 public:
  [[nodiscard]] static velmor::base::Result<DynLib, std::string> open(const std::string& path);
  // Loads the open file behind the descriptor, which it owns from now on (closed even on failure).
  // The descriptor stays open while the library is loaded: the loader knows a library by the
  // name "/proc/self/fd/N", and a number used again would hand back the library loaded first.
  [[nodiscard]] static velmor::base::Result<DynLib, std::string> open_descriptor(int fd);

  DynLib(DynLib&& other) noexcept : handle_(other.handle_), descriptor_(other.descriptor_) {
    other.handle_ = nullptr;
    other.descriptor_ = -1;
  }
  DynLib& operator=(DynLib&& other) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  ~DynLib();

  // The symbol's address, or the loader's text when the library has no such symbol.
  [[nodiscard]] velmor::base::Result<void*, std::string> symbol(const char* name) const;

 private:
  explicit DynLib(void* handle, int descriptor = -1) : handle_(handle), descriptor_(descriptor) {}
  void release();

  void* handle_ = nullptr;
  int descriptor_ = -1;
};

}  // namespace castforge::abi
