// Workers take the largest unit next while its expected memory fits beside the running ones.
#include "castforge/src/compile/compile_and_link.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "castforge/src/compile/library_digest.hpp"
#include "castforge/src/compile/run_process.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/processors.hpp"

namespace castforge::compile {
namespace {

// Compiles the generated units in parallel and links the objects into one shared library.
// plan_compile turns processors and free memory into a number of workers and a memory budget. The
// workers draw units from one Schedule, whose mutex guards the counts of running units and their
// expected memory, and every unit taken must be handed back through done(). A unit past its time
// limit at -O2 gets one more try at -O1. Failures are collected while the other units go on, and
// linking starts only when every unit has its object.
std::optional<std::uint64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    // The figure is in KiB, so "MemAvailable: 2048 kB" gives 2097152 bytes.
    if (key == "MemAvailable:") return kib * 1024;
  }
  // Without the file or the entry there is no figure, and the plan then sets no memory bound.
  return std::nullopt;
}

// "a.c" becomes "a.o" in the work folder, so two units must differ in more than their extension or
// they would write the same object.
std::filesystem::path object_of(const std::filesystem::path& work_dir, const std::string& unit) {
  return (work_dir / unit).replace_extension("o");
}

// The schedule the workers share.
class Schedule {
 public:
  // The order holds unit indices, largest first, while the expected memory is indexed by unit and
  // not by place in the order.
  Schedule(std::vector<std::size_t> order, std::vector<std::uint64_t> expected,
           std::optional<std::uint64_t> budget)
      : order_(std::move(order)), expected_(std::move(expected)), budget_(budget) {}

  // The next unit to compile, once it fits; none when all are handed out or the step stops.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop.load() || next_ == order_.size()) return std::nullopt;
      const std::size_t unit = order_[next_];
      // With nothing running a unit is let through whatever its size, or one larger than the
      // budget would wait for ever. Otherwise it must fit: with a budget of 100 and 70 in use, 30
      // starts and 40 waits. Smaller units further back do not overtake the one that waits.
      if (compiling_ == 0 || !budget_ || *budget_ >= memory_ + expected_[unit]) {
        ++next_;
        memory_ += expected_[unit];
        ++compiling_;
        return unit;
      }
      // Releases the mutex while asleep. The loop then checks everything again, as another worker
      // may have taken the unit or the step may have stopped.
      finished_.wait(lock);
    }
  }

  void done(std::size_t unit) {
    {
      const std::lock_guard lock(mutex_);
      memory_ -= expected_[unit];
      --compiling_;
    }
    // Wakes all the waiting workers, since the freed memory may fit several units and after a stop
    // each of them has to leave.
    finished_.notify_all();
  }

  // Set outside the mutex, hence atomic. It keeps further units from being handed out but does not
  // interrupt compilers already running.
  std::atomic<bool> stop = false;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::size_t> order_;
  std::vector<std::uint64_t> expected_;
  std::optional<std::uint64_t> budget_;
  std::size_t next_ = 0;
  // The sum of the expected bytes of the units now compiling, an estimate and not a measurement.
  std::uint64_t memory_ = 0;
  std::size_t compiling_ = 0;
};

}  // namespace

CompileMachine this_machine() {
  return {velmor::base::usable_processors(), mem_available(), UNIT_TIME_LIMIT};
}

CompilePlan plan_compile(const CompileMachine& machine, bool low_priority) {
  // An unknown processor count of 0 stands for 4 workers. Low priority leaves one processor free
  // but keeps at least one worker: 8 becomes 7, and 1 stays 1.
  std::size_t workers = machine.processors == 0 ? 4 : machine.processors;
  if (low_priority) workers = std::max<std::size_t>(workers - 1, 1);
  std::optional<std::uint64_t> budget;
  if (machine.available) {
    // Guards the unsigned subtraction against wrapping. A budget of 0 still makes progress,
    // because take() lets a unit through when nothing else runs.
    budget = *machine.available > MEMORY_RESERVE ? *machine.available - MEMORY_RESERVE : 0;
  }
  return {workers, budget};
}

