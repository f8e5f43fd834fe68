// The two analyses over a function's lines (dirty forward, live backward, to fixed points), the
// prologue of locals and macros, the ways out and the rewritten body.
#include "castforge/src/codegen/locals/register_locals.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "castforge/src/codegen/locals/register_io.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/text.hpp"

namespace castforge::codegen::locals {

namespace {

// What the analyses learn of one line.
struct LineFacts {
  // False once an unconditional leave, dispatch or goto is met; the line below then inherits
  // nothing from this one.
  bool falls_through = true;
  // Slots that may be dirty on arrival by a goto to this line's label. It only gains bits, which
  // is what ends the loop in dirty_sets.
  SlotSet entry = 0;
  bool sync = false;
  // The union over the syncs of the line, since a macro cannot be redefined in the middle of one.
  SlotSet sync_set = 0;
  // Set only for a line with a budget check: what may be dirty just before it.
  std::optional<SlotSet> block_dirty;
  SlotSet live_in = 0;
  // What is still needed right after the check.
  SlotSet block_live = 0;
};

// lines_ and facts_ share an index, one entry per line of the body. The steps of write() depend on
// each other: live_sets reads the falls_through that dirty_sets leaves, ways_out combines the
// results of both, and body numbers the checks by ways_.
class Function {
 public:
  explicit Function(std::string_view body) : body_(body) {
    BraceState braces;
    velmor::base::for_each_line(body, [&](std::string_view line) {
      // used_ is complete after this loop, before live_sets takes it as the set of all slots.
      lines_.push_back(emit_register_io(line, used_, braces));
    });
    facts_.resize(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // emplace keeps the first line when a label is repeated.
      if (lines_[i].label) labels_.emplace(*lines_[i].label, i);
      for (const Access& a : lines_[i].accesses) {
        if (a.kind == AccessKind::Block) budget_checks_ = true;
      }
    }
  }

  std::string write() {
    dirty_sets();
    live_sets();
    ways_out();
    std::string out = prologue();
    body(out);
    return out;
  }

 private:
  [[nodiscard]] std::optional<std::size_t> label_line(const std::string& label) const {
    const auto found = labels_.find(label);
    if (found == labels_.end()) return std::nullopt;
    return found->second;
  }

  // Forward over the lines until no label gains a dirty slot. A backward goto raises the entry of
  // a line already passed, so a loop needs another round; the last round changes no entry, and its
  // facts are the ones that stand.
  void dirty_sets() {
    bool changed = true;
    while (changed) {
      changed = false;
      SlotSet dirty = 0;
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        LineFacts& f = facts_[i];
        dirty = (i > 0 && facts_[i - 1].falls_through ? dirty : 0) | f.entry;
        f.falls_through = true;
        f.sync = false;
        f.sync_set = 0;
        f.block_dirty.reset();
        for (const Access& a : lines_[i].accesses) {
          if (a.kind == AccessKind::Write) {
            dirty |= slot_bit(a.slot);
          } else if (a.kind == AccessKind::Sync) {
            f.sync_set |= dirty;
            f.sync = true;
            // An unconditional call leaves the locals reloaded and equal to the context. A
            // conditional one may be skipped, and then the earlier writes are still only in the
            // locals.
            if (!a.conditional) dirty = 0;
          } else if (a.kind == AccessKind::Leave || a.kind == AccessKind::Dispatch) {
            f.sync_set |= dirty;
            f.sync = true;
            if (!a.conditional) {
              f.falls_through = false;
              break;
            }
          } else if (a.kind == AccessKind::Goto) {
            // A goto to an unknown label has no entry to add to, so its dirty set goes no further.
            if (const auto target = label_line(a.label)) {
              SlotSet& entry = facts_[*target].entry;
              if ((entry | dirty) != entry) {
                entry |= dirty;
                changed = true;
              }
            }
            if (!a.conditional) {
              f.falls_through = false;
              break;
            }
          } else if (a.kind == AccessKind::Block) {
            f.block_dirty = dirty;
          }
        }
      }
    }
  }

