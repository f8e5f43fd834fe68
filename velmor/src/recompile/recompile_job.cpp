// The job record, its shared state and the start of its worker.
#include "velmor/src/recompile/recompile_job.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/recompile/recompile_worker.hpp"

namespace velmor::recompile {

RecompileStatus RecompileJobState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::chrono::steady_clock::time_point> RecompileJobState::finished_at() const {
  std::lock_guard lock(mutex_);
  return finished_at_;
}

void RecompileJobState::set(RecompileStatus status) {
  std::lock_guard lock(mutex_);
  if (!finished_at_) status_ = std::move(status);
}

void RecompileJobState::finish(RecompileStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  finished_at_ = std::chrono::steady_clock::now();
}

RecompileJob RecompileJob::start(RecompileInputs inputs, CompilerChoice choice) {
  RecompileJob job;
  job.name = inputs.name;
  job.title_id = inputs.title_id;
  job.state = std::make_shared<RecompileJobState>();
  // A download comes first, before any thread can write the status.
  if (std::holds_alternative<Download>(choice)) job.state->set(Downloading{0.0F});
  job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  job.started_at = std::chrono::steady_clock::now();
  // The worker owns its inputs and shares only the state and the flag; nobody joins it, and
  // dropping the job leaves it running to its end.
  base::spawn_worker(
      "", "failed to spawn thread",
      [inputs = std::move(inputs), choice = std::move(choice), state = job.state,
       cancel = job.cancel_flag] { recompile_worker(inputs, choice, state, cancel); });
  return job;
}

app::seams::RecompileOutcome RecompileJob::outcome() const {
  using Kind = app::seams::RecompileOutcome::Kind;
  const RecompileStatus now = status();
  if (std::holds_alternative<Done>(now)) return {.kind = Kind::done};
  if (const auto* failed = std::get_if<Failed>(&now)) {
    return {.kind = Kind::failed, .text = failed->text};
  }
  return {.kind = Kind::running};
}

std::chrono::steady_clock::duration RecompileJob::elapsed() const {
  const auto end = state->finished_at().value_or(std::chrono::steady_clock::now());
  return std::max(end - started_at, std::chrono::steady_clock::duration::zero());
}

}  // namespace velmor::recompile
