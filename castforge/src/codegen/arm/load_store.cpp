// Loads and stores of core registers: single words and bytes, halfwords, signed and doubleword
// forms, swaps, the exclusive forms and the multiple transfers. Every access goes through the
// header's memory helpers at run time; no value is read from the image here.
#include <fmt/format.h>

#include <array>
#include <bit>
#include <vector>

#include "castforge/src/codegen/arm/arm_translate.hpp"
#include "castforge/src/codegen/function_emit.hpp"

namespace castforge::codegen {

namespace {

// Fields shared by the translators below. The swap and exclusive forms reuse the layout with other
// meanings: there bit 23 tells the two groups apart, and bit 21 is part of the size.
struct TransferFields {
  bool pre;    // P: index before the access
  bool up;     // U: add the offset
  bool write;  // W
  bool load;   // L
  std::uint32_t rn;
  std::uint32_t rt;

  explicit TransferFields(std::uint32_t insn)
      : pre(insn_bits(insn, 24, 24) != 0),
        up(insn_bits(insn, 23, 23) != 0),
        write(insn_bits(insn, 21, 21) != 0),
        load(insn_bits(insn, 20, 20) != 0),
        rn(insn_bits(insn, 19, 16)),
        rt(insn_bits(insn, 15, 12)) {}

  // The one single-register mode without write-back. Post-indexing updates the base whatever W
  // says, so those translators test this and not `write`.
  [[nodiscard]] bool offset_mode() const { return pre && !write; }
  // The address of a single-register access.
  [[nodiscard]] const char* access() const { return pre ? "oa" : "base"; }
};

// Rm shifted by a constant, inline, for a register offset.
std::string shifted_offset(const FunctionEmitContext& ctx, std::uint32_t address,
                           std::uint32_t insn) {
  const std::string rm = arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  const std::uint32_t n = insn_bits(insn, 11, 7);
  // The amount 0 cases follow the same encoding rules as in data processing, but no carry is
  // needed here. Each text must bind as one operand, since it is pasted behind "base +" or "base
  // -".
  switch (insn_bits(insn, 6, 5)) {
    case 0:
      return fmt::format("({} << {})", rm, n);
    case 1:
      return n == 0 ? std::string("0") : fmt::format("({} >> {})", rm, n);
    case 2:
      return n == 0 ? fmt::format("(uint32_t)((int32_t){} >> 31)", rm)
                    : fmt::format("(uint32_t)((int32_t){} >> {})", rm, n);
    default:
      return n == 0 ? fmt::format("(((uint32_t)ctx->c << 31) | ({} >> 1))", rm)
                    : fmt::format("ror32({}, {})", rm, n);
  }
}

// Opens a brace that the caller has to close after its last use of base and oa. An offset of 4
// with U clear gives oa = base - 0x4u.
void emit_base_line(std::string& out, const FunctionEmitContext& ctx, std::uint32_t address,
                    const TransferFields& f, const std::string& offset) {
  out += fmt::format("    {{ uint32_t base = {}, oa = base {} {};\n",
                     arm_register_text(ctx, f.rn, address), f.up ? "+" : "-", offset);
}

}  // namespace

// Returns false just for a load into r15, whose emitted code jumps away.
bool translate_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                          std::uint32_t insn) {
  const TransferFields f(insn);
  // Write-back to r15 would be a branch, which the plain register assignment used below cannot
  // express.
  if (f.rn == 15 && !f.offset_mode()) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  const bool byte = insn_bits(insn, 22, 22) != 0;
  // The sense is the reverse of data processing: here a clear bit 25 means an immediate.
  const bool immediate = insn_bits(insn, 25, 25) == 0;
  emit_base_line(out, ctx, address, f,
                 immediate ? fmt::format("0x{:X}u", insn_bits(insn, 11, 0))
                           : shifted_offset(ctx, address, insn));
  if (f.load) {
    out += fmt::format("    uint32_t v = {}(ctx, {});\n", byte ? "mem_read8" : "mem_read32",
                       f.access());
    // The base is written before Rt and before any jump, as nothing after the jump would run. When
    // both are the same register the write-back is dropped and the loaded value stays.
    if (!f.offset_mode() && f.rn != f.rt) out += fmt::format("    ctx->r[{}] = oa;\n", f.rn);
    if (f.rt != 15) {
      out += fmt::format("    ctx->r[{}] = v; }}\n", f.rt);
      return true;
    }
    // LDR pc, [sp], #4 pops one word into r15, the usual function return, so it gets the return
    // macro; other loads into r15 are plain jumps.
    const bool pop = immediate && !f.pre && f.up && f.rn == 13 && insn_bits(insn, 11, 0) == 4;
    out += fmt::format("    {}(v); }}\n", pop ? "RETURN_TO_A" : "JUMP_TO");
    return false;
  }
  // A stored r15 reads 12 bytes ahead of the instruction, not 8.
  const std::string value = arm_register_text(ctx, f.rt, address, 12);
  out += byte ? fmt::format("    mem_write8(ctx, {}, (uint8_t){});\n", f.access(), value)
              : fmt::format("    mem_write32(ctx, {}, {});\n", f.access(), value);
  // Written after the store, so that with Rt equal to Rn the old base goes to memory.
  if (!f.offset_mode()) out += fmt::format("    ctx->r[{}] = oa;\n", f.rn);
  out += "    }\n";
  return true;
}

