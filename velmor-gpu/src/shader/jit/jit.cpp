/*
 * Keeps a compile state for each program and entry point, and answers asks from it without waiting
 * for a compile. A first ask marks the key as compiling under the map's lock, then hands a job to
 * the workers; a worker compiles it and stores the outcome, which later asks read. The map and the
 * job queue have separate locks: neither is taken while the other is held, and neither is held
 * during a compile.
 */
#include "velmor-gpu/src/shader/jit/jit.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/generate.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit {
namespace {

log::Logger& map_log() {
  static auto& l = log::logger("velmor_gpu::shader::jit");
  return l;
}

bool jit_on() {
  static base::OnceCell<bool> cell;
  return cell.get([] {
    // Unset, or any text but exactly "0", leaves compiling on: "00" does too.
    const auto text = base::env_text("VELMOR_SHADER_JIT");
    return !(text && *text == "0");
  });
}

struct Key {
  std::uint64_t fingerprint;
  std::uint32_t entry;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    // The multiplication spreads small entry points over the high bits; entry 0 leaves the
    // fingerprint unchanged. Keys that still collide are told apart by operator==.
    return std::hash<std::uint64_t>{}(k.fingerprint ^
                                      (std::uint64_t{k.entry} * 0x9E3779B97F4A7C15));
  }
};

struct CompileJob {
  std::shared_ptr<const Program> program;
  Key key;
};

// A FIFO of compiles served by at most MAX_COMPILE_WORKERS threads, started as work arrives and
// stopped and joined when dropped. A compile under way finishes first; queued ones are dropped.
class CompileWorkers {
 public:
  CompileWorkers() = default;
  CompileWorkers(const CompileWorkers&) = delete;
  CompileWorkers& operator=(const CompileWorkers&) = delete;
  ~CompileWorkers() {
    {
      std::lock_guard guard(lock_);
      // Set under the lock so that a worker cannot test it and then fall asleep after the
      // notification has passed.
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    // Joined with the lock free, since each worker must retake it to see stopping_ and return.
    for (std::thread& t : threads_) t.join();
  }

  // Queues the job; the error text when a worker it needed could not start, the job then
  // taken back.
  std::optional<std::string> push(CompileJob job) {
    // The job is moved into the queue below, and a failed start needs the key to find it again.
    const Key key = job.key;
    bool start = false;
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(job));
      // A thread is added only when jobs outnumber waiting workers. One job and one waiting worker
      // gives 1 > 1, so that worker is woken; if it is busy instead, 1 > 0 starts a second.
      // starting_ counts threads being created outside the lock, so pushes at the same time cannot
      // pass the limit together.
      if (threads_.size() + starting_ < MAX_COMPILE_WORKERS && queue_.size() > waiting_) {
        ++starting_;
        start = true;
      }
    }
    if (!start) {
      wake_.notify_one();
      return std::nullopt;
    }
    std::optional<std::string> error;
    std::thread thread;
    try {
      // Needs no notification: work() tests the queue before it first sleeps.
      thread = std::thread([this] { work(); });
    } catch (const std::system_error& e) {
      error = e.what();
    }
    std::lock_guard guard(lock_);
    --starting_;
    if (thread.joinable()) {
      threads_.push_back(std::move(thread));
      return std::nullopt;
    }
    std::erase_if(queue_, [&](const CompileJob& j) { return j.key == key; });
    // Taking the job back may have emptied the queue, which wait_idle waits for.
    idle_.notify_all();
    return error;
  }

  void hold(bool held) {
    {
      std::lock_guard guard(lock_);
      held_ = held;
    }
    wake_.notify_all();
  }

  void wait_idle() {
    std::unique_lock guard(lock_);
    // A worker pops a job and raises busy_ under one hold of the lock, so a job in hand is never
    // missed here.
    idle_.wait(guard, [this] { return queue_.empty() && busy_ == 0; });
  }

 private:
  void work() {
    base::set_thread_name("shader jit");
    std::unique_lock guard(lock_);
    for (;;) {
      ++waiting_;
      wake_.wait(guard, [this] { return stopping_ || (!held_ && !queue_.empty()); });
      --waiting_;
      // Comes before front(), because stopping empties the queue.
      if (stopping_) return;
      CompileJob job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      guard.unlock();
      // Stores the outcome before busy_ drops, so once wait_idle returns the result can be looked
      // up.
      compile_thread(std::move(job.program), job.key.fingerprint, job.key.entry);
      guard.lock();
      --busy_;
      if (queue_.empty() && busy_ == 0) idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<CompileJob> queue_;
  std::vector<std::thread> threads_;
  std::size_t starting_ = 0;
  std::size_t waiting_ = 0;
  std::size_t busy_ = 0;
  bool held_ = false;
  bool stopping_ = false;
};

// COMPILED_PROGRAMS. The code runtime is made first so that it outlives the compiled code the
// map keeps; the workers go before the map they store into.
struct CompiledPrograms {
  CompiledPrograms() { prepare_code_runtime(); }

  std::mutex lock;
  std::unordered_map<Key, CompileState, KeyHash> map;
  CompileWorkers workers;
};

CompiledPrograms& compiled_programs() {
  static CompiledPrograms programs;
  return programs;
}

void store(const Key& key, CompileState state) {
  CompiledPrograms& p = compiled_programs();
  std::lock_guard guard(p.lock);
  p.map.insert_or_assign(key, std::move(state));
}

}  // namespace

