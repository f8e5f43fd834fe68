// One discovery run: the queues hold words address | thumb << 32 | tag << 40; the walk of one
// function marks its `seen` addresses in a per-halfword array stamped with the walk's number.
#include "velmor-aot/src/discover/discovery_engine.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <optional>
#include <utility>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::discover {

namespace {

// Finds functions in a block of ARM and Thumb code by following its control flow from the seeds.
// Draining the queues walks each new start, and the walks queue further starts; gap passes then
// try words nobody claimed, and a last stage walks oversized functions again with far branches
// treated as tail calls. The byte map is shared by all stages: data marks stop a walk, and code
// marks replace data marks but not the reverse. An engine serves a single run, since the result
// takes its map and functions away.
constexpr std::size_t LARGE_FUNCTION = 10000;
constexpr int SPLIT_PASSES = 4;
constexpr std::uint64_t FAR_BRANCH = 0x4000;
// Applies when no compare bounds the table; the scan still ends at the first word that is not an
// address in the code.
constexpr std::uint64_t DEFAULT_TABLE_ENTRIES = 256;

// For example, address 0x00100020 in Thumb state with tag 2 becomes 0x020100100020. The address is
// the low 32 bits, so a plain narrowing cast recovers it.
constexpr std::uint64_t queue_entry(std::uint32_t address, bool thumb, std::uint8_t tag) {
  return std::uint64_t{address} | std::uint64_t{thumb} << 32 | std::uint64_t{tag} << 40;
}

// Both lists are ascending, and every block is also one of the instructions.
struct Walk {
  std::vector<std::uint32_t> instructions;
  std::vector<std::uint32_t> blocks;
};

// Indices into the engine's functions, ascending by start.
using LargeList = std::vector<std::size_t>;

class Engine {
 public:
  explicit Engine(const EngineInput& input)
      : code_(input.code),
        base_(input.base),
        relocated_(input.relocated),
        tags_(input.tags),
        tables_(input.tables),
        tables_base_(input.tables_base),
        map_(input.code.size(), MAP_UNCLAIMED),
        seen_(input.code.size() / 2 + 1, 0),
        thumb_code_(input.code.size() / 2 + 1, false),
        starts_(input.code.size(), 0) {}

  EngineResult run(std::span<const DiscoverySeed> seeds);

 private:
  // The first comparison guards the subtraction, and the 64-bit sum keeps a range at the top of
  // the address space from wrapping to a small one.
  [[nodiscard]] bool contains(std::uint64_t address, std::uint64_t length = 1) const {
    return address >= base_ && address - base_ + length <= code_.size();
  }
  [[nodiscard]] std::uint32_t word_at(std::uint32_t address) const {
    return base::load_le<std::uint32_t>(code_.data() + (address - base_));
  }
  [[nodiscard]] bool in_tables(std::uint64_t address, std::uint64_t length) const {
    return address >= tables_base_ && address - tables_base_ + length <= tables_.size();
  }
  [[nodiscard]] std::uint16_t half_at(std::uint32_t address) const {
    return base::load_le<std::uint16_t>(code_.data() + (address - base_));
  }

  // Whether a function starts at an address inside the code.
  [[nodiscard]] bool known(std::uint32_t address) const { return starts_[address - base_] != 0; }
  void mark_code(std::uint32_t address, std::uint32_t length);
  void mark_data(std::uint64_t address, std::uint32_t length);
  void queue(std::uint32_t address, bool thumb, std::uint8_t tag);
  void code_pointer(std::uint32_t at, std::uint32_t value);
  [[nodiscard]] bool tail_call(std::uint32_t start, std::uint32_t from, std::uint32_t to) const;
  void address_table(std::uint32_t at, std::uint32_t rm, std::vector<std::uint32_t>& stack);
  [[nodiscard]] bool branch_table(std::uint32_t at, std::vector<std::uint32_t>& stack) const;
  [[nodiscard]] std::optional<std::uint32_t> thumb_register_value(std::uint32_t at,
                                                                  std::uint32_t reg) const;
  void thumb_register_table(std::uint32_t at, std::vector<std::uint32_t>& stack);
  [[nodiscard]] std::optional<InsnFlow> decode(std::uint32_t address, bool thumb) const;
  Walk walk(std::uint32_t start, bool thumb);
  void drain();
  bool gap_pass();
  [[nodiscard]] LargeList large_functions() const;
  void split();

