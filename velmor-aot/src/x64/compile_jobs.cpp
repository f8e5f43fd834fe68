// The four ownership walks and the jobs.
#include "velmor-aot/src/x64/compile_jobs.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::x64 {

namespace {

constexpr std::uint32_t NO_OWNER = 0xFFFFFFFF;  // no function starts on the last halfword
constexpr std::size_t PLAN_TASK_FUNCTIONS = 256;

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

// Owners and split labels by key (address with the Thumb bit): a slot per key inside the text,
// which holds every instruction discovery decodes, and a map for any other.
class KeyTable {
 public:
  explicit KeyTable(const discover::CodeSegment& text)
      : base_(text.base), owners_(text.bytes.size() + 2, NO_OWNER), labels_(owners_.size(), 0) {}

  [[nodiscard]] std::uint32_t owner(std::uint32_t key) const {
    if (const auto i = slot(key)) return owners_[*i];
    const auto it = other_owners_.find(key);
    return it == other_owners_.end() ? NO_OWNER : it->second;
  }
  void set_owner(std::uint32_t key, std::uint32_t owner) {
    if (const auto i = slot(key)) {
      owners_[*i] = owner;
    } else {
      other_owners_[key] = owner;
    }
  }
  void claim(std::uint32_t key, std::uint32_t owner) {
    if (this->owner(key) == NO_OWNER) set_owner(key, owner);
  }
  [[nodiscard]] bool label(std::uint32_t key) const {
    if (const auto i = slot(key)) return labels_[*i] != 0;
    return other_labels_.contains(key);
  }
  void add_label(std::uint32_t key) {
    if (const auto i = slot(key)) {
      labels_[*i] = 1;
    } else {
      other_labels_[key] = 1;
    }
  }

 private:
  [[nodiscard]] std::optional<std::size_t> slot(std::uint32_t key) const {
    const std::uint64_t offset = std::uint64_t{key} - base_;
    if (key < base_ || offset >= owners_.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  std::uint32_t base_;
  std::vector<std::uint32_t> owners_;
  std::vector<std::uint8_t> labels_;
  std::unordered_map<std::uint32_t, std::uint32_t> other_owners_;
  std::unordered_map<std::uint32_t, std::uint8_t> other_labels_;
};

}  // namespace

CompilePlan plan_compile_jobs(
    const discover::CodeSegment& text,
    const std::map<std::uint32_t, discover::DiscoveredFunction>& functions,
    std::span<const std::uint32_t> override_addresses, CompilePool* pool) {
  KeyTable table(text);
  const auto claim = [&table](const std::uint32_t start, const discover::DiscoveredFunction& f) {
    for (const std::uint32_t i : f.instructions) table.claim(i | f.thumb, start | f.thumb);
  };

  for (const auto& [start, f] : functions) {
    table.set_owner(start | f.thumb, start | f.thumb);
    for (const std::uint32_t b : f.blocks) table.add_label(b | f.thumb);
  }
  for (const std::uint32_t address : override_addresses) {
    const auto it = functions.find(address & ~1u);
    if (it != functions.end()) claim(it->first, it->second);
  }
  for (const auto& [start, f] : functions) claim(start, f);
  for (const auto& [start, f] : functions) {
    for (const std::uint32_t i : f.instructions) {
      const std::uint32_t next = (i + instruction_length(text, i, f.thumb != 0)) | f.thumb;
      const std::uint32_t here = table.owner(i | f.thumb);
      const std::uint32_t there = table.owner(next);
      if (here != NO_OWNER && there != NO_OWNER && here != there) table.add_label(next);
    }
  }

  // Jobs by function, then those that own something in start order.
  std::vector<const std::pair<const std::uint32_t, discover::DiscoveredFunction>*> order;
  order.reserve(functions.size());
  for (const auto& entry : functions) order.push_back(&entry);
  std::vector<compiler_x64::CompileJob> built(order.size());
  const auto build = [&](std::size_t task) {
    const std::size_t last = std::min(order.size(), (task + 1) * PLAN_TASK_FUNCTIONS);
    for (std::size_t n = task * PLAN_TASK_FUNCTIONS; n < last; ++n) {
      const auto& [start, f] = *order[n];
      compiler_x64::CompileJob& job = built[n];
      job.start = start;
      job.thumb = f.thumb;
      job.origin = f.origin;
      const std::uint32_t self = start | f.thumb;
      job.owned.reserve(f.instructions.size());
      for (const std::uint32_t i : f.instructions) {
        if (table.owner(i | f.thumb) != self) continue;
        job.owned.push_back(i);
        if (table.label(i | f.thumb)) job.labels.insert(job.labels.end(), i);
      }
    }
  };
  const std::size_t tasks = (order.size() + PLAN_TASK_FUNCTIONS - 1) / PLAN_TASK_FUNCTIONS;
  if (pool != nullptr) {
    pool->run(tasks, build);
  } else {
    for (std::size_t task = 0; task < tasks; ++task) build(task);
  }

  CompilePlan plan;
  plan.jobs.reserve(built.size());
  for (compiler_x64::CompileJob& job : built) {
    if (job.owned.empty()) continue;
    if (job.labels.contains(job.start)) {
      plan.shared_starts.insert(plan.shared_starts.end(), job.start | job.thumb);
    }
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

}  // namespace velmor::aot::x64
