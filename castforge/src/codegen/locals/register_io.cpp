// The scan of one line: comments, statement boundaries, register, VFP, fpscr and flag
// references, conditions, VFP accessors and control words.
#include "castforge/src/codegen/locals/register_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "velmor-base/src/text.hpp"

namespace castforge::codegen::locals {

namespace {

// Rewrites one line of generated C so that guest state held in the context becomes local
// variables, and records how the line uses that state. Scan::run repeats step, which tries
// comments and punctuation first, then register references, then whole words; each match appends
// to the output and moves the position on. classify_access decides whether a reference reads,
// writes or does both. The caller owns the BraceState and the SlotSet, and both carry over from
// line to line, so the lines of a function must be scanned in order.
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Accepts a label only when it fills the whole trimmed line, and returns it without the colon: "
// L_00100008:" gives "L_00100008". Goto accesses carry the same form, so the two can be compared
// directly.
std::optional<std::string> label_of(std::string_view line) {
  const std::string_view t = velmor::base::trim_whitespace(line);
  if (t == "dispatch:") return std::string("dispatch");
  if (t.size() >= 3 && t.starts_with("L_") && t.ends_with(':') &&
      std::none_of(t.begin(), t.end(),
                   [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
    return std::string(t.substr(0, t.size() - 1));
  }
  return std::nullopt;
}

struct Condition {
  std::string_view word;
  std::string_view text;
  std::array<std::uint32_t, 3> flags;  // slots read, in order
  // Bounds the reads of flags. The unused entries are zero, which is also the slot of r[0], so
  // reading all three would record registers the condition does not use.
  std::size_t count;
};

// The four flags take consecutive slots in the order n, z, c, v. flag() depends on that order when
// it adds an index into "nzcv" to FLAG_N_SLOT.
constexpr std::uint32_t N = FLAG_N_SLOT;
constexpr std::uint32_t Z = FLAG_N_SLOT + 1;
constexpr std::uint32_t C = FLAG_N_SLOT + 2;
constexpr std::uint32_t V = FLAG_N_SLOT + 3;

// The texts name the locals that flag() produces, so the two spellings must change together. Each
// text is in parentheses, so that an operator before the word, as in !C_HI, applies to the whole
// condition.
constexpr std::array<Condition, 14> CONDITIONS = {{
    {"C_EQ", "(flag_z_)", {Z}, 1},
    {"C_NE", "(!flag_z_)", {Z}, 1},
    {"C_CS", "(flag_c_)", {C}, 1},
    {"C_CC", "(!flag_c_)", {C}, 1},
    {"C_MI", "(flag_n_)", {N}, 1},
    {"C_PL", "(!flag_n_)", {N}, 1},
    {"C_VS", "(flag_v_)", {V}, 1},
    {"C_VC", "(!flag_v_)", {V}, 1},
    {"C_HI", "(flag_c_ && !flag_z_)", {C, Z}, 2},
    {"C_LS", "(!flag_c_ || flag_z_)", {C, Z}, 2},
    {"C_GE", "(flag_n_ == flag_v_)", {N, V}, 2},
    {"C_LT", "(flag_n_ != flag_v_)", {N, V}, 2},
    {"C_GT", "(!flag_z_ && flag_n_ == flag_v_)", {Z, N, V}, 3},
    {"C_LE", "(flag_z_ || flag_n_ != flag_v_)", {Z, N, V}, 3},
}};

constexpr std::array<std::string_view, 6> CONDITIONAL_KEYWORDS = {"if",   "for",   "else",
                                                                  "case", "while", "switch"};

struct ControlWord {
  std::string_view word;
  AccessKind kind;
};

// Words are compared whole, so RETURN does not match the beginning of RETURN_TO and the order of
// the rows does not matter.
constexpr std::array<ControlWord, 9> CONTROL_WORDS = {{
    {"CALL", AccessKind::Sync},
    {"INTERPRET", AccessKind::Sync},
    {"SVC", AccessKind::Leave},
    {"RETURN", AccessKind::Leave},
    {"RETURN_TO", AccessKind::Leave},
    {"RETURN_TO_A", AccessKind::Leave},
    {"RETURN_TO_T", AccessKind::Leave},
    {"JUMP_TO", AccessKind::Dispatch},
    {"BLOCK", AccessKind::Block},
}};

class Scan {
 public:
  Scan(std::string_view line, SlotSet& used, BraceState& braces)
      : line_(line), used_(used), braces_(braces) {}

  // May run once for each Scan, as it moves the text and the accesses out. Accesses stand in text
  // order, not in order of execution: "ctx->r[0] = ctx->r[1];" records the write of slot 0, then
  // the read of slot 1, then a boundary.
  LineRecord run() {
    LineRecord record;
    record.label = label_of(line_);
    while (pos_ < line_.size()) step();
    record.text = std::move(out_);
    record.accesses = std::move(accesses_);
    return record;
  }

 private:
  [[nodiscard]] std::string_view rest() const { return line_.substr(pos_); }

  void add(AccessKind kind, std::uint32_t slot = 0, bool whole = false, std::string label = {}) {
    // The conditional mark is taken at this moment, so step must update the brace state before or
    // after an access with care. In "if (ctx->z) ctx->r[0] = 1;" the word if has already set
    // pending, and both accesses are marked.
    accesses_.push_back({kind, slot, whole, braces_.conditional(), std::move(label)});
    if (kind == AccessKind::Read || kind == AccessKind::Write) used_ |= slot_bit(slot);
  }

  // A matched reference of `length` characters, replaced by `local`.
  void reference(std::uint32_t slot, std::size_t length, const std::string& local) {
    switch (classify_access(line_, pos_, pos_ + length)) {
      case AccessUse::Read:
        add(AccessKind::Read, slot);
        break;
      case AccessUse::Write:
        add(AccessKind::Write, slot, true);
        break;
      case AccessUse::ReadWrite:
        add(AccessKind::Read, slot);
        // An update such as += depends on the old value, so the read is recorded first and the
        // write is not marked whole. A plain assignment is a whole write with no read.
        add(AccessKind::Write, slot, false);
        break;
    }
    out_ += local;
    pos_ += length;
  }

  void copy(std::size_t length) {
    out_ += line_.substr(pos_, length);
    pos_ += length;
  }

  void step() {
    const std::string_view here = rest();
    if (here.starts_with("/*")) {
      const auto close = line_.find("*/", pos_ + 1);
      // A comment is copied unscanned, so register names in it leave no accesses. No comment state
      // passes to the next line, so a comment has to close on the line where it opens.
      copy(close == std::string_view::npos ? line_.size() - pos_ : close + 2 - pos_);
      return;
    }
    switch (here.front()) {
      case ';':
        add(AccessKind::Boundary);
        braces_.pending = false;
        copy(1);
        return;
      case '{':
        add(AccessKind::Boundary);
        // The brace inherits pending, so a block after an if is conditional until its closing
        // brace, while a bare block adds no condition of its own.
        braces_.stack.push_back(braces_.pending);
        braces_.pending = false;
        copy(1);
        return;
      case '}':
        add(AccessKind::Boundary);
        // The guard covers a closing brace whose opening one was never scanned with this state.
        if (!braces_.stack.empty()) braces_.stack.pop_back();
        braces_.pending = false;
        copy(1);
        return;
      case '?':
        braces_.pending = true;
        copy(1);
        return;
      default:
        break;
    }
    // Only a literal index below 16 becomes a local. "ctx->r[12]" turns into "reg12_", whereas a
    // computed index does not match and its text stays as it is.
    if (const auto m = match_numbered(here, "ctx->r[", "]"); m && m->number < 16) {
      reference(m->number, m->length, fmt::format("reg{}_", m->number));
      return;
    }
    if (const auto m = match_numbered(here, "ctx->vfp[", "]"); m && m->number < 32) {
      reference(VFP_FIRST_SLOT + m->number, m->length, fmt::format("vfp{}_", m->number));
      return;
    }
    constexpr std::string_view FPSCR_TEXT = "*ctx->fpscr";
    if (here.starts_with(FPSCR_TEXT) &&
        (here.size() == FPSCR_TEXT.size() || !is_word_char(here[FPSCR_TEXT.size()]))) {
      reference(FPSCR_SLOT, FPSCR_TEXT.size(), "fpscr_");
      return;
    }
    // Keeps the word rules below from matching in the middle of a word. The character right after
    // a copied word also passes through here.
    if (pos_ > 0 && is_word_char(line_[pos_ - 1])) {
      copy(1);
      return;
    }
    std::size_t length = 0;
    while (length < here.size() && is_word_char(here[length])) ++length;
    const std::string_view word = here.substr(0, length);
    if (std::find(CONDITIONAL_KEYWORDS.begin(), CONDITIONAL_KEYWORDS.end(), word) !=
        CONDITIONAL_KEYWORDS.end()) {
      braces_.pending = true;
    }
    if (flag(here)) return;
    if (condition(word)) return;
    if (word.starts_with("vfp_") && vfp_accessor(here)) return;
    if (control(word, here)) return;
    // Punctuation has a word length of zero, so at least one character is copied. Without that
    // minimum the loop in run would never end.
    copy(std::max<std::size_t>(length, 1));
  }

  // "ctx->" and one of n, z, c, v as a whole name.
  bool flag(std::string_view here) {
    constexpr std::string_view PREFIX = "ctx->";
    if (!here.starts_with(PREFIX) || here.size() <= PREFIX.size()) return false;
    const char f = here[PREFIX.size()];
    const std::size_t end = PREFIX.size() + 1;
    // The flag must be the whole member name; a longer name that merely begins with n, z, c or v
    // is left alone.
    if (here.size() > end && is_word_char(here[end])) return false;
    static constexpr std::string_view FLAGS = "nzcv";
    const auto index = FLAGS.find(f);
    if (index == std::string_view::npos) return false;
    reference(FLAG_N_SLOT + static_cast<std::uint32_t>(index), end, fmt::format("flag_{}_", f));
    return true;
  }

  bool condition(std::string_view word) {
    if (word.size() != 4) return false;
    for (const Condition& c : CONDITIONS) {
      if (c.word != word) continue;
      for (std::size_t i = 0; i < c.count; ++i) add(AccessKind::Read, c.flags[i]);
      out_ += c.text;
      pos_ += word.size();
      return true;
    }
    return false;
  }

  bool vfp_accessor(std::string_view here) {
    if (const auto m = match_numbered(here, "vfp_s(ctx, ", ")"); m && m->number < 32) {
      add(AccessKind::Read, VFP_FIRST_SLOT + m->number);
      out_ += fmt::format("vfp_from_s(vfp{}_)", m->number);
      pos_ += m->length;
      return true;
    }
    if (const auto m = match_numbered(here, "vfp_d(ctx, ", ")"); m && m->number < 16) {
      add(AccessKind::Read, VFP_FIRST_SLOT + 2 * m->number);
      // A double covers two single slots, the low word first: number 3 reads vfp6_ and vfp7_.
      add(AccessKind::Read, VFP_FIRST_SLOT + 2 * m->number + 1);
      out_ += fmt::format("vfp_from_d(vfp{}_, vfp{}_)", 2 * m->number, 2 * m->number + 1);
      pos_ += m->length;
      return true;
    }
    // Matches up to the comma before the value and leaves the rest to the scan, so references
    // inside the value are still found. "vfp_set_s(ctx, 5, x)" becomes "vfp5_ = vfp_to_s(ctx, x)",
    // whose closing parenthesis is the original one. The fpscr read is recorded because the
    // conversion depends on the flush-to-zero bit.
    if (const auto m = match_numbered(here, "vfp_set_s(ctx, ", ", "); m && m->number < 32) {
      add(AccessKind::Read, FPSCR_SLOT);
      add(AccessKind::Write, VFP_FIRST_SLOT + m->number, true);
      out_ += fmt::format("vfp{}_ = vfp_to_s(ctx, ", m->number);
      pos_ += m->length;
      return true;
    }
    if (const auto m = match_numbered(here, "vfp_set_d(ctx, ", ", "); m && m->number < 16) {
      add(AccessKind::Read, FPSCR_SLOT);
      add(AccessKind::Write, VFP_FIRST_SLOT + 2 * m->number, true);
      add(AccessKind::Write, VFP_FIRST_SLOT + 2 * m->number + 1, true);
      out_ += fmt::format("VFP_SET_D(vfp{}_, vfp{}_, ", 2 * m->number, 2 * m->number + 1);
      pos_ += m->length;
      return true;
    }
    if (here.starts_with("vfp_vector(")) {
      // The registers a vector operation touches depend on the length and stride in fpscr, so they
      // cannot be listed from the text. A Sync access stands in for them.
      add(AccessKind::Sync);
      out_ += "VFP_VECTOR(";
      pos_ += 11;
      return true;
    }
    if (here.starts_with("vfp_compare(")) {
      add(AccessKind::Read, FPSCR_SLOT);
      // Not a whole write: a comparison replaces the condition bits at the top of fpscr and keeps
      // the others.
      add(AccessKind::Write, FPSCR_SLOT, false);
      copy(12);
      return true;
    }
    return false;
  }

  bool control(std::string_view word, std::string_view here) {
    if (word == "goto") {
      constexpr std::string_view DISPATCH = "goto dispatch;";
      if (here.starts_with(DISPATCH)) {
        add(AccessKind::Dispatch);
        // The braces keep both statements under a preceding if. They go only to the output and are
        // not scanned, so the brace state does not see them.
        out_ += "{ SYNC_OUT(); goto dispatch; }";
        pos_ += DISPATCH.size();
        return true;
      }
      constexpr std::string_view LABEL = "goto L_";
      if (here.starts_with(LABEL)) {
        std::size_t end = LABEL.size();
        while (end < here.size() && std::isxdigit(static_cast<unsigned char>(here[end])) != 0) {
          ++end;
        }
        if (end > LABEL.size()) {
          // The 5 skips "goto " so that the label keeps its L_ prefix. Only the word goto is
          // copied below; the label follows as an ordinary word.
          add(AccessKind::Goto, 0, false, std::string(here.substr(5, end - 5)));
          copy(word.size());
          return true;
        }
      }
      return false;
    }
    for (const ControlWord& c : CONTROL_WORDS) {
      if (c.word == word) {
        add(c.kind);
        copy(word.size());
        return true;
      }
    }
    return false;
  }

  std::string_view line_;
  SlotSet& used_;
  BraceState& braces_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Access> accesses_;
};

}  // namespace

bool BraceState::conditional() const {
  // A conditional brace at any depth is enough, so a bare block inside an if body still counts as
  // conditional.
  return pending || std::find(stack.begin(), stack.end(), true) != stack.end();
}

LineRecord emit_register_io(std::string_view line, SlotSet& used, BraceState& braces) {
  return Scan(line, used, braces).run();
}

std::optional<NumberMatch> match_numbered(std::string_view text, std::string_view prefix,
                                          std::string_view suffix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::size_t at = prefix.size();
  std::uint64_t value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Checked after each digit, so value stays far below the 64-bit limit however many digits
    // follow. A number over 32 bits counts as no match.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    ++at;
  }
  // Needs at least one digit and the suffix directly after the digits. The length covers prefix,
  // digits and suffix: 10 for "ctx->r[12]".
  if (at == prefix.size() || !text.substr(at).starts_with(suffix)) return std::nullopt;
  return NumberMatch{static_cast<std::uint32_t>(value), at + suffix.size()};
}

AccessUse classify_access(std::string_view line, std::size_t start, std::size_t end) {
  std::size_t after = end;
  while (after < line.size() && is_blank(line[after])) ++after;
  const std::string_view next = line.substr(after);
  // The second test keeps a comparison with == from counting as an assignment. Comparisons such as
  // <= are not among the updates either, so they end as reads.
  if (next.starts_with('=') && !next.starts_with("==")) return AccessUse::Write;
  static constexpr std::array<std::string_view, 12> UPDATES = {
      "<<=", ">>=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "++", "--"};
  for (const std::string_view update : UPDATES) {
    if (next.starts_with(update)) return AccessUse::ReadWrite;
  }
  std::size_t before = start;
  while (before > 0 && is_blank(line[before - 1])) --before;
  const std::string_view head = line.substr(0, before);
  // After a single & the reference counts as having its address taken, so code that receives the
  // pointer may read or write it. After && it is just an operand and stays a read.
  if (head.ends_with('&') && !head.ends_with("&&")) return AccessUse::ReadWrite;
  if (head.ends_with("++") || head.ends_with("--")) return AccessUse::ReadWrite;
  return AccessUse::Read;
}

}  // namespace castforge::codegen::locals