  std::span<const std::uint8_t> code_;
  std::uint32_t base_;
  // Null means there is no relocation information, and then any word may count as a pointer;
  // otherwise only words at listed addresses do.
  const std::set<std::uint32_t>* relocated_;
  DiscoveryTags tags_;
  std::span<const std::uint8_t> tables_;
  std::uint32_t tables_base_;
  std::vector<std::uint8_t> map_;
  // Holds the number of the last walk that visited each halfword. Walk numbers start at 1, so the
  // initial 0 means unvisited, and no clearing is needed between walks.
  std::vector<std::uint32_t> seen_;
  std::vector<bool> thumb_code_;      // per halfword: decoded by a Thumb walk
  std::vector<std::uint8_t> starts_;  // per code byte: the start of one of functions_
  std::uint32_t walk_number_ = 0;
  // A walk's working lists, kept for the next one.
  std::vector<std::uint32_t> stack_;
  std::vector<std::uint32_t> blocks_;
  std::vector<std::uint32_t> instructions_;
  // Emptied before the secondary queue, which holds the data pointers, so starts with other tags
  // are walked first and their Thumb marks exist when a data pointer is judged.
  std::deque<std::uint64_t> primary_;
  std::deque<std::uint64_t> secondary_;
  std::vector<EngineFunction> functions_;  // in the order found
  bool split_far_branches_ = false;
  // The starts known when splitting begins, plus each branch target taken as a tail call since; a
  // target in here is split off however near it is.
  std::set<std::uint32_t> tail_targets_;
};

void Engine::mark_code(std::uint32_t address, std::uint32_t length) {
  if (contains(address, length)) {
    std::fill_n(map_.begin() + (address - base_), length, MAP_CODE);
    return;
  }
  // Only a range that is partly outside the code gets here, and it is clipped byte by byte.
  for (std::uint64_t a = address; a < std::uint64_t{address} + length; ++a) {
    if (contains(a)) map_[a - base_] = MAP_CODE;
  }
}

// Bytes already decoded as code stay code, so a literal load that reads instructions cannot hide
// them from later walks.
void Engine::mark_data(std::uint64_t address, std::uint32_t length) {
  for (std::uint64_t a = address; a < address + length; ++a) {
    if (contains(a) && map_[a - base_] != MAP_CODE) map_[a - base_] = MAP_DATA;
  }
}

void Engine::queue(std::uint32_t address, bool thumb, std::uint8_t tag) {
  // The range test must come first, since the lookup of a known start indexes without a check. A
  // start that is queued but not yet walked passes, so duplicates are possible and the drain drops
  // them.
  if (!contains(address) || known(address)) return;
  (tag == tags_.data_pointer ? secondary_ : primary_).push_back(queue_entry(address, thumb, tag));
}

// The low bits of the value choose the state: 0x00100021 queues Thumb code at 0x00100020,
// 0x00100024 queues ARM code, and 0x00100022 fits neither and is ignored.
void Engine::code_pointer(std::uint32_t at, std::uint32_t value) {
  if (relocated_ != nullptr && !relocated_->contains(at)) return;
  if ((value & 1) != 0) {
    queue(value & ~1u, true, tags_.data_pointer);
  } else if ((value & 2) == 0) {
    queue(value, false, tags_.data_pointer);
  }
}

bool Engine::tail_call(std::uint32_t start, std::uint32_t from, std::uint32_t to) const {
  // A branch back to the function's own start is a loop and stays inside it.
  if (!split_far_branches_ || to == start) return false;
  const std::uint64_t distance = to > from ? to - from : from - to;
  // Going from 0x1100 to 0x5100 is a distance of exactly 0x4000 and stays in the function unless
  // the target is listed or lies before the start; 0x5104 is far enough to be split off.
  return tail_targets_.contains(to) || to < start || distance > FAR_BRANCH;
}

// LDR pc, [pc, Rm, LSL #2]: the addresses from at + 8, as many as a CMP Rm, #imm just before
// allows.
void Engine::address_table(std::uint32_t at, std::uint32_t rm, std::vector<std::uint32_t>& stack) {
  std::uint64_t count = DEFAULT_TABLE_ENTRIES;
  if (at >= 4 && contains(at - 4, 4)) {
    const std::uint32_t cmp = word_at(at - 4);
    // The mask leaves out the condition field, and the compared register must be the table's
    // index, or the bound would belong to another value.
    if ((cmp & 0x0FF0F000) == 0x03500000 && ((cmp >> 16) & 15) == rm) {
      // The immediate is 8 bits rotated right by twice the 4-bit field: 0xE3500005 compares r0
      // with 5 and gives 6 entries, while a field of 15 with byte 1 means 4 and gives 5.
      count = std::uint64_t{std::rotr(cmp & 0xFFu, static_cast<int>(2 * ((cmp >> 8) & 15)))} + 1;
    }
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    // In ARM state pc reads as the instruction's address plus 8, so index 0 loads from there.
    const std::uint64_t entry = std::uint64_t{at} + 8 + 4 * i;
    if (!contains(entry, 4)) break;
    const auto entry_address = static_cast<std::uint32_t>(entry);
    const std::uint32_t value = word_at(entry_address);
    if (!contains(value & ~1u)) break;
    if (relocated_ != nullptr && !relocated_->contains(entry_address)) break;
    if (entry < 0xFFFFFFFC) mark_data(entry, 4);
    // A walk has a single state, so only ARM targets join this function. Thumb targets are queued
    // as functions of their own, and a value ending in binary 10 is passed over without ending the
    // table.
    if ((value & 3) == 0) {
      stack.push_back(value);
    } else if ((value & 1) != 0) {
      queue(value & ~1u, true, tags_.data_pointer);
    }
  }
}

// ADD pc, pc, Rm, LSL #2: the unconditional branches from at + 4 on; whether there was one.
bool Engine::branch_table(std::uint32_t at, std::vector<std::uint32_t>& stack) const {
  bool found = false;
  // Index 0 lands at at + 8; the word at at + 4 is the one the jump skips, reached when a
  // conditional jump is not taken.
  for (std::uint64_t entry = std::uint64_t{at} + 4; contains(entry, 4); entry += 4) {
    const auto address = static_cast<std::uint32_t>(entry);
    const InsnFlow flow = classify_arm_insn(word_at(address), address);
    if (flow.kind != FlowKind::Branch || flow.link != 0 || flow.cond != 14) break;
    // The branch's own address is pushed, not its target, because the jump lands on the branch;
    // the walk then follows it like other code.
    stack.push_back(address);
    found = true;
  }
  return found;
}

// The register a Thumb instruction writes: 16 for none, 17 for a list, a branch or anything
// else a backward reading cannot follow.
std::uint32_t thumb_written_register(std::uint16_t h) {
  constexpr std::uint32_t NONE = 16;
  constexpr std::uint32_t UNKNOWN = 17;
  if (h < 0x2000) return h & 7u;
  // Of the four operations with an 8-bit immediate, only the compare leaves its register
  // unchanged.
  if (h < 0x4000) return (h & 0x1800) == 0x0800 ? NONE : (h >> 8) & 7u;
  if ((h & 0xFC00) == 0x4000) {
    const std::uint32_t op = (h >> 6) & 15;
    // TST, CMP and CMN set flags only.
    return op == 8 || op == 10 || op == 11 ? NONE : h & 7u;
  }
  if ((h & 0xFC00) == 0x4400) {
    const std::uint32_t op = (h >> 8) & 3;
    if (op == 1) return NONE;
    // Bit 7 supplies the destination's fourth bit, so 0x4687 writes register 15. BX and BLX leave
    // the straight line and end the reading.
    return op == 3 ? UNKNOWN : (h & 7u) | ((h >> 4) & 8u);
  }
  if ((h & 0xF800) == 0x4800) return (h >> 8) & 7u;
  // Operations 0 to 2 are stores, which write no register; from 3 on they are loads.
  if ((h & 0xF000) == 0x5000) return ((h >> 9) & 7) >= 3 ? h & 7u : NONE;
  if ((h & 0xE000) == 0x6000 || (h & 0xF000) == 0x8000) return (h & 0x800) != 0 ? h & 7u : NONE;
  if ((h & 0xF000) == 0x9000) return (h & 0x800) != 0 ? (h >> 8) & 7u : NONE;
  if ((h & 0xF000) == 0xA000) return (h >> 8) & 7u;
  if ((h & 0xFF00) == 0xB000 || (h & 0xFE00) == 0xB400) return 13;
  if ((h & 0xFF00) == 0xB200 || (h & 0xFF00) == 0xBA00) return h & 7u;
  if ((h & 0xFF00) == 0xB600 || (h & 0xFF00) == 0xBF00) return NONE;
  // Among others POP, block transfers and conditional branches end up here, so a backward reading
  // does not cross them.
  return UNKNOWN;
}

// The value a Thumb register holds at `at` when the straight code before it, read backwards,
// copies it (MOV, MOVS, ADDS #0) from a register loaded from a literal of the text.
std::optional<std::uint32_t> Engine::thumb_register_value(std::uint32_t at,
                                                          std::uint32_t reg) const {
  constexpr std::uint32_t LOOK_BACK = 64;
  // The second condition keeps each read at or after the start of the code.
  for (std::uint32_t back = 1; back <= LOOK_BACK && at >= base_ + 2 * back; ++back) {
    const std::uint32_t address = at - 2 * back;
    const std::uint16_t h = half_at(address);
    const std::uint32_t written = thumb_written_register(h);
    if (written > 15) {
      if (written == 17) return std::nullopt;
      continue;
    }
    if (written != reg) continue;
    if ((h & 0xF800) == 0x4800) {  // LDR reg, [pc, #imm]
      // The base is pc rounded down to a word: a load at 0x1002 with immediate 3 reads (0x1006 &
      // ~3) + 12 = 0x1010.
      const std::uint32_t literal = ((address + 4) & ~3u) + (h & 0xFFu) * 4;
      if (!contains(literal, 4)) return std::nullopt;
      return word_at(literal);
    }
    if ((h & 0xFF00) == 0x4600) {
      // The search goes on further back for the source register, as the copy holds what that
      // register held here.
      reg = (h >> 3) & 15;
    } else if ((h & 0xFFC0) == 0x0000 || (h & 0xFFC0) == 0x1C00) {
      reg = (h >> 3) & 7;
    } else {
      // Any other write computes the value, so no constant can be given.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The Thumb-1 table jump: CMP Ri, #n; BHI; LSLS Ri, Ri, #2; LDR Rt, [Rb, Ri]; MOV pc, Rt, with
// Rb loaded from a literal, before the compare or by one of up to two literal loads between the
// BHI and the LSLS: the n + 1 addresses of the table, in this function and in Thumb state (MOV pc
// keeps the state).
void Engine::thumb_register_table(std::uint32_t at, std::vector<std::uint32_t>& stack) {
  // The shortest pattern has four halfwords before the MOV, with the compare at at - 8.
  if (at < base_ + 8) return;
  const std::uint16_t mov = half_at(at);
  const std::uint16_t ldr = half_at(at - 2);
  const std::uint16_t lsls = half_at(at - 4);
  const std::uint32_t rt = (mov >> 3) & 15;
  const std::uint32_t ri = (ldr >> 6) & 7;
  const std::uint32_t rb = (ldr >> 3) & 7;
  if ((mov & 0xFF87) != 0x4687 || rt > 7 || (ldr & 0xFE00) != 0x5800 || (ldr & 7) != rt) return;
  // The shift must be by 2 and in place: for register 1 the halfword is 0x0089. If base and index
  // were one register, the shift would have destroyed the base.
  if (lsls != (0x0080 | ri << 3 | ri) || rb == ri) return;
  std::optional<std::uint32_t> table;
  std::uint32_t cursor = at - 6;
  for (int loads = 0; loads < 2 && (half_at(cursor) & 0xF800) == 0x4800; ++loads) {
    const std::uint16_t load = half_at(cursor);
    const std::uint32_t written = (load >> 8) & 7;
    // A load into the index would replace the value that was compared, so the bound would no
    // longer hold.
    if (written == ri) return;
    // Reading backwards, the first load of the base met is the last one executed, so an earlier
    // one must not replace it.
    if (written == rb && !table) {
      const std::uint32_t literal = ((cursor + 4) & ~3u) + (load & 0xFFu) * 4;
      if (!contains(literal, 4)) return;
      table = word_at(literal);
    }
    // Leaves room for the compare, which is read one halfword before the cursor.
    if (cursor < base_ + 4) return;
    cursor -= 2;
  }
  const std::uint16_t bhi = half_at(cursor);
  const std::uint16_t cmp = half_at(cursor - 2);
  if ((bhi & 0xFF00) != 0xD800 || (cmp & 0xFF00) != (0x2800 | ri << 8)) return;
  // Without a load after the branch, the base must have been set before the compare, so the
  // backward search starts there.
  if (!table) table = thumb_register_value(cursor - 2, rb);
  if (!table) return;
  // BHI leaves only when the index is above the immediate, so that value itself is valid: 0x2905
  // compares r1 with 5 and allows indices 0 to 5, six entries.
  const std::uint32_t count = (cmp & 0xFFu) + 1;
  // The table lies wholly in the read-only bytes, or in the text where no code was found so
  // far; every entry is a halfword of the text.
  const std::uint64_t first = *table;
  const bool read_only = in_tables(first, 4ull * count);
  const auto entry_value = [&](std::uint64_t entry) {
    return read_only ? base::load_le<std::uint32_t>(tables_.data() + (entry - tables_base_))
                     : word_at(static_cast<std::uint32_t>(entry));
  };
  // All entries are tested before the second loop changes anything, so a rejected table leaves the
  // map and the stack as they were.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = first + 4 * i;
    if (!read_only) {
      if (!contains(entry, 4)) return;
      for (std::uint64_t b = entry; b < entry + 4; ++b) {
        if (map_[b - base_] == MAP_CODE) return;
      }
    }
    if (!contains(entry_value(entry) & ~1u, 2)) return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = first + 4 * i;
    if (!read_only) mark_data(entry, 4);
    stack.push_back(entry_value(entry) & ~1u);
  }
}

std::optional<InsnFlow> Engine::decode(std::uint32_t address, bool thumb) const {
  if (!thumb) {
    if (!contains(address, 4)) return std::nullopt;
    InsnFlow flow = classify_arm_insn(word_at(address), address);
    flow.length = 4;
    return flow;
  }
  if (!contains(address, 2)) return std::nullopt;
  std::optional<std::uint16_t> next;
  // At the very end of the code the second halfword stays empty instead of being read out of
  // bounds.
  if (contains(std::uint64_t{address} + 2, 2)) next = half_at(address + 2);
  return classify_thumb_insn(half_at(address), next, address);
}

// The stack holds addresses still to be followed, and the inner loop runs straight ahead from each
// until control leaves or something stops it. Callees and tail-call targets are only queued, so
// walks do not nest. The start may yield no instructions at all.
Walk Engine::walk(std::uint32_t start, bool thumb) {
  const std::uint32_t stamp = ++walk_number_;
  std::vector<std::uint32_t>& stack = stack_;
  std::vector<std::uint32_t>& blocks = blocks_;
  std::vector<std::uint32_t>& instructions = instructions_;
  stack.assign(1, start);
  blocks.clear();
  instructions.clear();
  while (!stack.empty()) {
    std::uint32_t a = stack.back();
    stack.pop_back();
    // Recorded before any check, so it may prove undecodable; the filter after the loop removes
    // such entries.
    blocks.push_back(a);
    // In straight code an ADD pc, pc can land on: every instruction up to the run's end.
    bool every_block = false;
    for (;;) {
      if (!contains(a)) break;
      std::uint32_t& seen = seen_[(a - base_) / 2];
      if (seen == stamp) break;
      seen = stamp;
      // Data claimed earlier, by relocations or by literal loads of other walks, ends the run even
      // if it would decode.
      if (map_[a - base_] == MAP_DATA) break;
      const std::optional<InsnFlow> decoded = decode(a, thumb);
      if (!decoded || decoded->kind == FlowKind::Invalid) break;
      const InsnFlow& flow = *decoded;
      mark_code(a, flow.length);
      if (thumb) thumb_code_[(a - base_) / 2] = true;
      instructions.push_back(a);
      if (every_block) blocks.push_back(a);
      // Kept in 64 bits so that an instruction ending at the top of the address space is noticed
      // below instead of continuing at 0.
      const std::uint64_t next_wide = std::uint64_t{a} + flow.length;
      const auto next = static_cast<std::uint32_t>(next_wide);
      const bool always = flow.cond == 14;
      bool go_on = true;
      switch (flow.kind) {
        case FlowKind::Branch:
          if (flow.link != 0) {
            // A call returns here, so a new block begins, but the run simply goes on.
            blocks.push_back(next);
            queue(flow.target, thumb, tags_.call);
            break;
          }
          if (contains(flow.target)) {
            if (tail_call(start, a, flow.target)) {
              tail_targets_.insert(flow.target);
              queue(flow.target, thumb, tags_.call);
            } else {
              stack.push_back(flow.target);
            }
          }
          // A conditional branch also falls through; an unconditional one ends the run.
          go_on = !always;
          break;
        case FlowKind::BranchExchange:
          blocks.push_back(next);
          // The exchange switches state, so the callee is queued in the opposite one.
          queue(flow.target, !thumb, tags_.call);
          break;
        case FlowKind::RegisterBranch:
          if (flow.link != 0) {
            blocks.push_back(next);
          } else {
            go_on = !always;
          }
          break;
        case FlowKind::Supervisor:
          blocks.push_back(next);
          break;
        case FlowKind::IndirectJump:
          if (thumb) thumb_register_table(a, stack);
          go_on = !always;
          break;
        case FlowKind::Return:
          go_on = !always;
          break;
        case FlowKind::LiteralLoad:
          // Only a 4-byte literal can be a pointer, and one that overlaps known code is neither
          // marked nor followed.
          if (contains(flow.target) && map_[flow.target - base_] != MAP_CODE) {
            mark_data(flow.target, flow.size);
            if (flow.size == 4 && contains(flow.target, 4)) {
              code_pointer(flow.target, word_at(flow.target));
            }
          }
          break;
        case FlowKind::LoadPcLiteral:
          if (flow.target <= 0xFFFFFFFB) mark_data(flow.target, 4);
          // The address loaded into pc is queued as a function of its own, not followed within
          // this one.
          if (contains(flow.target, 4)) code_pointer(flow.target, word_at(flow.target));
          go_on = !always;
          break;
        case FlowKind::LoadPcTable:
          address_table(a, flow.target, stack);
          go_on = !always;
          break;
        case FlowKind::AddPcTable:
          // Without branches after it, the jump lands in the straight code that follows.
          every_block = !branch_table(a, stack);
          go_on = every_block;
          break;
        case FlowKind::Invalid:
        case FlowKind::Plain:
          break;
      }
      if (!go_on || next_wide > 0xFFFFFFFF) break;
      a = next;
    }
  }
  std::sort(instructions.begin(), instructions.end());
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  Walk result;
  result.blocks.reserve(blocks.size());
  for (const std::uint32_t block : blocks) {
    // Drops block starts that were never decoded, such as the return point of a call that ends the
    // code.
    if (std::binary_search(instructions.begin(), instructions.end(), block)) {
      result.blocks.push_back(block);
    }
  }
  // Copying leaves the working list its capacity for the next walk.
  result.instructions.assign(instructions.begin(), instructions.end());
  return result;
}

void Engine::drain() {
  for (;;) {
    // Chosen anew for each entry, because the last walk may have put calls in the primary queue,
    // and those go before the remaining data pointers.
    std::deque<std::uint64_t>& from = !primary_.empty() ? primary_ : secondary_;
    if (from.empty()) return;
    const std::uint64_t entry = from.front();
    from.pop_front();
    const auto address = static_cast<std::uint32_t>(entry);
    // Catches duplicates, including a recursive function that queued its own start, which is
    // marked only after its walk.
    if (known(address)) continue;
    const bool thumb = ((entry >> 32) & 0xFF) != 0;
    // An even word of data that points at Thumb code is a Thumb label (a table's case), not an
    // ARM function.
    if (!thumb && static_cast<std::uint8_t>(entry >> 40) == tags_.data_pointer &&
        thumb_code_[(address - base_) / 2]) {
      continue;
    }
    Walk found = walk(address, thumb);
    starts_[address - base_] = 1;
    // Recorded even when the walk found nothing, so that the same start is not tried again; the
    // run removes empty functions at its end.
    functions_.push_back(EngineFunction{address, std::move(found.instructions),
                                        std::move(found.blocks), std::uint8_t{thumb},
                                        static_cast<std::uint8_t>(entry >> 40)});
  }
}

// The unclaimed words: the first of each gap when unconditional, and every push of registers.
bool Engine::gap_pass() {
  std::vector<std::uint32_t> candidates;
  bool after_gap = false;
  // Rounds up to a word: with a base of 0x1002 the scan begins at 0x1004.
  for (std::uint64_t a = (std::uint64_t{base_} + 3) & ~std::uint64_t{3}; contains(a, 4); a += 4) {
    const std::uint64_t offset = a - base_;
    if (map_[offset] != 0 || map_[offset + 1] != 0 || map_[offset + 2] != 0 ||
        map_[offset + 3] != 0) {
      after_gap = false;
      continue;
    }
    const auto address = static_cast<std::uint32_t>(a);
    if (known(address)) {
      after_gap = true;
      continue;
    }
    const std::uint32_t word = word_at(address);
    // Matches a store of at least one register below sp with writeback, such as 0xE92D4010, and is
    // accepted anywhere in a gap because it commonly opens a function.
    const bool push = (word & 0xFFFF0000) == 0xE92D0000 && (word & 0xFFFF) != 0;
    if (push || (!after_gap && classify_arm_insn(word, address).cond == 14)) {
      candidates.push_back(address);
    }
    after_gap = true;
  }
  if (candidates.empty()) return false;
  for (const std::uint32_t candidate : candidates) {
    // Range and known starts were checked above, so the entries skip the usual queueing checks.
    primary_.push_back(queue_entry(candidate, false, tags_.gap_scan));
  }
  drain();
  // The drain has made the candidates known starts, so the next pass does not offer them again and
  // the repeated passes come to an end.
  return true;
}

LargeList Engine::large_functions() const {
  LargeList large;
  for (std::size_t n = 0; n < functions_.size(); ++n) {
    if (functions_[n].instructions.size() > LARGE_FUNCTION) large.push_back(n);
  }
  // Sorting gives a fixed order, so two lists can be compared directly to see whether a pass
  // changed anything.
  std::sort(large.begin(), large.end(), [this](std::size_t a, std::size_t b) {
    return functions_[a].start < functions_[b].start;
  });
  return large;
}

// Far branches of the large functions become tail calls, and their targets functions.
void Engine::split() {
  LargeList large = large_functions();
  if (large.empty()) return;
  split_far_branches_ = true;
  // Makes a branch into another function's start a tail call even when it is near.
  for (const EngineFunction& function : functions_) tail_targets_.insert(function.start);
  for (int pass = 0; pass < SPLIT_PASSES && !large.empty(); ++pass) {
    // The walks only queue: the functions stay where they are until the drain.
    for (const std::size_t n : large) {
      Walk again = walk(functions_[n].start, functions_[n].thumb != 0);
      EngineFunction& function = functions_[n];
      function.instructions = std::move(again.instructions);
      function.blocks = std::move(again.blocks);
    }
    // Runs with splitting still on, so functions found now are cut by the same rule.
    drain();
    LargeList now = large_functions();
    // Functions are only appended, so indices stay valid between passes; the same list again means
    // no function fell below the limit or rose above it.
    if (now == large) break;
    large = std::move(now);
  }
  split_far_branches_ = false;
}

EngineResult Engine::run(std::span<const DiscoverySeed> seeds) {
  if (relocated_ != nullptr) {
    // Done before the first walk, so that relocated words stop the walks from decoding them as
    // instructions.
    for (const std::uint32_t word : *relocated_) {
      if (word < 0xFFFFFFFC) mark_data(word, 4);
    }
  }
  for (const DiscoverySeed& seed : seeds) {
    const bool thumb = (seed.address & 1) != 0;
    // ARM code is word-aligned, so an even seed with bit 1 set is dropped.
    if (!thumb && (seed.address & 2) != 0) continue;
    queue(seed.address & ~1u, thumb, seed.tag);
  }
  drain();
  while (gap_pass()) {
  }
  split();
  // Must wait until splitting is over, since that stage refers to functions by index.
  std::erase_if(functions_,
                [](const EngineFunction& function) { return function.instructions.empty(); });
  // Functions are mostly found in ascending order.
  const auto by_start = [](const EngineFunction& a, const EngineFunction& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(functions_.begin(), functions_.end(), by_start)) {
    std::sort(functions_.begin(), functions_.end(), by_start);
  }
  return EngineResult{std::move(map_), std::move(functions_)};
}

}  // namespace

EngineResult run_discovery(const EngineInput& input) {
  return Engine(input).run(input.seeds);
}

}  // namespace velmor::aot::discover