// Bits 6-5 must be 1 to 3 here: the switch below has no case for 0 and would take its default. No
// path returns false, because loads into r15 are left to the interpreter.
bool translate_extra_load_store(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                                std::uint32_t insn) {
  const TransferFields f(insn);
  const std::uint32_t sh = insn_bits(insn, 6, 5);
  const bool pc_base = f.rn == 15 && !f.offset_mode();
  // For sh 2 and 3 a clear L bit means a doubleword, which needs an even Rt. Rt 14 is ruled out as
  // well, since its partner would be r15.
  const bool interpreted =
      sh == 1 ? pc_base || (f.load && f.rt == 15)
              : pc_base || (!f.load && (f.rt % 2 == 1 || f.rt == 14)) || (f.load && f.rt == 15);
  if (interpreted) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  // The immediate is split into two nibbles: 0xA in bits 11-8 and 4 in bits 3-0 give 0xA4. A
  // register offset has no shift in these forms.
  const std::string offset =
      insn_bits(insn, 22, 22) != 0
          ? fmt::format("0x{:X}u", insn_bits(insn, 11, 8) * 16 + insn_bits(insn, 3, 0))
          : arm_register_text(ctx, insn_bits(insn, 3, 0), address);
  emit_base_line(out, ctx, address, f, offset);
  // Loads place this between the read and the register assignment, so a loaded value wins over the
  // base. Stores place it last, so the old base is what gets stored.
  const std::string back = f.offset_mode() ? "" : fmt::format(" ctx->r[{}] = oa;", f.rn);
  const char* a = f.access();
  // The L bit cannot be read as the direction here: LDRD and STRD both have it clear and differ in
  // sh.
  switch (sh << 1 | (f.load ? 1 : 0)) {
    case 0b010:  // STRH
      out += fmt::format("    mem_write16(ctx, {}, (uint16_t){});{} }}\n", a,
                         arm_register_text(ctx, f.rt, address), back);
      break;
    case 0b011:  // LDRH
      out += fmt::format("    uint32_t v = mem_read16(ctx, {});{} ctx->r[{}] = v; }}\n", a, back,
                         f.rt);
      break;
    case 0b100:  // LDRD
      // Both words are read before a register changes, so the base may be one of the pair.
      out += fmt::format(
          "    uint32_t lo = mem_read32(ctx, {0}), hi = mem_read32(ctx, {0} + 4);{1} "
          "ctx->r[{2}] = lo; ctx->r[{3}] = hi; }}\n",
          a, back, f.rt, f.rt + 1);
      break;
    case 0b101:  // LDRSB
      // The casts widen by sign, so the byte 0x80 becomes 0xFFFFFF80.
      out += fmt::format(
          "    uint32_t v = (uint32_t)(int32_t)(int8_t)mem_read8(ctx, {});{} ctx->r[{}] = v; }}\n",
          a, back, f.rt);
      break;
    case 0b110:  // STRD
      out += fmt::format(
          "    mem_write32(ctx, {0}, ctx->r[{1}]); mem_write32(ctx, {0} + 4, ctx->r[{2}]);{3} "
          "}}\n",
          a, f.rt, f.rt + 1, back);
      break;
    default:  // LDRSH
      out += fmt::format(
          "    uint32_t v = (uint32_t)(int32_t)(int16_t)mem_read16(ctx, {});{} ctx->r[{}] = v; "
          "}}\n",
          a, back, f.rt);
      break;
  }
  return true;
}

