// Reporting a broken internal invariant.
#include "velmor-base/src/result.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velmor::base {
namespace {

// Formats a broken invariant with its source position, hands the text to the installed hook and
// aborts, so the program ends even when the hook returns. The hook is held in an atomic, which
// lets one thread replace it while another is reporting.
void print_description(std::string_view description) {
  // A string_view need not end in a null, so the precision bounds the read.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(description.size()), description.data());
  std::fflush(stderr);
}

std::atomic<FatalHook> installed_hook{&print_description};

}  // namespace

void fatal(std::string_view message, std::source_location where) {
  fatal_stop(fmt::format("internal error: {} at {}:{} ({})", message, where.file_name(),
                         where.line(), where.function_name()));
}

void fatal_stop(std::string_view description) {
  installed_hook.load()(description);
  std::abort();
}

FatalHook set_fatal_hook(FatalHook hook) {
  return installed_hook.exchange(hook);
}

}  // namespace velmor::base
