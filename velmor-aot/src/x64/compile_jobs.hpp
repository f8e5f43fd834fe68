// Which function compiles which guest instruction, and the work orders that follow from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/owner_table.hpp"

namespace velmor::aot::x64 {

struct CompilePlan {
  std::vector<compiler_x64::CompileJob> jobs;  // ascending by start
  std::vector<std::uint32_t> shared_starts;    // ascending, with the Thumb bit
};

// Every instruction belongs to the function that starts there, else to the first override
// function (in list order) that reaches it, else to the lowest-addressed one; where code falls
// from one owner into another, the second instruction becomes a label. The owners and labels are
// settled at construction (partly on the pool, when there is one); each job is then built on
// demand, from any thread, without the discovered functions.
class JobPlanner {
 public:
  // `functions` ascending by start.
  JobPlanner(const discover::CodeSegment& text,
             std::span<const discover::DiscoveredFunction> functions,
             std::span<const std::uint32_t> override_addresses, CompilePool* pool = nullptr);

  // One per function that owns at least one instruction, in ascending order of start.
  [[nodiscard]] std::size_t job_count() const { return planned_.size(); }
  [[nodiscard]] compiler_x64::CompileJob job(std::size_t index) const;
  // Ascending, with the Thumb bit.
  [[nodiscard]] std::span<const std::uint32_t> shared_starts() const { return shared_starts_; }

 private:
  struct Planned {
    std::uint32_t start;
    std::uint8_t thumb;
    discover::FunctionOrigin origin;
    std::size_t begin, end;  // the function's instructions in `instructions_`
  };

  OwnerTable table_;
  std::vector<Planned> planned_;
  std::vector<std::uint32_t> instructions_;
  std::vector<std::uint32_t> shared_starts_;
};

// Every job at once.
[[nodiscard]] CompilePlan plan_compile_jobs(const discover::CodeSegment& text,
                                            std::span<const discover::DiscoveredFunction> functions,
                                            std::span<const std::uint32_t> override_addresses,
                                            CompilePool* pool = nullptr);

}  // namespace velmor::aot::x64