bool translate_swap_exclusive(std::string& out, FunctionEmitContext& ctx, std::uint32_t address,
                              std::uint32_t insn) {
  const TransferFields f(insn);
  const std::string rn = arm_register_text(ctx, f.rn, address);
  if (!f.up) {  // SWP, SWPB
    if (f.rt == 15) {
      emit_interpret(out, ctx, address, insn);
      return true;
    }
    const bool byte = insn_bits(insn, 22, 22) != 0;
    // The source is captured first and Rt assigned last, so Rt may be the same register as the
    // source or the address.
    out += fmt::format(
        "    {{ uint32_t address = {}, source = {}, old = {}(ctx, address); {}(ctx, address, "
        "{}source); ctx->r[{}] = old; }}\n",
        rn, arm_register_text(ctx, insn_bits(insn, 3, 0), address),
        byte ? "mem_read8" : "mem_read32", byte ? "mem_write8" : "mem_write32",
        byte ? "(uint8_t)" : "", f.rt);
    return true;
  }
  // Names of the memory helpers for one access size, with the cast that narrows a stored register;
  // a word needs none.
  struct Size {
    const char* read;
    const char* write;
    const char* cast;
  };
  // By bits 22-21: word, doubleword, byte, halfword.
  static constexpr std::array<Size, 4> SIZES = {{{"mem_read32", "mem_write32", ""},
                                                 {"mem_read32", "mem_write32", ""},
                                                 {"mem_read8", "mem_write8", "(uint8_t)"},
                                                 {"mem_read16", "mem_write16", "(uint16_t)"}}};
  const std::uint32_t size = insn_bits(insn, 22, 21);
  const bool doubleword = size == 1;
  // A load names its data register in bits 15-12. A store has its status result there and takes
  // the data from bits 3-0.
  const std::uint32_t rt = f.load ? f.rt : insn_bits(insn, 3, 0);
  // A doubleword also uses rt + 1, so 13 is the highest first register that stays clear of r15.
  if (f.rt == 15 || (doubleword && rt > 13)) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  const Size& s = SIZES[size];
  // The load arms the monitor, a flag and one address in ctx that the store form checks. The
  // address sits in a local, so overwriting the base with the first word does not move the second
  // access.
  if (f.load) {
    const std::string access =
        doubleword ? fmt::format(
                         "ctx->r[{}] = mem_read32(ctx, address); ctx->r[{}] = mem_read32(ctx, "
                         "address + 4);",
                         rt, rt + 1)
                   : fmt::format("ctx->r[{}] = {}(ctx, address);", rt, s.read);
    out += fmt::format(
        "    {{ uint32_t address = {}; ctx->exclusive = 1; ctx->exclusive_address = address; {} "
        "}}\n",
        rn, access);
    return true;
  }
  // The data is written just when the monitor is armed for the same address; the status register
  // then gets 0, otherwise 1. Success disarms the monitor too, so a second store needs a new
  // exclusive load.
  const std::string access =
      doubleword ? fmt::format(
                       "mem_write32(ctx, address, ctx->r[{}]); mem_write32(ctx, address + 4, "
                       "ctx->r[{}]);",
                       rt, rt + 1)
                 : fmt::format("{}(ctx, address, {}ctx->r[{}]);", s.write, s.cast, rt);
  // A failing store clears the monitor as well, as the interpreter does.
  out += fmt::format(
      "    {{ uint32_t address = {}; if (ctx->exclusive && ctx->exclusive_address == address) {{ "
      "{} ctx->exclusive = 0; ctx->r[{}] = 0; }} else {{ ctx->exclusive = 0; ctx->r[{}] = 1; }} "
      "}}\n",
      rn, access, f.rt, f.rt);
  return true;
}

