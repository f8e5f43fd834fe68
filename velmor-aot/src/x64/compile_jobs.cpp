// The four ownership walks and the jobs.
#include "velmor-aot/src/x64/compile_jobs.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::x64 {

namespace {

std::optional<std::uint16_t> halfword(const discover::CodeSegment& text, std::uint32_t address) {
  if (!text.contains(address, 2)) return std::nullopt;
  return base::load_le<std::uint16_t>(text.bytes.data() + (address - text.base));
}

std::uint32_t instruction_length(const discover::CodeSegment& text, std::uint32_t address,
                                 bool thumb) {
  if (!thumb) return 4;
  return discover::classify_thumb_insn(halfword(text, address).value_or(0),
                                       halfword(text, address + 2), address)
      .length;
}

}  // namespace

CompilePlan plan_compile_jobs(
    const discover::CodeSegment& text,
    const std::map<std::uint32_t, discover::DiscoveredFunction>& functions,
    std::span<const std::uint32_t> override_addresses) {
  // Keys and owners carry the Thumb bit.
  std::unordered_map<std::uint32_t, std::uint32_t> owner;
  std::unordered_set<std::uint32_t> split_labels;
  const auto claim = [&owner](const std::uint32_t start, const discover::DiscoveredFunction& f) {
    const std::uint32_t t = f.thumb;
    for (const std::uint32_t i : f.instructions) owner.try_emplace(i | t, start | t);
  };

  for (const auto& [start, f] : functions) {
    owner[start | f.thumb] = start | f.thumb;
    for (const std::uint32_t b : f.blocks) split_labels.insert(b | f.thumb);
  }
  for (const std::uint32_t address : override_addresses) {
    const auto it = functions.find(address & ~1u);
    if (it != functions.end()) claim(it->first, it->second);
  }
  for (const auto& [start, f] : functions) claim(start, f);
  for (const auto& [start, f] : functions) {
    for (const std::uint32_t i : f.instructions) {
      const std::uint32_t next = (i + instruction_length(text, i, f.thumb != 0)) | f.thumb;
      const auto here = owner.find(i | f.thumb);
      const auto there = owner.find(next);
      if (here != owner.end() && there != owner.end() && here->second != there->second) {
        split_labels.insert(next);
      }
    }
  }

  CompilePlan plan;
  for (const auto& [start, f] : functions) {
    compiler_x64::CompileJob job;
    job.start = start;
    job.thumb = f.thumb;
    job.origin = f.origin;
    const std::uint32_t self = start | f.thumb;
    for (const std::uint32_t i : f.instructions) {
      if (owner.at(i | f.thumb) != self) continue;
      job.owned.push_back(i);
      if (split_labels.contains(i | f.thumb)) job.labels.insert(i);
    }
    if (job.owned.empty()) continue;
    if (job.labels.contains(start)) plan.shared_starts.insert(self);
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

}  // namespace velmor::aot::x64
