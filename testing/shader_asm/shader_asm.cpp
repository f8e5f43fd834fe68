/*
 * Turns shader assembler text into instruction words and a table of operand descriptors, and loads
 * both into a ShaderUnit. assemble_lines() works in stages: it reads the lines and gives labels
 * their addresses, parses arithmetic into Pending records, hands out descriptor slots, then
 * encodes. The label map must be complete before flow instructions are encoded, so that they can
 * refer forward, and the slots must be settled before arithmetic is, because its words hold the
 * slot index. Parsers throw AsmError, assemble_lines() adds the line number, and assemble() turns
 * the exception into an error value.
 */
#include "testing/shader_asm/shader_asm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::testing::shader_asm {
namespace {

// Two bits per component with x at the top: 00 01 10 11 reads xyzw.
constexpr std::uint32_t IDENTITY = 0x1B;

// Parse failures travel as this exception inside the assembler and leave it as an error value.
struct AsmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being [[noreturn]], a call to this can end a function such as component() without a return
// value.
[[noreturn]] void fail(const std::string& message) {
  throw AsmError(message);
}

// Returns a view into the caller's text. The casts are needed because std::isspace is undefined
// for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Blank text gives no operands, but a gap between commas gives an empty one, which is left for the
// operand count or the operand's parser to refuse.
std::vector<std::string_view> split_operands(std::string_view s) {
  std::vector<std::string_view> out;
  if (trim(s).empty()) return out;
  std::size_t start = 0;
  // Going one past the end closes the last operand, which has no comma after it.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

std::optional<std::uint32_t> parse_number(std::string_view s) {
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
    base = 16;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text has to be digits: "12a", a sign, an empty string or a value over 32 bits gives
  // nullopt.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// limit is exclusive: 96 allows 0 to 95.
std::uint32_t number_in(std::string_view s, std::uint32_t limit, std::string_view what) {
  const auto v = parse_number(s);
  if (!v || *v >= limit) fail(fmt::format("bad {} {}", what, s));
  return *v;
}

std::uint32_t component(char c) {
  switch (c) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    case 'w':
      return 3;
    default:
      fail(fmt::format("bad component {}", c));
  }
}

// ".x" broadcasts; a short swizzle repeats its last letter.
std::uint32_t parse_swizzle(std::string_view s) {
  if (s.empty() || s.size() > 4) fail(fmt::format("bad swizzle {}", s));
  std::uint32_t pattern = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // Clamping k repeats the last letter: "xy" is read as xyyy and packs to 00 01 01 01, or 0x15.
    const char c = s[std::min(k, s.size() - 1)];
    pattern |= component(c) << (6 - 2 * k);
  }
  return pattern;
}

std::uint32_t parse_mask(std::string_view s) {
  std::uint32_t mask = 0;
  for (char c : s) {
    // x is 8 and w is 1, so "xz" gives 0xA. Letters may come in any order but not twice.
    const std::uint32_t bit = 8U >> component(c);
    if ((mask & bit) != 0) fail(fmt::format("bad mask {}", s));
    mask |= bit;
  }
  if (s.empty()) fail("empty mask");
  return mask;
}

// Registers share one numbering: inputs from 0, temporaries from 0x10, uniforms from 0x20 to 0x7F.
// A default Source also stands in for an operand the instruction does not have.
struct Source {
  std::uint32_t reg = 0;
  std::uint32_t pattern = IDENTITY;
  bool negate = false;
  // 0 for none, 1 for a0.x, 2 for a0.y, 3 for aL.
  std::uint32_t index = 0;

