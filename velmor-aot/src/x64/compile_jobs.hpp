// Which function compiles which guest instruction, and the work orders that follow from it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"

namespace velmor::aot::x64 {

struct CompilePlan {
  std::vector<compiler_x64::CompileJob> jobs;  // ascending by start
  std::set<std::uint32_t> shared_starts;       // with the Thumb bit
};

// Every instruction belongs to the function that starts there, else to the first override
// function (in list order) that reaches it, else to the lowest-addressed one; where code falls
// from one owner into another, the second instruction becomes a label. With a pool the jobs are
// built on its threads; the plan is the same.
[[nodiscard]] CompilePlan plan_compile_jobs(
    const discover::CodeSegment& text,
    const std::map<std::uint32_t, discover::DiscoveredFunction>& functions,
    std::span<const std::uint32_t> override_addresses, CompilePool* pool = nullptr);

}  // namespace velmor::aot::x64
