// Reporting a broken internal invariant.
#include "velmor-base/src/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmor::base {

void fatal(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "internal error: %.*s at %s:%u (%s)\n", static_cast<int>(message.size()),
               message.data(), where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmor::base
