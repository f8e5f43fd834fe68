// An owned handle of a loaded dynamic library: loaded with RTLD_NOW | RTLD_LOCAL, unloaded
// when dropped; failures carry the loader's own text.
#pragma once

#include <string>

#include "velmor-base/src/result.hpp"

namespace castforge::abi {

class DynLib {
 public:
  [[nodiscard]] static velmor::base::Result<DynLib, std::string> open(const std::string& path);

  DynLib(DynLib&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynLib& operator=(DynLib&& other) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  ~DynLib();

  // The symbol's address, or the loader's text when the library has no such symbol.
  [[nodiscard]] velmor::base::Result<void*, std::string> symbol(const char* name) const;

 private:
  explicit DynLib(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace castforge::abi
