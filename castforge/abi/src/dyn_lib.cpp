// dlopen, dlsym and dlclose, with dlerror()'s text.
#include "castforge/abi/src/dyn_lib.hpp"

#include <dlfcn.h>

#include <utility>

namespace castforge::abi {
namespace {

std::string loader_error(const char* what) {
  if (const char* text = ::dlerror()) return text;
  return std::string(what) + " failed, but the system did not report the error";
}

}  // namespace

velmor::base::Result<DynLib, std::string> DynLib::open(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loader_error("dlopen"));
  return DynLib(handle);
}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynLib::~DynLib() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

velmor::base::Result<void*, std::string> DynLib::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return std::unexpected(loader_error("dlsym"));
  return address;
}

}  // namespace castforge::abi