  // Backward over the lines until no live_in grows. It must run after dirty_sets, whose
  // falls_through decides whether the next line's needs count here.
  void live_sets() {
    bool changed = true;
    while (changed) {
      changed = false;
      for (std::size_t i = lines_.size(); i-- > 0;) {
        LineFacts& f = facts_[i];
        SlotSet live = f.falls_through && i + 1 < lines_.size() ? facts_[i + 1].live_in : 0;
        // A run of reads and writes is one statement: what it reads stays live past what it
        // writes, whichever comes first in the text.
        SlotSet reads = 0;
        SlotSet kills = 0;
        bool in_run = false;
        const auto close_run = [&] {
          if (!in_run) return;
          // Kills go out before reads come in: for ctx->r[1] = ctx->r[1] + 1 the slot is in both
          // sets and stays live.
          live = reads | (live & ~kills);
          reads = 0;
          kills = 0;
          in_run = false;
        };
        const std::vector<Access>& accesses = lines_[i].accesses;
        for (auto a = accesses.rbegin(); a != accesses.rend(); ++a) {
          if (a->kind == AccessKind::Read || a->kind == AccessKind::Write) {
            in_run = true;
            if (a->kind == AccessKind::Read) reads |= slot_bit(a->slot);
            // A partial or conditional write may leave some of the old value in use, so it ends no
            // liveness.
            if (a->kind == AccessKind::Write && a->whole && !a->conditional) {
              kills |= slot_bit(a->slot);
            }
            continue;
          }
          close_run();
          switch (a->kind) {
            case AccessKind::Sync:
            case AccessKind::Leave:
            case AccessKind::Dispatch:
              // Other code may look at any slot from here. No test of conditional is needed, as
              // used_ already contains whatever was live.
              live = used_;
              break;
            case AccessKind::Goto:
              if (const auto target = label_line(a->label)) {
                // A conditional goto may go either way, so the needs of both paths count;
                // otherwise only the target's do.
                live = facts_[*target].live_in | (a->conditional ? live : 0);
              } else {
                live = used_;
              }
              break;
            case AccessKind::Block:
              f.block_live = live;
              break;
            default:
              break;
          }
        }
        close_run();
        if ((f.live_in | live) != f.live_in) {
          f.live_in |= live;
          changed = true;
        }
      }
    }
  }

  // Groups the checks by the set they need stored, most frequent first. The map yields sets in
  // ascending order and the stable sort keeps that for equal counts, so the numbering is the same
  // on every run.
  void ways_out() {
    std::map<SlotSet, std::size_t> counts;
    for (const LineFacts& f : facts_) {
      if (f.block_dirty) ++counts[way_set(f)];
    }
    std::vector<std::pair<SlotSet, std::size_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      if (k < MAX_WAYS_OUT) {
        ways_.push_back(sorted[k].first);
      } else {
        // The last way out collects the sets beyond the limit and stores their union, which may be
        // more than a given check needs.
        ways_.back() |= sorted[k].first;
      }
    }
  }

  // A way out never stores r15: OUT_OF_BUDGET_AT sets it to `resume`.
  static SlotSet way_set(const LineFacts& f) {
    return *f.block_dirty & f.block_live & ~slot_bit(PC_SLOT);
  }

  [[nodiscard]] std::size_t way_of(const LineFacts& f) const {
    const SlotSet set = way_set(f);
    const auto found = std::find(ways_.begin(), ways_.end(), set);
    // A set folded into the last way out may not be found as such, hence the fallback to the last
    // index.
    return found != ways_.end() ? static_cast<std::size_t>(found - ways_.begin())
                                : ways_.size() - 1;
  }

  [[nodiscard]] bool uses(std::uint32_t slot) const { return (used_ & slot_bit(slot)) != 0; }