std::shared_ptr<Compiled> compiled(const ShaderUnit& unit,
                                   const std::shared_ptr<const Program>& program) {
  if (!jit_on() || !program) return nullptr;
  CompiledPrograms& p = compiled_programs();
  const Key key{program->fingerprint, unit.entry_point};
  // An emptied map's code is released after the lock.
  decltype(p.map) dropped;
  {
    std::lock_guard guard(p.lock);
    if (auto it = p.map.find(key); it != p.map.end()) {
      const auto* ready = std::get_if<CompileState::Ready>(&it->second.value);
      // Compiling, failed and given-up entries answer with nothing but stay in the map, which
      // keeps the key from being queued again.
      if (ready == nullptr || ready->compiled->given_up.load(std::memory_order_relaxed)) {
        return nullptr;
      }
      return ready->compiled;
    }
    // With 1024 keys held, a new one clears them all and is then the only entry. The test is >=
    // because store() can put a key back without looking at the size.
    if (p.map.size() >= MAX_COMPILED_PROGRAMS) dropped.swap(p.map);
    // Marked under the same lock as the lookup, so two threads asking at once queue one compile,
    // and before the push, so a quick worker's result is not overwritten.
    p.map.emplace(key, CompileState{CompileState::Compiling{}});
  }
  if (auto error = p.workers.push({program, key})) {
    map_log().warn("could not start compiling a shader, {}", *error);
    // Recorded as failed rather than removed, so later asks do not try again while the entry
    // stays.
    store(key, CompileState{CompileState::Failed{}});
  }
  return nullptr;
}

std::string report(const ShaderUnit& unit, const Program& program) {
  CompiledPrograms& p = compiled_programs();
  std::lock_guard guard(p.lock);
  // Only looks the key up, so reporting does not queue a compile.
  const auto it = p.map.find(Key{program.fingerprint, unit.entry_point});
  if (it == p.map.end()) return "not asked for";
  if (std::holds_alternative<CompileState::Failed>(it->second.value)) return "could not compile";
  if (std::holds_alternative<CompileState::Compiling>(it->second.value)) return "compiling";
  const Compiled& c = *std::get<CompileState::Ready>(it->second.value).compiled;
  // The counters are read one after another while shading may go on, so they need not belong to
  // the same moment.
  return fmt::format("{} runs, {} given back, {} parted{}", c.runs.load(), c.given_back.load(),
                     c.parted.load(), c.given_up.load() ? ", given up" : "");
}

void compile_thread(std::shared_ptr<const Program> program, std::uint64_t fingerprint,
                    std::uint32_t entry) {
  std::shared_ptr<Compiled> result = compile(program, entry);
  // Lets go of this reference before the outcome is published; the key below needs only the
  // fingerprint and entry.
  program.reset();
  const Key key{fingerprint, entry};
  if (result) {
    store(key, CompileState{CompileState::Ready{std::move(result)}});
  } else {
    store(key, CompileState{CompileState::Failed{}});
  }
}

void hold_compiles(bool held) {
  compiled_programs().workers.hold(held);
}

void wait_for_compiles() {
  compiled_programs().workers.wait_idle();
}

}  // namespace velmor::gpu::shader::jit