  // True when the number needs a seven-bit field; lower ones fit in five bits.
  [[nodiscard]] bool wide() const { return reg >= 0x20; }
};

// Peels the text from the outside: minus sign, swizzle, address register, then letter and number.
// "-c5[a0.x].xy" gives negate, pattern 0x15, index 1 and register 0x25.
Source parse_source(std::string_view s) {
  Source src;
  if (s.starts_with('-')) {
    src.negate = true;
    s = trim(s.substr(1));
  }
  std::string_view swz;
  // The swizzle follows the last dot, unless that dot is the address register's ("[a0.x]").
  const auto dot = s.rfind('.');
  // With '[' but no ']' the second find returns npos, which is not below dot, so the text stays
  // whole and the bracket check below reports it.
  if (dot != std::string_view::npos &&
      (s.find('[') == std::string_view::npos || s.find(']') < dot)) {
    swz = s.substr(dot + 1);
    s = s.substr(0, dot);
  }
  if (const auto open = s.find('['); open != std::string_view::npos) {
    if (!s.ends_with(']')) fail(fmt::format("bad address register in {}", s));
    const std::string_view a = s.substr(open + 1, s.size() - open - 2);
    if (a == "a0.x" || a == "a0") {
      src.index = 1;
    } else if (a == "a0.y" || a == "a1") {
      src.index = 2;
    } else if (a == "aL" || a == "al") {
      src.index = 3;
    } else {
      fail(fmt::format("bad address register {}", a));
    }
    s = s.substr(0, open);
  }
  if (s.size() < 2) fail(fmt::format("bad register {}", s));
  const std::string_view num = s.substr(1);
  switch (s[0]) {
    case 'v':
      src.reg = number_in(num, 16, "input register");
      break;
    case 'r':
      src.reg = 0x10 + number_in(num, 16, "temporary");
      break;
    case 'c':
      src.reg = 0x20 + number_in(num, 96, "uniform");
      break;
    default:
      fail(fmt::format("unknown register {}", s));
  }
  // An instruction word has one index field, tied to its seven-bit operand, so an index on another
  // register could not be encoded.
  if (src.index != 0 && !src.wide()) fail(fmt::format("only uniforms take an address register"));
  if (!swz.empty()) src.pattern = parse_swizzle(swz);
  return src;
}

struct Destination {
  std::uint32_t reg = 0;
  std::uint32_t mask = 0xF;
};

// Outputs are 0 to 15 and temporaries 0x10 to 0x1F. With no dot all four components are written; a
// dot with no letters fails in parse_mask().
Destination parse_destination(std::string_view s) {
  Destination d;
  if (const auto dot = s.find('.'); dot != std::string_view::npos) {
    d.mask = parse_mask(s.substr(dot + 1));
    s = s.substr(0, dot);
  }
  if (s.size() < 2) fail(fmt::format("bad destination {}", s));
  const std::string_view num = s.substr(1);
  if (s[0] == 'o') {
    d.reg = number_in(num, 16, "output register");
  } else if (s[0] == 'r') {
    d.reg = 0x10 + number_in(num, 16, "temporary");
  } else {
    fail(fmt::format("bad destination {}", s));
  }
  return d;
}

// The mask takes bits 0 to 3, then each source has nine bits, negate below pattern, starting at
// bits 4, 13 and 22. Missing sources get the neutral default, so "mov o0, v0" and "add o0, v1, r2"
// both give 0x0D86C36F and can share a slot.
std::uint32_t descriptor_word(std::uint32_t mask, const std::vector<Source>& sources) {
  std::uint32_t w = mask;
  for (std::size_t k = 0; k < 3; ++k) {
    const Source s = k < sources.size() ? sources[k] : Source{};
    w |= (s.negate ? 1U : 0U) << (4 + 9 * k);
    w |= s.pattern << (5 + 9 * k);
  }
  return w;
}

// (condition op, x reference, y reference) from "x", "!y", "x&&!y", "x||y".
std::uint32_t parse_condition(std::string_view s) {
  const auto one = [](std::string_view t, char want) -> std::uint32_t {
    t = trim(t);
    bool invert = false;
    if (t.starts_with('!')) {
      invert = true;
      t = trim(t.substr(1));
    }
    if (t.size() != 1 || t[0] != want) fail(fmt::format("bad condition {}", t));
    // The reference is the value wanted of the flag, so '!' asks for 0.
    return invert ? 0 : 1;
  };
  std::uint32_t op = 0;
  std::uint32_t rx = 0;
  std::uint32_t ry = 0;
  // The operator is 0 for or, 1 for and, 2 for x alone and 3 for y alone. Text with neither flag
  // ends up in the last branch, where one() refuses it.
  if (const auto p = s.find("&&"); p != std::string_view::npos) {
    op = 1;
    rx = one(s.substr(0, p), 'x');
    ry = one(s.substr(p + 2), 'y');
  } else if (const auto q = s.find("||"); q != std::string_view::npos) {
    op = 0;
    rx = one(s.substr(0, q), 'x');
    ry = one(s.substr(q + 2), 'y');
  } else if (s.find('x') != std::string_view::npos) {
    op = 2;
    rx = one(s, 'x');
  } else {
    op = 3;
    ry = one(s, 'y');
  }
  // "x&&!y" has operator 1, x reference 1 and y reference 0, which gives 0x02400000.
  return op << 22 | rx << 25 | ry << 24;
}

std::uint32_t parse_compare_mode(std::string_view s) {
  static constexpr std::string_view NAMES[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (s == NAMES[i]) return i;
  }
  // Plain numbers are accepted too, which is how modes 6 and 7 are reached.
  return number_in(s, 8, "compare mode");
}

struct Line {
  std::size_t number = 0;
  std::string mnemonic;
  std::vector<std::string> operands;
  std::uint32_t address = 0;
};

// Resolves operands against the finished label map. Labels are tried before numbers in both
// methods.
struct Encoder {
  const std::map<std::string, std::uint32_t, std::less<>>& labels;