  std::string prologue() const {
    std::string out;
    std::vector<std::string> reloads;
    // Stops before fpscr, which is reached through a pointer and needs its FPSCR macro as well.
    for (std::uint32_t slot = 0; slot < FPSCR_SLOT; ++slot) {
      if (!uses(slot)) continue;
      const SlotInfo info = slot_info(slot);
      out += fmt::format("    {} {} = {};\n", info.type, info.local, info.place);
      reloads.push_back(fmt::format("{} = {};", info.local, info.place));
    }
    out += "#undef SYNC_OUT\n#undef SYNC_IN\n";
    if (uses(FPSCR_SLOT)) {
      out += "    uint32_t fpscr_ = *ctx->fpscr;\n#undef FPSCR\n#define FPSCR(c) fpscr_\n";
      reloads.emplace_back("fpscr_ = *ctx->fpscr;");
    }
    if (budget_checks_) {
      out +=
          "    int32_t budget_ = ctx->budget;\n#undef BUDGET_LEFT\n#define BUDGET_LEFT budget_\n";
      reloads.emplace_back("budget_ = ctx->budget;");
    }
    // A plain text search: any mention of mem_ in the body brings in the page tables.
    if (body_.find("mem_") != std::string_view::npos) {
      out +=
          "    uint8_t *const *read_pages_ = ctx->read_pages, *const *write_pages_ = "
          "ctx->write_pages;\n"
          "#undef READ_PAGES\n#undef WRITE_PAGES\n#define READ_PAGES(c) read_pages_\n"
          "#define WRITE_PAGES(c) write_pages_\n";
      reloads.emplace_back("read_pages_ = ctx->read_pages; write_pages_ = ctx->write_pages;");
    }
    out += fmt::format("#define SYNC_IN() do {{ {} }} while (0)\n", fmt::join(reloads, " "));
    // Stores no slot, which is the state body() assumes when it starts with in_force at 0.
    out += sync_out_define(0, budget_checks_);
    return out;
  }

  void body(std::string& out) const {
    SlotSet in_force = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const LineRecord& line = lines_[i];
      const LineFacts& f = facts_[i];
      if (velmor::base::trim_whitespace(line.text) == "OUT_OF_BUDGET();") {
        if (!budget_checks_) continue;
        for (std::size_t w = 0; w < ways_.size(); ++w) {
          out += sync_out_define(ways_[w], true);
          out += fmt::format("    OUT_OF_BUDGET_AT(out_of_budget_{});\n", w);
          in_force = ways_[w];
        }
        continue;
      }
      // The preprocessor follows the text, not the control flow, so in_force tracks the last
      // definition written above this line, and a new one is needed only when the set differs.
      if (f.sync && f.sync_set != in_force) {
        out += sync_out_define(f.sync_set, budget_checks_);
        in_force = f.sync_set;
      }
      if (!f.block_dirty) {
        out += line.text;
        out += '\n';
        continue;
      }
      std::string_view check = line.text;
      // For a blank line find_last_not_of gives npos, and npos + 1 is 0, so the view becomes empty
      // and the check below stops.
      check.remove_suffix(check.size() - (check.find_last_not_of(" \t\r\n\v\f") + 1));
      if (!check.ends_with(");")) velmor::base::fatal("a block's check");
      check.remove_suffix(2);
      std::string text(check);
      if (const auto at = text.find("BLOCK("); at != std::string::npos) {
        text.replace(at, 6, "BLOCK_TO(");
      }
      // The ); cut off above is put back after the extra argument: BLOCK(0x00100000u, 2); becomes
      // BLOCK_TO(0x00100000u, 2, out_of_budget_0);.
      out += fmt::format("{}, out_of_budget_{});\n", text, way_of(f));
    }
  }

  // Not owned; the text has to outlive this object, as it does within emit_locals.
  std::string_view body_;
  std::vector<LineRecord> lines_;
  std::vector<LineFacts> facts_;
  std::unordered_map<std::string, std::size_t> labels_;
  SlotSet used_ = 0;
  bool budget_checks_ = false;
  // The index of a set is the number in its out_of_budget_ label.
  std::vector<SlotSet> ways_;
};

}  // namespace

std::string sync_out_define(SlotSet slots, bool with_budget) {
  std::string out = "#undef SYNC_OUT\n#define SYNC_OUT() do { ";
  // Ascending slot order keeps the text independent of how the set was built; an empty set without
  // budget gives do { } while (0).
  for (std::uint32_t slot = 0; slot < SLOT_COUNT; ++slot) {
    if ((slots & slot_bit(slot)) == 0) continue;
    const SlotInfo info = slot_info(slot);
    out += fmt::format("{} = {}; ", info.place, info.local);
  }
  if (with_budget) out += "ctx->budget = budget_; ";
  out += "} while (0)\n";
  return out;
}

std::string emit_locals(std::string_view body) {
  return Function(body).write();
}

}  // namespace castforge::codegen::locals
