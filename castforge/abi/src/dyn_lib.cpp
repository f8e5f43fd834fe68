// dlopen, dlsym and dlclose, with dlerror()'s text; a library opened by descriptor keeps it.
#include "castforge/abi/src/dyn_lib.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <utility>

namespace castforge::abi {
namespace {

// Wraps the system loader so that each failure becomes a text and each loaded library has one
// owner. Opening and symbol lookup clear the pending loader error first, so the text read here
// belongs to the call that just failed.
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

velmor::base::Result<DynLib, std::string> DynLib::open_descriptor(int fd) {
  // Descriptor 7 is loaded as "/proc/self/fd/7", which reaches the open file without using its
  // original path.
  auto opened = open(fmt::format("/proc/self/fd/{}", fd));
  if (!opened) {
    ::close(fd);
    return opened;
  }
  opened->descriptor_ = fd;
  return opened;
}

void DynLib::release() {
  if (handle_ != nullptr) ::dlclose(handle_);
  // Only once the library is unloaded may its descriptor's number name another one.
  if (descriptor_ >= 0) ::close(descriptor_);
  handle_ = nullptr;
  descriptor_ = -1;
}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    // What this object holds goes first, since the next lines overwrite both members.
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

DynLib::~DynLib() {
  release();
}

velmor::base::Result<void*, std::string> DynLib::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // A symbol whose address is null also counts as a failure, and then the fallback text may be
  // used.
  if (address == nullptr) return std::unexpected(loader_error("dlsym"));
  return address;
}

}  // namespace castforge::abi