// Sorts the transfer into a lowest address p, a final base fin and a list of texts in ascending
// register order. Returns false when r15 is loaded.
bool translate_load_store_multiple(std::string& out, FunctionEmitContext& ctx,
                                   std::uint32_t address, std::uint32_t insn) {
  const TransferFields f(insn);
  const std::uint32_t list = insn_bits(insn, 15, 0);
  if (insn_bits(insn, 22, 22) != 0 || list == 0 || f.rn == 15) {
    emit_interpret(out, ctx, address, insn);
    return true;
  }
  const std::uint32_t n = 4 * static_cast<std::uint32_t>(std::popcount(list));
  std::string start;
  std::string final_text;
  // The lowest register goes to the lowest address in both directions, so descending modes start
  // below the base. With three registers and base 0x1000, p is 0x1000 or 0x1004 going up, and
  // 0xFF8 or, with P set, 0xFF4 going down; fin is 0x100C or 0xFF4.
  if (f.up) {
    start = f.pre ? "base + 4" : "base";
    final_text = fmt::format("base + {}", n);
  } else {
    start = fmt::format("base - {}", f.pre ? n : n - 4);
    final_text = fmt::format("base - {}", n);
  }
  out += fmt::format("    {{ uint32_t base = ctx->r[{}], p = {}, fin = {};\n", f.rn, start,
                     final_text);
  const bool listed = (list >> f.rn & 1) != 0;
  const auto lowest = static_cast<std::uint32_t>(std::countr_zero(list));
  std::vector<std::string> texts;
  if (!f.load) {
    for (std::uint32_t r = 0; r < 16; ++r) {
      if ((list >> r & 1) == 0) continue;
      if (r == 15) {
        // The stored r15 is known at translation time, so it becomes a literal 12 bytes past the
        // instruction.
        texts.push_back(address_literal(ctx, address + 12));
      } else if (f.write && r == f.rn && r != lowest) {
        // A written-back base is stored with its old value when it is the lowest register,
        // otherwise with the final one. STMIA r1! with r0 and r1 stores r1 + 8.
        texts.emplace_back("fin");
      } else {
        texts.push_back(fmt::format("ctx->r[{}]", r));
      }
    }
    emit_span_access(out, false, texts);
    if (f.write) out += fmt::format("    ctx->r[{}] = fin;\n", f.rn);
    out += "    (void)p; (void)fin; }\n";
    return true;
  }
  // A base that is also loaded keeps the loaded value, so its write-back is left out. Writing it
  // ahead of the reads is harmless, since p was already computed from the old base.
  if (f.write && !listed) out += fmt::format("    ctx->r[{}] = fin;\n", f.rn);
  for (std::uint32_t r = 0; r < 16; ++r) {
    if ((list >> r & 1) != 0) texts.push_back(r == 15 ? "next" : fmt::format("ctx->r[{}]", r));
  }
  if ((list >> 15 & 1) == 0) {
    emit_span_access(out, true, texts);
    out += "    (void)p; (void)fin; }\n";
    return true;
  }
  // The new r15 goes through a local so that the other registers are loaded before control leaves.
  out += "    uint32_t next;\n";
  emit_span_access(out, true, texts);
  // With r13 as the base this is the usual function epilogue, so it is emitted as a return.
  out += fmt::format("    {}(next); }}\n", f.rn == 13 ? "RETURN_TO_A" : "JUMP_TO");
  return false;
}

}  // namespace castforge::codegen