velmor::base::Result<std::vector<std::filesystem::path>, std::string> compile_units(
    const CCompiler& compiler, const std::filesystem::path& work_dir,
    std::span<const std::string> units, const CompileProgress& progress, bool low_priority,
    const CompileMachine& machine) {
  // Asked once before the workers start, because each answer runs the compiler.
  const bool gcc = compiler_is_gcc(compiler);
  const CompilePlan plan = plan_compile(machine, low_priority);
  std::vector<std::uint64_t> expected;
  for (const std::string& unit : units) {
    std::error_code error;
    const auto size = std::filesystem::file_size(work_dir / unit, error);
    // A unit whose size cannot be read counts as 0 and goes to the end, where the compiler itself
    // reports the trouble.
    expected.push_back(error ? 0 : size * MEMORY_PER_SOURCE_BYTE);
  }
  std::vector<std::size_t> order(units.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Starting the largest first keeps a long compile from being left alone at the end. Equal sizes
  // keep their given order: 10, 30, 30 gives units 1, 2, 0.
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return expected[i]; });
  Schedule schedule(std::move(order), expected, plan.budget);

  std::atomic<std::uint64_t> finished = 0;
  std::mutex failed_mutex;
  std::vector<std::string> failed;
  std::vector<std::string> timed_out;  // past both bounds
  const auto compile = [&](std::size_t unit, const char* level, std::chrono::milliseconds limit) {
    std::vector<std::string> argv = compiler.command();
    // Without -ffp-contract=off the compiler could fuse a * b + c into one operation that rounds
    // once, and results would differ from separate multiply and add. -fno-math-errno lets sqrt
    // become a plain instruction.
    argv.insert(argv.end(), {level, "-ffp-contract=off", "-fno-math-errno", "-w"});
    // These parameters are gcc's own. They make its garbage collector run earlier, trading some
    // time for lower memory use.
    if (gcc) {
      argv.insert(argv.end(),
                  {"--param", "ggc-min-expand=20", "--param", "ggc-min-heapsize=65536"});
    }
    argv.insert(argv.end(),
                {"-fPIC", "-I", work_dir.string(), "-c", (work_dir / units[unit]).string(), "-o",
                 object_of(work_dir, units[unit]).string()});
    ProcessRun run;
    run.argv = std::move(argv);
    run.nice = low_priority ? LOW_PRIORITY_NICE : 0;
    run.limit = limit;
    return run_process(run);
  };
  const auto worker = [&] {
    while (const auto unit = schedule.take()) {
      auto ran = compile(*unit, "-O2", machine.unit_limit);
      if (ran && *ran == STOPPED_AT_LIMIT) {
        static auto& log = velmor::log::logger("castforge::compile");
        log.warn("{} took longer than {} to compile at -O2, compiling it at -O1", units[*unit],
                 velmor::base::format_duration(machine.unit_limit));
        // Bounded too: a unit that never ends at -O1 either must not hold the build for ever.
        ran = compile(*unit, "-O1", machine.retry_limit);
      }
      // Reached after the second bound too, and tested before the general failure so that a unit
      // lands in just one of the two lists.
      if (ran && *ran == STOPPED_AT_LIMIT) {
        const std::lock_guard lock(failed_mutex);
        timed_out.push_back(units[*unit]);
      } else if (!ran || *ran != 0) {
        const std::lock_guard lock(failed_mutex);
        failed.push_back(units[*unit]);
      }
      // fetch_add returns the count before the addition, hence the + 1. Failed units count as
      // well, so the progress reaches the total.
      const std::uint64_t done = finished.fetch_add(1) + 1;
      // The callback runs on the worker threads, possibly several at once. The stop is set before
      // done() so that the workers it wakes see it.
      if (progress && !progress(done, units.size())) schedule.stop.store(true);
      schedule.done(*unit);
    }
  };
  std::vector<std::jthread> workers;
  for (std::size_t i = 0; i < plan.workers; ++i) workers.emplace_back(worker);
  // Destroying a jthread joins it, so from here the lists can be read without the mutex.
  workers.clear();

  // A stop outranks any failures collected before it.
  if (schedule.stop.load()) return std::unexpected(std::string(STOPPED));
  std::vector<std::string> problems;
  if (!timed_out.empty()) {
    problems.push_back(fmt::format("{} did not compile within {} at -O2 nor within {} at -O1",
                                   fmt::join(timed_out, " "),
                                   velmor::base::format_duration(machine.unit_limit),
                                   velmor::base::format_duration(machine.retry_limit)));
  }
  if (!failed.empty()) {
    problems.push_back(
        fmt::format("{} failed to compile, {}", failed.size(), fmt::join(failed, " ")));
  }
  if (!problems.empty()) return std::unexpected(fmt::format("{}", fmt::join(problems, "; ")));
  std::vector<std::filesystem::path> objects;
  // Follows the order of the units given, not the order in which they finished, so the link
  // command does not depend on timing.
  for (const std::string& unit : units) objects.push_back(object_of(work_dir, unit));
  return objects;
}

velmor::base::Status<std::string> link_library(const CCompiler& compiler,
                                               std::span<const std::filesystem::path> objects,
                                               const std::filesystem::path& output) {
  std::vector<std::string> argv = compiler.command();
  if (compiler_is_gcc(compiler)) argv.emplace_back("-static-libgcc");
  std::error_code error;
  // The linker may run inside the objects' folder, where a relative output path would point to
  // another place.
  const std::filesystem::path absolute = std::filesystem::absolute(output, error);
  if (error) return std::unexpected("linking failed, " + error.message());
  std::filesystem::path folder;
  if (!objects.empty()) {
    const std::filesystem::path first = objects.front().parent_path();
    if (!first.empty() && std::ranges::all_of(objects, [&](const std::filesystem::path& o) {
          return o.parent_path() == first;
        })) {
      // When all objects share a folder the linker runs there and gets bare file names, which
      // keeps a long command line short: /w/a.o and /w/b.o become a.o and b.o.
      folder = first;
    }
  }
  argv.insert(argv.end(), {"-shared", "-o", absolute.string()});
  for (const std::filesystem::path& o : objects) {
    argv.push_back(folder.empty() ? o.string() : o.filename().string());
  }
  ProcessRun run;
  run.argv = std::move(argv);
  run.folder = folder;
  const auto ran = run_process(run);
  if (!ran) return std::unexpected("linking failed, " + ran.error());
  if (*ran != 0) return std::unexpected(fmt::format("linking failed, exit code: {}", *ran));
  // Written only after a successful link. If it fails the whole step fails, even though the
  // library is already in place.
  if (auto digest = write_digest_beside(absolute); !digest) {
    return std::unexpected("linking failed, " + digest.error());
  }
  return {};
}

velmor::base::Status<std::string> compile_and_link(
    const CCompiler& compiler, const std::filesystem::path& work_dir,
    std::span<const std::string> units, const std::filesystem::path& output,
    const CompileProgress& progress, bool low_priority, const CompileMachine& machine) {
  const auto objects = compile_units(compiler, work_dir, units, progress, low_priority, machine);
  if (!objects) return std::unexpected(objects.error());
  return link_library(compiler, *objects, output);
}

}  // namespace castforge::compile
