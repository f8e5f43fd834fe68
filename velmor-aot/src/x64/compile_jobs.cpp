// The four ownership walks, the split labels and the jobs.
#include "velmor-aot/src/x64/compile_jobs.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::aot::x64 {

namespace {

// Settles which function compiles each instruction, then cuts the result into independent jobs.
// The constructor fills the owner table serially, scans the functions in tasks that only read that
// table, and merges the labels they found serially again. What survives is a compact copy of the
// instructions plus one record per function that owns something, from which job() filters a work
// order on demand. Table keys carry the Thumb bit in bit 0, while the stored instruction addresses
// do not.
constexpr std::size_t PLAN_TASK_FUNCTIONS = 256;

// Yields nothing unless both bytes lie inside the segment, so a read at the very end stays in
// bounds.
std::optional<std::uint16_t> halfword(const discover::CodeSegment& text, std::uint32_t address) {
  if (!text.contains(address, 2)) return std::nullopt;
  return base::load_le<std::uint16_t>(text.bytes.data() + (address - text.base));
}

// ARM instructions are always 4 bytes. For Thumb, a first halfword outside the text is classified
// as 0, while a missing second one is passed on as absent.
std::uint32_t instruction_length(const discover::CodeSegment& text, std::uint32_t address,
                                 bool thumb) {
  if (!thumb) return 4;
  return discover::classify_thumb_insn(halfword(text, address).value_or(0),
                                       halfword(text, address + 2), address)
      .length;
}

}  // namespace

JobPlanner::JobPlanner(const discover::CodeSegment& text,
                       std::span<const discover::DiscoveredFunction> functions,
                       std::span<const std::uint32_t> override_addresses, CompilePool* pool)
    : table_(text) {
  // The jobs and the shared starts come out in the functions' order.
  base::check(std::ranges::adjacent_find(functions, std::greater_equal{},
                                         &discover::DiscoveredFunction::start) == functions.end(),
              "the planner's functions are not in ascending order of start");
  const auto claim = [this](const discover::DiscoveredFunction& f) {
    for (const std::uint32_t i : f.instructions) table_.claim(i | f.thumb, f.start | f.thumb);
  };
  // The passes run in order of priority: every start first, then the override functions in list
  // order, then all functions by ascending address. Reordering them would change who owns shared
  // code.
  for (const discover::DiscoveredFunction& f : functions) {
    table_.set_owner(f.start | f.thumb, f.start | f.thumb);
  }
  // Discovered starts have no Thumb bit, so it is masked off for the lookup; an override that
  // matches no function claims nothing here.
  for (const std::uint32_t address : override_addresses) {
    if (const auto* f = discover::find_discovered(functions, address & ~1u)) claim(*f);
  }
  for (const discover::DiscoveredFunction& f : functions) claim(f);

  // Against the finished owners, per function on the pool: the split labels it adds (every
  // block, and every instruction that its code of another owner falls into), whether it owns
  // anything and whether its start is one of its instructions; and its instructions copied out.
  std::vector<std::size_t> begins;  // each function's instructions in `instructions_`
  // Running totals: functions with 3, 0 and 5 instructions give 0, 3, 3, 8. Each function thus has
  // its own slice of the copy, which tasks can fill without locking.
  begins.reserve(functions.size() + 1);
  begins.push_back(0);
  for (const discover::DiscoveredFunction& f : functions) {
    begins.push_back(begins.back() + f.instructions.size());
  }
  instructions_.resize(begins.back());
  // Rounds up, so 257 functions make two tasks and none make zero.
  const std::size_t tasks = (functions.size() + PLAN_TASK_FUNCTIONS - 1) / PLAN_TASK_FUNCTIONS;
  std::vector<std::vector<std::uint32_t>> found(tasks);
  // Bytes rather than vector<bool>, whose packed bits would make neighbouring functions' writes
  // from different threads race.
  std::vector<std::uint8_t> owns(functions.size(), 0);
  std::vector<std::uint8_t> has_start(functions.size(), 0);
  const std::function<void(std::size_t)> task = [&](std::size_t t) {
    std::vector<std::uint32_t>& labels = found[t];
    const std::size_t last = std::min(functions.size(), (t + 1) * PLAN_TASK_FUNCTIONS);
    for (std::size_t n = t * PLAN_TASK_FUNCTIONS; n < last; ++n) {
      const discover::DiscoveredFunction& f = functions[n];
      const std::uint32_t self = f.start | f.thumb;
      for (const std::uint32_t b : f.blocks) labels.push_back(b | f.thumb);
      for (const std::uint32_t i : f.instructions) {
        // A 2-byte Thumb instruction at 0x1000 gives the key 0x1002 | 1 = 0x1003.
        const std::uint32_t next = (i + instruction_length(text, i, f.thumb != 0)) | f.thumb;
        const std::uint32_t here = table_.owner(i | f.thumb);
        const std::uint32_t there = table_.owner(next);
        // Both sides need an owner: falling into unclaimed bytes makes no label, since no job
        // would compile them.
        if (here != NO_OWNER && there != NO_OWNER && here != there) labels.push_back(next);
        if (here == self) owns[n] = 1;
      }
      std::copy(f.instructions.begin(), f.instructions.end(),
                instructions_.begin() + static_cast<std::ptrdiff_t>(begins[n]));
      // The binary search needs each function's instructions in ascending order.
      has_start[n] = std::binary_search(f.instructions.begin(), f.instructions.end(), f.start);
    }
  };
  if (pool != nullptr) {
    pool->run(tasks, task);
  } else {
    for (std::size_t t = 0; t < tasks; ++t) task(t);
  }
  // Labels enter the table only after all tasks have finished, because the tasks read it without a
  // lock.
  for (const std::vector<std::uint32_t>& labels : found) {
    for (const std::uint32_t key : labels) table_.add_label(key);
  }

  planned_.reserve(functions.size());
  for (std::size_t n = 0; n < functions.size(); ++n) {
    // A function whose instructions all went to others gets no job, so job indices can differ from
    // function indices.
    if (owns[n] == 0) continue;
    const discover::DiscoveredFunction& f = functions[n];
    // The range covers all the function's instructions, including those owned elsewhere; job()
    // filters them out.
    planned_.push_back({f.start, f.thumb, f.origin, begins[n], begins[n + 1]});
    // The start is in the job's label set.
    const std::uint32_t self = f.start | f.thumb;
    // A start is shared only if it was decoded as an instruction, is still owned by its own
    // function and carries a label.
    if (has_start[n] != 0 && table_.owner(self) == self && table_.label(self)) {
      shared_starts_.push_back(self);
    }
  }
}