  std::uint32_t address(std::string_view s) const {
    if (auto it = labels.find(s); it != labels.end()) return it->second;
    return number_in(s, 4096, "address");
  }
  std::uint32_t count(std::string_view s, std::uint32_t dest) const {
    if (auto it = labels.find(s); it != labels.end()) {
      // The unsigned subtraction would wrap here. With the target at 10 and the end label at 14
      // the count is 4.
      if (it->second < dest) fail(fmt::format("label {} lies before the target", s));
      return it->second - dest;
    }
    return number_in(s, 256, "count");
  }
};

// Chooses the word layout, which differs in the source that gets the seven-bit field: the first
// for Arithmetic, the second for Inverted and Mad, the third for MadI. Other covers flow
// instructions and raw words.
enum class Kind { Arithmetic, Inverted, Mad, MadI, Other };

struct Opcodes {
  std::string_view name;
  std::uint32_t raw;
  std::size_t sources;
};

// mova, cmp and the multiply-adds are not listed because parse_arithmetic() handles them by name.
constexpr Opcodes ARITHMETIC[] = {
    {"add", 0x00, 2}, {"dp3", 0x01, 2}, {"dp4", 0x02, 2},  {"dph", 0x03, 2}, {"dst", 0x04, 2},
    {"ex2", 0x05, 1}, {"lg2", 0x06, 1}, {"litp", 0x07, 1}, {"mul", 0x08, 2}, {"sge", 0x09, 2},
    {"slt", 0x0A, 2}, {"flr", 0x0B, 1}, {"max", 0x0C, 2},  {"min", 0x0D, 2}, {"rcp", 0x0E, 1},
    {"rsq", 0x0F, 1}, {"mov", 0x13, 1},
};
constexpr Opcodes INVERTED[] = {
    {"dphi", 0x18, 2}, {"dsti", 0x19, 2}, {"sgei", 0x1A, 2}, {"slti", 0x1B, 2}};

const Opcodes* find(std::span<const Opcodes> table, std::string_view name) {
  for (const auto& o : table) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// One parsed instruction before the descriptor table is laid out.
struct Pending {
  // Points into the vector of lines, which must not grow while Pending records exist.
  const Line* line = nullptr;
  Kind kind = Kind::Other;
  std::uint32_t raw = 0;
  std::uint32_t destination = 0;
  std::vector<Source> sources;
  std::uint32_t descriptor = 0;  // descriptor word wanted
  std::uint32_t fixed = 0;       // whole word for Other
  std::uint32_t cmp_modes = 0;
};

// Settles the layout, the registers and the descriptor word wanted, but not its slot. A uniform in
// a place the layout has no room for is found later, in encode().
Pending parse_arithmetic(const Line& line) {
  Pending p;
  p.line = &line;
  const auto& ops = line.operands;
  const auto need = [&](std::size_t n) {
    if (ops.size() != n) fail(fmt::format("{} takes {} operands", line.mnemonic, n));
  };
  if (line.mnemonic == "mova") {
    need(2);
    if (!ops[0].starts_with("a0")) fail("mova writes a0");
    p.kind = Kind::Arithmetic;
    p.raw = 0x12;
    // substr(3) skips "a0."; a bare a0 means both x and y, 0xC.
    const std::uint32_t mask = ops[0].size() > 3 ? parse_mask(ops[0].substr(3)) : 0xC;
    if ((mask & 0x3) != 0) fail("mova writes only a0.x and a0.y");
    p.sources = {parse_source(ops[1])};
    p.descriptor = descriptor_word(mask, p.sources);
    return p;
  }
  if (line.mnemonic == "cmp") {
    need(4);
    p.kind = Kind::Arithmetic;
    p.sources = {parse_source(ops[0]), parse_source(ops[1])};
    const std::uint32_t xm = parse_compare_mode(ops[2]);
    const std::uint32_t ym = parse_compare_mode(ops[3]);
    p.raw = 0x2E;
    // Three bits each, and the x mode reaches bit 26, the lowest opcode bit: modes 4 to 7 turn
    // 0x2E into 0x2F. The modes lie where other instructions keep the destination, which stays 0
    // here.
    p.cmp_modes = xm << 24 | ym << 21;
    p.descriptor = descriptor_word(0xF, p.sources);
    return p;
  }
  if (line.mnemonic == "mad" || line.mnemonic == "madi") {
    need(4);
    const Destination d = parse_destination(ops[0]);
    p.sources = {parse_source(ops[1]), parse_source(ops[2]), parse_source(ops[3])};
    p.destination = d.reg;
    // A uniform in third place needs the MadI layout even when the text says mad.
    p.kind = (line.mnemonic == "madi" || p.sources[2].wide()) ? Kind::MadI : Kind::Mad;
    p.descriptor = descriptor_word(d.mask, p.sources);
    return p;
  }
  const Opcodes* o = find(ARITHMETIC, line.mnemonic);
  const Opcodes* inv = find(INVERTED, line.mnemonic);
  if (o == nullptr && inv == nullptr) fail(fmt::format("unknown opcode {}", line.mnemonic));
  const Opcodes& def = o != nullptr ? *o : *inv;
  need(1 + def.sources);
  const Destination d = parse_destination(ops[0]);
  p.destination = d.reg;
  for (std::size_t k = 0; k < def.sources; ++k) p.sources.push_back(parse_source(ops[1 + k]));
  p.raw = def.raw;
  p.kind = inv != nullptr ? Kind::Inverted : Kind::Arithmetic;
  // A uniform second source needs the inverted encoding, where there is one.
  if (o != nullptr && def.sources == 2 && p.sources[1].wide()) {
    static constexpr std::pair<std::uint32_t, std::uint32_t> INVERTIBLE[] = {
        {0x03, 0x18}, {0x04, 0x19}, {0x09, 0x1A}, {0x0A, 0x1B}};
    // "sge o0, v0, c1" changes from 0x09 to 0x1A here. An opcode without a partner, such as add,
    // keeps its layout, and encode() then refuses the uniform.
    for (const auto& [plain, inverted] : INVERTIBLE) {
      if (plain == def.raw) {
        p.raw = inverted;
        p.kind = Kind::Inverted;
      }
    }
  }
  p.descriptor = descriptor_word(d.mask, p.sources);
  return p;
}

// Reports the '!' through inverted and leaves the decision to the caller: callu and ifu refuse it,
// jmpu encodes it.
std::uint32_t parse_bool(std::string_view s, bool& inverted) {
  inverted = s.starts_with('!');
  if (inverted) s = trim(s.substr(1));
  if (!s.starts_with('b')) fail(fmt::format("bad boolean {}", s));
  return number_in(s.substr(1), 16, "boolean");
}

// In the short returns the comma operator runs need() before any operand is indexed, so a missing
// operand gives a message instead of a read past the vector.
std::uint32_t encode_flow(const Line& line, const Encoder& enc) {
  const auto& ops = line.operands;
  const std::string& m = line.mnemonic;
  const auto need = [&](std::size_t n) {
    if (ops.size() != n) fail(fmt::format("{} takes {} operands", m, n));
  };
  // The target address starts at bit 10 and the count lies below it. The count comes from the
  // operand after the target and is measured from the target.
  const auto target = [&](std::size_t at, bool with_count) {
    const std::uint32_t dest = enc.address(ops[at]);
    const std::uint32_t count = with_count ? enc.count(ops[at + 1], dest) : 0;
    return dest << 10 | count;
  };
  bool inverted = false;
  if (m == "break") return need(0), 0x20U << 26;
  if (m == "nop") return need(0), 0x21U << 26;
  if (m == "end") return need(0), 0x22U << 26;
  if (m == "emit") return need(0), 0x2AU << 26;
  if (m == "breakc") return need(1), 0x23U << 26 | parse_condition(ops[0]);
  if (m == "call") return need(2), 0x24U << 26 | target(0, true);
  if (m == "callc") return need(3), 0x25U << 26 | parse_condition(ops[0]) | target(1, true);
  if (m == "callu") {
    need(3);
    const std::uint32_t b = parse_bool(ops[0], inverted);
    if (inverted) fail("callu takes no inversion");
    return 0x26U << 26 | b << 22 | target(1, true);
  }
  if (m == "ifu") {
    need(3);
    const std::uint32_t b = parse_bool(ops[0], inverted);
    if (inverted) fail("ifu takes no inversion");
    return 0x27U << 26 | b << 22 | target(1, true);
  }
  if (m == "ifc") return need(3), 0x28U << 26 | parse_condition(ops[0]) | target(1, true);
  if (m == "loop") {
    need(2);
    if (!ops[0].starts_with('i')) fail(fmt::format("bad integer uniform {}", ops[0]));
    return 0x29U << 26 | number_in(ops[0].substr(1), 4, "integer uniform") << 22 | target(1, false);
  }
  if (m == "setemit") {
    if (ops.empty() || ops.size() > 2) fail("setemit takes a slot and an optional prim");
    const std::uint32_t slot = number_in(ops[0], 4, "vertex slot");
    std::uint32_t prim = 0;
    if (ops.size() == 2) {
      if (ops[1] != "prim") fail(fmt::format("bad setemit flag {}", ops[1]));
      prim = 1;
    }
    return 0x2BU << 26 | slot << 24 | prim << 23;
  }
  if (m == "jmpc") return need(2), 0x2CU << 26 | parse_condition(ops[0]) | target(1, false);
  if (m == "jmpu") {
    need(2);
    const std::uint32_t b = parse_bool(ops[0], inverted);
    // A jump has no count, so bit 0 is free to carry the inversion.
    return 0x2DU << 26 | b << 22 | target(1, false) | (inverted ? 1U : 0U);
  }
  if (m == ".word") return need(1), number_in(ops[0], 0xFFFFFFFF, "word");
  fail(fmt::format("unknown opcode {}", m));
}

// Has to agree with parse_arithmetic(): a mnemonic missing here goes to encode_flow() and fails as
// unknown.
bool is_arithmetic(std::string_view m) {
  return m == "mova" || m == "cmp" || m == "mad" || m == "madi" || find(ARITHMETIC, m) != nullptr ||
         find(INVERTED, m) != nullptr;
}

// A uniform's number is 0x20 or more and would spill out of a five-bit field into its neighbour.
void check_narrow(const Source& s, std::string_view what) {
  if (s.wide()) fail(fmt::format("{} must be an input or a temporary", what));
}

// descriptor_index has seven bits in the Arithmetic and Inverted layouts but only five in the
// multiply-adds, which is why assemble_lines() limits their slots to 128 and 32.
std::uint32_t encode(const Pending& p, std::uint32_t descriptor_index) {
  const auto& s = p.sources;
  const auto src = [&](std::size_t k) { return k < s.size() ? s[k] : Source{}; };
  switch (p.kind) {
    case Kind::Arithmetic: {
      // One-source instructions pass because src() supplies register 0 for the missing operand.
      check_narrow(src(1), "source 2");
      // "add o1, c2, r3" with slot 0 is 1 << 21 | 0x22 << 12 | 0x13 << 7, or 0x222980.
      return p.raw << 26 | p.cmp_modes | p.destination << 21 | src(0).index << 19 |
             src(0).reg << 12 | src(1).reg << 7 | descriptor_index;
    }
    case Kind::Inverted:
      check_narrow(src(0), "source 1");
      // The two sources swap widths: five bits from 14 for the first, seven from 7 for the second.
      return p.raw << 26 | p.destination << 21 | src(1).index << 19 | src(0).reg << 14 |
             src(1).reg << 7 | descriptor_index;
    case Kind::Mad:
      check_narrow(s[0], "source 1");
      check_narrow(s[2], "source 3");
      // The opcode shrinks to three bits to make room for a third source.
      return 7U << 29 | p.destination << 24 | s[1].index << 22 | s[0].reg << 17 | s[1].reg << 10 |
             s[2].reg << 5 | descriptor_index;
    case Kind::MadI:
      check_narrow(s[0], "source 1");
      check_narrow(s[1], "source 2");
      return 6U << 29 | p.destination << 24 | s[2].index << 22 | s[0].reg << 17 | s[1].reg << 12 |
             s[2].reg << 5 | descriptor_index;
    case Kind::Other:
      break;
  }
  return p.fixed;
}

Assembled assemble_lines(std::string_view source) {
  Assembled out;
  std::vector<Line> lines;
  std::size_t number = 0;
  std::uint32_t address = 0;
  while (!source.empty()) {
    // Blank and comment lines count here but take no address.
    ++number;
    const auto nl = source.find('\n');
    std::string_view text = source.substr(0, nl);
    source = nl == std::string_view::npos ? std::string_view{} : source.substr(nl + 1);
    try {
      // Comments are cut before labels are sought, so a colon inside one defines nothing.
      if (const auto c = text.find(';'); c != std::string_view::npos) text = text.substr(0, c);
      if (const auto c = text.find("//"); c != std::string_view::npos) text = text.substr(0, c);
      text = trim(text);
      // A line may carry several labels; each gets the address of the next instruction, on this
      // line or a later one.
      while (true) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) break;
        const std::string_view label = trim(text.substr(0, colon));
        if (label.empty() || label.find_first_of(" \t,") != std::string_view::npos) {
          fail(fmt::format("bad label {}", label));
        }
        if (!out.labels.emplace(std::string(label), address).second) {
          fail(fmt::format("label {} defined twice", label));
        }
        text = trim(text.substr(colon + 1));
      }
      if (text.empty()) continue;
      const auto space = text.find_first_of(" \t");
      Line line;
      line.number = number;
      line.mnemonic = std::string(text.substr(0, space));
      std::ranges::transform(line.mnemonic, line.mnemonic.begin(),
                             [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (space != std::string_view::npos) {
        for (auto op : split_operands(text.substr(space))) line.operands.emplace_back(op);
      }
      line.address = address++;
      // Tested after the increment, so a program of exactly 4096 words passes.
      if (address > 4096) fail("the program passes 4096 words");
      lines.push_back(std::move(line));
    } catch (const AsmError& e) {
      throw AsmError(fmt::format("line {}: {}", number, e.what()));
    }
  }

  std::vector<Pending> pending;
  for (const Line& line : lines) {
    try {
      if (is_arithmetic(line.mnemonic)) {
        pending.push_back(parse_arithmetic(line));
      } else {
        Pending p;
        p.line = &line;
        pending.push_back(p);
      }
    } catch (const AsmError& e) {
      throw AsmError(fmt::format("line {}: {}", line.number, e.what()));
    }
  }
  // Multiply-adds index only the first 32 descriptors: lay theirs out first.
  const auto index_of = [&](std::uint32_t word, std::size_t limit) -> std::optional<std::size_t> {
    // Slots at or above limit are left out of the search, as the instruction could not address
    // them.
    const auto end = out.descriptors.begin() +
                     static_cast<std::ptrdiff_t>(std::min(limit, out.descriptors.size()));
    if (auto it = std::find(out.descriptors.begin(), end, word); it != end) {
      return static_cast<std::size_t>(it - out.descriptors.begin());
    }
    return std::nullopt;
  };
  std::vector<std::uint32_t> chosen(pending.size(), 0);
  // Pass 0 handles multiply-adds and pass 1 the rest, which may reuse the slots already filled.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      if (p.kind == Kind::Other) continue;
      const bool mad = p.kind == Kind::Mad || p.kind == Kind::MadI;
      if (mad != (pass == 0)) continue;
      const std::size_t limit = mad ? 32 : 128;
      auto at = index_of(p.descriptor, limit);
      if (!at) {
        // Only distinct words use up slots: 33 multiply-adds fit if they want 32 different
        // descriptors or fewer.
        if (out.descriptors.size() >= limit) {
          throw AsmError(
              fmt::format("line {}: more than {} operand descriptors", p.line->number, limit));
        }
        at = out.descriptors.size();
        out.descriptors.push_back(p.descriptor);
      }
      chosen[i] = static_cast<std::uint32_t>(*at);
    }
  }
  const Encoder enc{out.labels};
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    try {
      out.program.push_back(p.kind == Kind::Other ? encode_flow(*p.line, enc)
                                                  : encode(p, chosen[i]));
    } catch (const AsmError& e) {
      throw AsmError(fmt::format("line {}: {}", p.line->number, e.what()));
    }
  }
  return out;
}

}  // namespace

