// The texts and fractions of the recompile statuses.
#include "velmor/src/recompile/recompile_status.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmor::recompile {
namespace {

// Turns a job's status into what a screen shows: a text, a fraction for the bar, and a line that
// adds the elapsed time. The text and the fraction each visit the variant with one lambda per
// alternative, so a new alternative does not compile until both handle it. Nothing here keeps
// state, so the results depend on the arguments alone.
template <class... F>
struct StatusCases : F... {
  using F::operator()...;
};

// The compile step fills 0.05 to 0.95 of the bar: finding the code and installing take the rest.
float compiling_fraction(const Compiling& c) {
  // A total of 0 counts as 1, so 0 of 0 gives 0.05 instead of a NaN; 3 of 6 gives 3 * 0.9 / 6 +
  // 0.05 = 0.5.
  const auto total = static_cast<float>(std::max<std::uint64_t>(c.total, 1));
  return static_cast<float>(c.done) * 0.9F / total + 0.05F;
}

}  // namespace

bool is_finished(const RecompileStatus& status) {
  return std::holds_alternative<Done>(status) || std::holds_alternative<Failed>(status);
}

std::string status_text(const RecompileStatus& status) {
  return std::visit(
      StatusCases{
          [](const Downloading& d) {
            return fmt::format("downloading the compiler, {:.0f}%", d.fraction * 100.0F);
          },
          [](const FindingCode&) { return std::string("finding the code"); },
          [](const Compiling& c) { return fmt::format("compiling {} of {}", c.done, c.total); },
          [](const Installing&) { return std::string("installing"); },
          [](const Done&) { return std::string("done"); },
          [](const Failed& f) { return fmt::format("failed, {}", f.text); },
      },
      status);
}

float status_fraction(const RecompileStatus& status) {
  // A download fills the whole bar by itself, then finding the code starts it again at 0.05. From
  // there the values rise in the order of the steps, and a failure fills the bar as Done does.
  const float fraction = std::visit(StatusCases{
                                        [](const Downloading& d) { return d.fraction; },
                                        [](const FindingCode&) { return 0.05F; },
                                        [](const Compiling& c) { return compiling_fraction(c); },
                                        [](const Installing&) { return 0.95F; },
                                        [](const Done&) { return 1.0F; },
                                        [](const Failed&) { return 1.0F; },
                                    },
                                    status);
  // A NaN download fraction shows as nothing done.
  return std::clamp(fraction >= 0.0F ? fraction : 0.0F, 0.0F, 1.0F);
}

std::string status_line(const RecompileStatus& status,
                        std::chrono::steady_clock::duration elapsed) {
  // The cast drops the part of a second, so 65.9 s reads 1:05. Minutes are not folded into hours:
  // 61 min 9 s reads 61:09.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return fmt::format("{}, {}:{:02}", status_text(status), seconds / 60, seconds % 60);
}

}  // namespace velmor::recompile