// Reads only settled members and builds a fresh result, so threads can call it concurrently. The
// index must be below job_count().
compiler_x64::CompileJob JobPlanner::job(std::size_t index) const {
  const Planned& f = planned_[index];
  compiler_x64::CompileJob job;
  job.start = f.start;
  job.thumb = f.thumb;
  job.origin = f.origin;
  const std::uint32_t self = f.start | f.thumb;
  // An upper bound, since instructions owned by other functions are skipped below.
  job.owned.reserve(f.end - f.begin);
  for (std::size_t n = f.begin; n < f.end; ++n) {
    const std::uint32_t i = instructions_[n];
    if (table_.owner(i | f.thumb) != self) continue;
    job.owned.push_back(i);
    if (table_.label(i | f.thumb)) job.labels.insert(job.labels.end(), i);
  }
  return job;
}

// The planner dies on return, so the shared starts are copied out of it rather than passed on as a
// span.
CompilePlan plan_compile_jobs(const discover::CodeSegment& text,
                              std::span<const discover::DiscoveredFunction> functions,
                              std::span<const std::uint32_t> override_addresses,
                              CompilePool* pool) {
  const JobPlanner planner(text, functions, override_addresses, pool);
  CompilePlan plan;
  plan.jobs.reserve(planner.job_count());
  for (std::size_t k = 0; k < planner.job_count(); ++k) plan.jobs.push_back(planner.job(k));
  plan.shared_starts.assign(planner.shared_starts().begin(), planner.shared_starts().end());
  return plan;
}

}  // namespace velmor::aot::x64