// Other exceptions, such as a failed allocation, are not caught. The message is copied because it
// belongs to the exception.
base::Result<Assembled, std::string> assemble(std::string_view source) {
  try {
    return assemble_lines(source);
  } catch (const AsmError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// For tests whose source must assemble; the dereference relies on base::fatal() not returning.
Assembled assemble_or_die(std::string_view source) {
  auto result = assemble(source);
  if (!result) base::fatal(result.error());
  return std::move(*result);
}

// Registers 27 and 37 set the starting positions and 28 and 38 then take one word per write, so
// the unit has to advance by itself. Words past the end of the new program or table are not
// written. entry is a word address, such as one from assembled.labels.
void load(gpu::shader::ShaderUnit& unit, const Assembled& assembled, std::uint32_t entry) {
  unit.write_register(27, 0);
  for (std::uint32_t word : assembled.program) unit.write_register(28, word);
  unit.write_register(37, 0);
  for (std::uint32_t word : assembled.descriptors) unit.write_register(38, word);
  unit.write_register(10, entry);
}

std::string repeated_lines(std::string_view line, std::size_t times) {
  std::string out;
  // Room for each copy and its newline, so the loop does not reallocate.
  out.reserve((line.size() + 1) * times);
  for (std::size_t n = 0; n < times; ++n) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace velmor::testing::shader_asm
