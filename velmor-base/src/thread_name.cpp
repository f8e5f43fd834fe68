// Thread names: a thread-local copy of the whole name, and the system's cut copy.
#include "velmor-base/src/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmor::base {
namespace {

// An empty name means "never named"; set_thread_name("") leaves the thread counted as unnamed.
thread_local std::string own_name;

bool is_main_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

}  // namespace

std::string_view system_thread_name(std::string_view name) {
  if (name.size() <= SYSTEM_THREAD_NAME_BYTES) return name;
  std::size_t end = SYSTEM_THREAD_NAME_BYTES;
  // Back off continuation bytes so the cut lands before a character's first byte.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void set_thread_name(std::string_view name) {
  own_name = std::string(name);
  const std::string cut(system_thread_name(name));
  // A failure only loses the name in the system's tools; the log keeps ours.
  static_cast<void>(::pthread_setname_np(::pthread_self(), cut.c_str()));
}

std::string thread_name() {
  if (!own_name.empty()) return own_name;
  return is_main_thread() ? "main" : "<unnamed>";
}

}  // namespace velmor::base
