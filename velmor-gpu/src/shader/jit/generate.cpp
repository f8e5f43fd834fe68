#include "velmor-gpu/src/shader/jit/generate.hpp"

#include <asmjit/x86.h>
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmor-gpu/src/shader/arithmetic.hpp"
#include "velmor-gpu/src/shader/jit/flow.hpp"
#include "velmor-gpu/src/shader/jit/helpers.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::jit {

class CodeModule {
 public:
  explicit CodeModule(void* code) : code_(code) {}
  [[nodiscard]] void* code() const { return code_; }

 private:
  void* code_;
};

namespace {

namespace aj = asmjit;
namespace x86 = asmjit::x86;
using isa::OpCode;
using Xmm = x86::Xmm;
using Gp = x86::Gp;
using Vector4 = std::array<Xmm, 4>;

// Its default maps pages readable, writable and executable at once; dual mapping keeps a code
// page never writable and executable together.
aj::JitRuntime& code_runtime() {
  static aj::JitAllocator::CreateParams params = [] {
    aj::JitAllocator::CreateParams p{};
    p.options = aj::JitAllocatorOptions::kUseDualMapping;
    return p;
  }();
  static aj::JitRuntime runtime(&params);
  return runtime;
}

// The first error the code generator reports, in its own words.
class FirstError : public aj::ErrorHandler {
 public:
  void handleError(aj::Error error, const char* message, aj::BaseEmitter*) override {
    if (!text_) text_ = fmt::format("{} ({})", message, aj::DebugUtils::errorAsString(error));
  }
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

constexpr std::uint32_t UNIFORMS_OFFSET = 0x850;
constexpr std::uint32_t OUTPUTS_OFFSET = 0x400;
constexpr std::uint32_t SCRATCH_OFFSET = 0x800;
constexpr std::uint32_t ZERO_OFFSET = 0x840;

constexpr std::uint32_t CMP_EQ = 0;
constexpr std::uint32_t CMP_LT = 1;
constexpr std::uint32_t CMP_LE = 2;
constexpr std::uint32_t CMP_UNORD = 3;
constexpr std::uint32_t CMP_NEQ_UQ = 4;
constexpr std::uint32_t ROUND_DOWN = 0x9;  // toward -infinity, no inexact exception

// The state of translating one program.
struct JitTranslator {
  JitTranslator(x86::Compiler& compiler, const Program& decoded, Encoding encoding)
      : cc(compiler),
        program(decoded),
        broadcast_loads(encoding == Encoding::Avx),
        vex(encoding == Encoding::Avx) {}

  x86::Compiler& cc;
  const Program& program;
  Gp context;
  Gp uniforms;
  std::array<Vector4, 16> temps{};
  Xmm a0x, a0y, cond_x, cond_y;
  Xmm nan_lanes;  // lanes where a tested result was NaN
  Gp aL;
  aj::Label give_back, nan_exit;
  std::optional<Xmm> predicate;
  // The straight run from the entry, which nothing else reaches in a program without backward
  // flow: registers still at their start values there are read as constants, written registers
  // take their results without a copy, and the variables are defined only where the run ends.
  bool straight = false;
  std::array<std::uint8_t, 16> unwritten{};  // bit c of temporary r still at its start value
  std::array<bool, 2> unset_address{};       // a0.x, a0.y still zero
  bool unset_conditions = false;
  bool has_loops = false;  // any Loop in the program, reached or not: else aL is always 0
  x86::Mem sign_bits, one_bits, two_to_31, lit_limit, negative_lit_limit;
  bool broadcast_loads;  // one load each, no shuffle
  bool vex;              // three-operand AVX forms of the 128-bit instructions

  [[nodiscard]] Xmm fresh() { return cc.newXmm(); }
  [[nodiscard]] Xmm copy(const Xmm& v) {
    Xmm r = fresh();
    cc.movaps(r, v);
    return r;
  }
  // op(a, b) into a new value: one three-operand instruction where the host has AVX, else a
  // copy of a and the two-operand form.
  [[nodiscard]] Xmm binary(aj::InstId sse, aj::InstId avx, const Xmm& a, const aj::Operand_& b) {
    Xmm r = fresh();
    if (vex) {
      cc.emit(avx, r, a, b);
    } else {
      cc.movaps(r, a);
      cc.emit(sse, r, b);
    }
    return r;
  }
  [[nodiscard]] Xmm compared(const Xmm& a, const aj::Operand_& b, std::uint32_t predicate_code) {
    Xmm r = fresh();
    if (vex) {
      cc.emit(x86::Inst::kIdVcmpps, r, a, b, aj::imm(predicate_code));
    } else {
      cc.movaps(r, a);
      cc.emit(x86::Inst::kIdCmpps, r, b, aj::imm(predicate_code));
    }
    return r;
  }
  [[nodiscard]] Xmm added(const Xmm& a, const Xmm& b) {
    return binary(x86::Inst::kIdAddps, x86::Inst::kIdVaddps, a, b);
  }
  [[nodiscard]] Xmm multiplied(const Xmm& a, const Xmm& b) {
    return binary(x86::Inst::kIdMulps, x86::Inst::kIdVmulps, a, b);
  }

  [[nodiscard]] Xmm zero() {
    Xmm r = fresh();
    cc.xorps(r, r);
    return r;
  }
  [[nodiscard]] Xmm one() {
    Xmm r = fresh();
    cc.movaps(r, one_bits);
    return r;
  }
  [[nodiscard]] x86::Mem constant(std::uint32_t bits) {
    const std::array<std::uint32_t, 4> data{bits, bits, bits, bits};
    return cc.newConst(aj::ConstPoolScope::kLocal, data.data(), sizeof(data));
  }

  // Register components whose first use on every path from `entry` is an unpredicated write:
  // their start values are never seen. Only the straight run from the entry up to the first
  // instruction that leads elsewhere is looked at. Bit c of entry r, temporaries first.
  struct WrittenFirst {
    std::array<std::uint8_t, 16> temps{};
    std::array<std::uint8_t, 16> outputs{};
  };
  [[nodiscard]] WrittenFirst written_first(std::uint32_t entry) const {
    WrittenFirst first;
    std::array<std::uint8_t, 16> read_first{};
    for (std::uint32_t pc = entry; pc < PROGRAM_SIZE; ++pc) {
      const Op& op = program.ops[pc];
      const OpCode::Kind kind = op.opcode.kind();
      if (!straight_kind(kind)) break;
      const Uses use = uses(op);
      const std::array<std::uint32_t, 3> used{use.a, use.b, use.m};
      for (std::size_t s = 0; s < 3; ++s) {
        const Operand& source = op.sources[s];
        if (source.register_ < 0x10 || source.register_ >= 0x20) continue;
        const std::size_t t = source.register_ - 0x10;
        for (std::size_t c = 0; c < 4; ++c) {
          if (((used[s] >> c) & 1) == 0) continue;
          const auto bit = static_cast<std::uint8_t>(1U << (source.swizzle[c] & 3));
          if ((first.temps[t] & bit) == 0) read_first[t] |= bit;
        }
      }
      if (!writes_destination(kind) || op.destination >= 0x20) continue;
      const auto w = static_cast<std::uint8_t>(written_components(op));
      if (op.destination < 0x10) {
        first.outputs[op.destination] |= w;
      } else {
        const std::size_t t = op.destination - 0x10;
        first.temps[t] |= static_cast<std::uint8_t>(w & ~read_first[t]);
      }
    }
    return first;
  }

  // Instructions that `emit_instruction` handles (or skips) and that go on at the next address.
  [[nodiscard]] static bool straight_kind(OpCode::Kind kind) {
    return kind <= OpCode::SltI || kind == OpCode::Cmp || kind == OpCode::Mad ||
           kind == OpCode::MadI || kind == OpCode::Unknown || kind == OpCode::Nop;
  }

  void entry_block(std::uint32_t entry) {
    context = cc.newUInt64("context");
    uniforms = cc.newUInt64("uniforms");
    give_back = cc.newLabel();
    nan_exit = cc.newLabel();
    sign_bits = constant(0x80000000U);
    one_bits = constant(std::bit_cast<std::uint32_t>(1.0F));
    two_to_31 = constant(std::bit_cast<std::uint32_t>(2147483648.0F));
    lit_limit = constant(std::bit_cast<std::uint32_t>(LIT_LIMIT));
    negative_lit_limit = constant(std::bit_cast<std::uint32_t>(-LIT_LIMIT));
    cc.mov(uniforms, x86::qword_ptr(context, UNIFORMS_OFFSET));
    counting = needs_counting();
    straight = !counting;
    for (const Op& op : program.ops) has_loops = has_loops || op.opcode.kind() == OpCode::Loop;
    const WrittenFirst first = written_first(entry);
    const Xmm zeros = zero();
    for (std::size_t r = 0; r < 16; ++r) {
      for (std::size_t c = 0; c < 4; ++c) {
        const bool temp_unseen = ((first.temps[r] >> c) & 1) != 0;
        const bool output_unseen = ((first.outputs[r] >> c) & 1) != 0;
        if (((program.temps >> r) & 1) != 0) {
          // On the straight run the start value is read as a constant (see `read`).
          if (straight) unwritten[r] = static_cast<std::uint8_t>(unwritten[r] | (1U << c));
          temps[r][c] = temp_unseen || straight ? fresh() : c == 3 ? one() : zero();
        }
        if (((program.outputs >> r) & 1) != 0 && !output_unseen) cc.movaps(output_at(r, c), zeros);
      }
    }
    a0x = straight ? fresh() : zero();
    a0y = straight ? fresh() : zero();
    cond_x = straight ? fresh() : zero();
    cond_y = straight ? fresh() : zero();
    unset_address = {straight, straight};
    unset_conditions = straight;
    nan_lanes = zero();
    aL = cc.newUInt32("aL");
    cc.xor_(aL, aL);
  }

  // Past the straight run every register is its variable: the start values still unread are
  // defined here, where the only way on leaves the run.
  void end_straight_run() {
    if (!straight) return;
    straight = false;
    // Values the run left in registers may be shared (a moved register, a dot product's four
    // components): past the run each register is a variable of its own.
    const auto own = [&](Xmm& variable) { variable = copy(variable); };
    for (std::size_t r = 0; r < 16; ++r) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (((program.temps >> r) & 1) == 0) continue;
        if (((unwritten[r] >> c) & 1) == 0) {
          own(temps[r][c]);
          continue;
        }
        if (c == 3) {
          cc.movaps(temps[r][c], one_bits);
        } else {
          cc.xorps(temps[r][c], temps[r][c]);
        }
      }
    }
    unwritten = {};
    for (std::size_t k = 0; k < 2; ++k) {
      Xmm& address = k == 0 ? a0x : a0y;
      if (unset_address[k]) {
        cc.xorps(address, address);
      } else {
        own(address);
      }
    }
    unset_address = {};
    if (unset_conditions) {
      cc.xorps(cond_x, cond_x);
      cc.xorps(cond_y, cond_y);
      unset_conditions = false;
    } else {
      own(cond_x);
      own(cond_y);
    }
  }

  void set_condition(Xmm& variable, const Xmm& value) {
    // Both flags are written together: by Cmp, or by LitP.
    unset_conditions = false;
    assign(variable, value);
  }

  // On the straight run a register takes the value itself; elsewhere its variable is defined.
  void assign(Xmm& variable, const Xmm& value) {
    if (straight) {
      variable = value;
      return;
    }
    define_masked(variable, value);
  }

  // Lanes of `predicate` take the value, the others keep theirs.
  void define_masked(const Xmm& variable, const Xmm& value) {
    if (!predicate) {
      cc.movaps(variable, value);
      return;
    }
    const Xmm kept = copy(*predicate);
    cc.andnps(kept, variable);
    const Xmm taken = copy(value);
    cc.andps(taken, *predicate);
    cc.orps(kept, taken);
    cc.movaps(variable, kept);
  }

  // Output registers live in the context itself: they are only ever written, so keeping them
  // there frees machine registers and leaves nothing to store at the end or before an emit.
  [[nodiscard]] x86::Mem output_at(std::size_t r, std::size_t c) const {
    return x86::xmmword_ptr(context, static_cast<std::int32_t>(OUTPUTS_OFFSET + r * 64 + c * 16));
  }

  void write_output(std::size_t r, std::size_t c, const Xmm& value) {
    if (!predicate) {
      cc.movaps(output_at(r, c), value);
      return;
    }
    const Xmm current = fresh();
    cc.movaps(current, output_at(r, c));
    define_masked(current, value);
    cc.movaps(output_at(r, c), current);
  }

  // The address of uniform `index` + `offset` when it is below 96, else of the zero vector.
  [[nodiscard]] Gp uniform_address(const Gp& index32, std::uint32_t offset) {
    const Gp i = cc.newUInt64();
    cc.mov(i.r32(), index32);
    cc.add(i.r32(), static_cast<std::int32_t>(offset));
    const Gp address = cc.newUInt64();
    cc.mov(address, i);
    cc.shl(address, 4);
    cc.add(address, uniforms);
    const Gp zero_address = cc.newUInt64();
    cc.lea(zero_address, x86::ptr(context, ZERO_OFFSET));
    cc.cmp(i.r32(), static_cast<std::int32_t>(FLOAT_UNIFORMS));
    cc.cmovae(address, zero_address);
    return address;
  }

  [[nodiscard]] x86::Mem uniform_at(std::uint32_t u) const {
    return x86::ptr(uniforms, static_cast<std::int32_t>(u * 16));
  }

  [[nodiscard]] Xmm splat(const x86::Mem& at) {
    Xmm r = fresh();
    if (broadcast_loads) {
      cc.vbroadcastss(r, at);
      return r;
    }
    cc.movss(r, at);
    cc.shufps(r, r, 0);
    return r;
  }

  [[nodiscard]] Vector4 splat_uniform(const x86::Mem& base, std::uint32_t needed) {
    Vector4 v;
    for (std::size_t c = 0; c < 4; ++c) {
      if (((needed >> c) & 1) == 0) continue;
      x86::Mem at = base;
      at.addOffset(static_cast<std::int64_t>(c * 4));
      at.setSize(4);
      v[c] = splat(at);
    }
    return v;
  }

  // Per lane: the uniform at the lane's address register + offset, or zeros out of range; only
  // the components `needed`. The indices are formed and checked for all lanes at once; a lane out
  // of range reads uniform 0 and is cleared afterwards.
  [[nodiscard]] Vector4 gather(const Xmm& address_register, std::uint32_t offset,
                               std::uint32_t needed) {
    const Xmm index =
        binary(x86::Inst::kIdPaddd, x86::Inst::kIdVpaddd, address_register, constant(offset));
    // Unsigned index below 96: min(index, 95) is the index itself.
    const Xmm in_range = binary(
        x86::Inst::kIdPcmpeqd, x86::Inst::kIdVpcmpeqd, index,
        binary(x86::Inst::kIdPminud, x86::Inst::kIdVpminud, index, constant(FLOAT_UNIFORMS - 1)));
    cc.pand(index, in_range);
    cc.pslld(index, 4);
    std::array<x86::Mem, 4> lane_uniform;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const Gp at = cc.newUInt64();
      if (l == 0) {
        cc.movd(at.r32(), index);
      } else {
        cc.pextrd(at.r32(), index, l);
      }
      lane_uniform[l] = x86::ptr(uniforms, at);
    }
    Vector4 v;
    if (std::popcount(needed) >= 3) {
      // Each lane's whole uniform, then rows to columns.
      std::array<Xmm, 4> rows;
      for (std::uint32_t l = 0; l < 4; ++l) {
        rows[l] = fresh();
        x86::Mem at = lane_uniform[l];
        at.setSize(16);
        cc.movups(rows[l], at);
      }
      const Xmm low01 = binary(x86::Inst::kIdUnpcklps, x86::Inst::kIdVunpcklps, rows[0], rows[1]);
      const Xmm low23 = binary(x86::Inst::kIdUnpcklps, x86::Inst::kIdVunpcklps, rows[2], rows[3]);
      const Xmm high01 = binary(x86::Inst::kIdUnpckhps, x86::Inst::kIdVunpckhps, rows[0], rows[1]);
      const Xmm high23 = binary(x86::Inst::kIdUnpckhps, x86::Inst::kIdVunpckhps, rows[2], rows[3]);
      v[0] = binary(x86::Inst::kIdMovlhps, x86::Inst::kIdVmovlhps, low01, low23);
      v[1] = binary(x86::Inst::kIdMovhlps, x86::Inst::kIdVmovhlps, low23, low01);
      v[2] = binary(x86::Inst::kIdMovlhps, x86::Inst::kIdVmovlhps, high01, high23);
      v[3] = binary(x86::Inst::kIdMovhlps, x86::Inst::kIdVmovhlps, high23, high01);
    } else {
      for (std::size_t c = 0; c < 4; ++c) {
        if (((needed >> c) & 1) == 0) continue;
        v[c] = fresh();
        for (std::uint32_t l = 0; l < 4; ++l) {
          x86::Mem at = lane_uniform[l];
          at.addOffset(static_cast<std::int64_t>(c * 4));
          at.setSize(4);
          if (l == 0) {
            cc.movss(v[c], at);
          } else {
            cc.insertps(v[c], at, l << 4);
          }
        }
      }
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if (((needed >> c) & 1) != 0) cc.andps(v[c], in_range);
    }
    return v;
  }

  // The components `needed` (bit c for component c) of the register; the others stay unset.
  [[nodiscard]] Vector4 read(const Operand& operand, std::uint32_t needed) {
    const std::uint32_t reg = operand.register_;
    Vector4 v;
    if (reg < 0x10) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (((needed >> c) & 1) == 0) continue;
        v[c] = fresh();
        cc.movaps(v[c], x86::xmmword_ptr(context, static_cast<std::int32_t>(reg * 64 + c * 16)));
      }
      return v;
    }
    if (reg < 0x20) {
      const std::size_t t = reg - 0x10;
      for (std::size_t c = 0; c < 4; ++c) {
        if (((unwritten[t] >> c) & 1) == 0) {
          v[c] = temps[t][c];
        } else if (((needed >> c) & 1) != 0) {
          v[c] = c == 3 ? one() : zero();
        }
      }
      return v;
    }
    const std::uint32_t u = reg - 0x20;
    // An address register still zero reads uniform u itself, which is in range.
    switch (operand.index) {
      case 0:
        return splat_uniform(uniform_at(u), needed);
      case 1:
        if (unset_address[0]) return splat_uniform(uniform_at(u), needed);
        return gather(a0x, u, needed);
      case 2:
        if (unset_address[1]) return splat_uniform(uniform_at(u), needed);
        return gather(a0y, u, needed);
      default:
        // Without loops aL stays 0.
        if (!has_loops) return splat_uniform(uniform_at(u), needed);
        return splat_uniform(x86::ptr(uniform_address(aL, u)), needed);
    }
  }

  // The components `used` (bit c for component c, after the swizzle); the others stay unset.
  // Values are never changed once made, so a loaded component serves every swizzle entry that
  // names it; a temporary's are its variables themselves (see `write`).
  [[nodiscard]] Vector4 fetch(const Operand& operand, std::uint32_t used) {
    std::uint32_t needed = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      if (((used >> c) & 1) != 0) needed |= 1U << (operand.swizzle[c] & 3);
    }
    Vector4 v;
    if (needed == 0) return v;
    const Vector4 raw = read(operand, needed);
    if (!operand.negate) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (((used >> c) & 1) != 0) v[c] = raw[operand.swizzle[c] & 3];
      }
      return v;
    }
    // Each fetched component negated once, however many swizzle entries name it.
    Vector4 negated;
    for (std::size_t k = 0; k < 4; ++k) {
      if (((needed >> k) & 1) == 0) continue;
      negated[k] = binary(x86::Inst::kIdXorps, x86::Inst::kIdVxorps, raw[k], sign_bits);
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if (((used >> c) & 1) != 0) v[c] = negated[operand.swizzle[c] & 3];
    }
    return v;
  }

  // NaN lanes of the values join `nan_lanes`; `flush_nan` gives the group back with 2 when any
  // is set. The flush comes before every way out that could answer otherwise (a finished run,
  // lanes parting, the budget), so a run answers 2 exactly when a tested value held a NaN, and
  // the straight stretches between need no branch per check.
  void check_nan(const std::vector<Xmm>& values) {
    // An unordered compare is true where either side is NaN: one compare tests two values.
    for (std::size_t i = 0; i < values.size(); i += 2) {
      const Xmm m = compared(values[i], values[i + 1 < values.size() ? i + 1 : i], CMP_UNORD);
      cc.orps(nan_lanes, m);
    }
  }

  void flush_nan() {
    const Gp bits = cc.newUInt32();
    cc.movmskps(bits, nan_lanes);
    cc.test(bits, bits);
    cc.jnz(nan_exit);
  }

  [[nodiscard]] static bool written(const Op& op, std::size_t c) {
    return (op.mask & (8U >> c)) != 0;
  }

  void check_written(const Op& op, const Vector4& r) {
    std::vector<Xmm> values;
    for (std::size_t c = 0; c < 4; ++c) {
      if (written(op, c)) values.push_back(r[c]);
    }
    check_nan(values);
  }

  // Values through the scratch slots to a helper and back.
  template <std::size_t N>
  [[nodiscard]] std::array<Xmm, N> call_scratch_helper(void (*helper)(JitContext*),
                                                       const std::array<Xmm, N>& values) {
    for (std::size_t s = 0; s < N; ++s) {
      cc.movaps(x86::xmmword_ptr(context, static_cast<std::int32_t>(SCRATCH_OFFSET + s * 16)),
                values[s]);
    }
    aj::InvokeNode* call = nullptr;
    cc.invoke(&call, aj::imm(reinterpret_cast<std::uint64_t>(helper)),
              aj::FuncSignatureT<void, std::uint64_t>(aj::CallConvId::kHost));
    call->setArg(0, context);
    std::array<Xmm, N> out;
    for (std::size_t s = 0; s < N; ++s) {
      out[s] = fresh();
      cc.movaps(out[s],
                x86::xmmword_ptr(context, static_cast<std::int32_t>(SCRATCH_OFFSET + s * 16)));
    }
    return out;
  }

  // The sum starts from the first product: -0.0 + p is p, bit for bit, for every p.
  [[nodiscard]] Xmm dot(const Vector4& a, const Vector4& b, std::size_t count, bool with_w) {
    const Xmm sum = multiplied(a[0], b[0]);
    for (std::size_t i = 1; i < count; ++i) cc.addps(sum, multiplied(a[i], b[i]));
    if (with_w) cc.addps(sum, b[3]);
    return sum;
  }

  // v where v > 0, else +0.0.
  [[nodiscard]] Xmm positive_or_zero(const Xmm& v) {
    return binary(x86::Inst::kIdMaxps, x86::Inst::kIdVmaxps, v, zero());
  }

  // 1.0 where the mask is set, +0.0 elsewhere.
  void mask_to_unit(const Xmm& mask) { cc.andps(mask, one_bits); }

  // a < b (ordered), or with `swapped` b < a; `equal` makes it <=.
  [[nodiscard]] Xmm less(const Xmm& a, const Xmm& b, bool equal, bool swapped) {
    return compared(swapped ? b : a, swapped ? a : b, equal ? CMP_LE : CMP_LT);
  }

  [[nodiscard]] Xmm compare(std::uint32_t mode, const Xmm& a, const Xmm& b) {
    switch (mode) {
      case 0:
      case 1: {
        return compared(a, b, mode == 0 ? CMP_EQ : CMP_NEQ_UQ);
      }
      case 2:
        return less(a, b, false, false);
      case 3:
        return less(a, b, true, false);
      case 4:
        return less(a, b, false, true);
      case 5:
        return less(a, b, true, true);
      default: {
        const Xmm r = fresh();
        cc.pcmpeqd(r, r);
        return r;
      }
    }
  }

  // Truncating, saturating, NaN to 0.
  [[nodiscard]] Xmm to_address(const Xmm& x) {
    const Xmm r = fresh();
    cc.cvttps2dq(r, x);
    const Xmm high = fresh();
    cc.movaps(high, two_to_31);
    cc.cmpps(high, x, CMP_LE);
    cc.xorps(r, high);
    const Xmm nan = copy(x);
    cc.cmpps(nan, x, CMP_UNORD);
    cc.andnps(nan, r);
    return nan;
  }

  void write(const Op& op, const Vector4& r) {
    if (op.destination < 0x10) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (written(op, c)) write_output(op.destination, c, r[c]);
      }
      return;
    }
    if (op.destination >= 0x20) return;
    const std::size_t t = op.destination - 0x10;
    if (straight) {
      // Values are never changed once made on the straight run: the register takes the result.
      for (std::size_t c = 0; c < 4; ++c) {
        if (!written(op, c)) continue;
        temps[t][c] = r[c];
        unwritten[t] = static_cast<std::uint8_t>(unwritten[t] & ~(1U << c));
      }
      return;
    }
    Vector4* destination = &temps[t];
    // A result that is one of the destination's own variables (a temporary moved onto itself
    // with another swizzle) is copied first, so that writing one component leaves the value of
    // another as it was read.
    Vector4 values;
    for (std::size_t c = 0; c < 4; ++c) {
      if (!written(op, c)) continue;
      values[c] = r[c];
      for (const Xmm& own : *destination) {
        if (own.isValid() && own.id() == r[c].id()) {
          values[c] = copy(r[c]);
          break;
        }
      }
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if (!written(op, c)) continue;
      define_masked((*destination)[c], values[c]);
      unwritten[t] = static_cast<std::uint8_t>(unwritten[t] & ~(1U << c));
    }
  }

  // Component by component over the components in `used`.
  void each(Vector4& r, const Vector4& a, const Vector4& b, std::uint32_t used, aj::InstId sse,
            aj::InstId avx) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (((used >> c) & 1) != 0) r[c] = binary(sse, avx, a[c], b[c]);
    }
  }

  [[nodiscard]] static Vector4 all(const Xmm& v) { return {v, v, v, v}; }

  // The instructions `emit_instruction` writes a destination for.
  [[nodiscard]] static bool writes_destination(OpCode::Kind kind) {
    switch (kind) {
      case OpCode::Add:
      case OpCode::Mul:
      case OpCode::Max:
      case OpCode::Min:
      case OpCode::Sge:
      case OpCode::SgeI:
      case OpCode::Slt:
      case OpCode::SltI:
      case OpCode::Dp3:
      case OpCode::Dp4:
      case OpCode::Dph:
      case OpCode::DphI:
      case OpCode::Dst:
      case OpCode::DstI:
      case OpCode::Mov:
      case OpCode::Flr:
      case OpCode::Rcp:
      case OpCode::Rsq:
      case OpCode::Ex2:
      case OpCode::Lg2:
      case OpCode::LitP:
      case OpCode::Mad:
      case OpCode::MadI:
        return true;
      default:
        return false;
    }
  }

  // Bit c for each component of the result the mask writes.
  [[nodiscard]] static std::uint32_t written_components(const Op& op) {
    std::uint32_t used = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      if (written(op, c)) used |= 1U << c;
    }
    return used;
  }

  // The source components an instruction reads, after the swizzle: only those are fetched.
  // Nothing else of an operand can show in a result, a NaN check or a helper's argument.
  struct Uses {
    std::uint32_t a, b, m;
  };
  [[nodiscard]] static Uses uses(const Op& op) {
    constexpr std::uint32_t X = 1, Y = 2, Z = 4, W = 8, XYZ = 7, XYZW = 15;
    const std::uint32_t w = written_components(op);
    switch (op.opcode.kind()) {
      case OpCode::Add:
      case OpCode::Mul:
      case OpCode::Max:
      case OpCode::Min:
      case OpCode::Sge:
      case OpCode::SgeI:
      case OpCode::Slt:
      case OpCode::SltI:
        return {w, w, 0};
      case OpCode::Mad:
      case OpCode::MadI:
        return {w, w, w};
      case OpCode::Mov:
        return {w, 0, 0};
      case OpCode::Dp3:
        return {XYZ, XYZ, 0};
      case OpCode::Dp4:
        return {XYZW, XYZW, 0};
      case OpCode::Dph:
      case OpCode::DphI:
        return {XYZ, XYZW, 0};
      case OpCode::Dst:
      case OpCode::DstI:
        return {w & (Y | Z), w & (Y | W), 0};
      case OpCode::Rcp:
      case OpCode::Rsq:
      case OpCode::Ex2:
      case OpCode::Lg2:
        return {X, 0, 0};
      case OpCode::Flr:
        return {w, 0, 0};
      case OpCode::LitP:
        return {X | W | (w & Y), 0, 0};
      case OpCode::Mova:
        return {w & (X | Y), 0, 0};
      case OpCode::Cmp:
        return {X | Y, X | Y, 0};
      default:
        return {0, 0, 0};
    }
  }

  void emit_instruction(const Op& op) {
    const OpCode::Kind kind = op.opcode.kind();
    const bool arithmetic = kind <= OpCode::SltI || kind == OpCode::Cmp;
    const bool multiply_add = kind == OpCode::Mad || kind == OpCode::MadI;
    if (!arithmetic && !multiply_add) return;
    const Uses use = uses(op);
    const std::uint32_t w = written_components(op);
    const Vector4 a = fetch(op.sources[0], use.a);
    const Vector4 b = fetch(op.sources[1], use.b);
    Vector4 r;
    switch (kind) {
      case OpCode::Add:
        each(r, a, b, w, x86::Inst::kIdAddps, x86::Inst::kIdVaddps);
        break;
      case OpCode::Mul:
        each(r, a, b, w, x86::Inst::kIdMulps, x86::Inst::kIdVmulps);
        check_written(op, r);
        break;
      case OpCode::Max:
        each(r, a, b, w, x86::Inst::kIdMaxps, x86::Inst::kIdVmaxps);
        break;
      case OpCode::Min:
        each(r, a, b, w, x86::Inst::kIdMinps, x86::Inst::kIdVminps);
        break;
      case OpCode::Sge:
      case OpCode::SgeI:
        for (std::size_t c = 0; c < 4; ++c) {
          if (((w >> c) & 1) == 0) continue;
          r[c] = less(a[c], b[c], true, true);
          mask_to_unit(r[c]);
        }
        break;
      case OpCode::Slt:
      case OpCode::SltI:
        for (std::size_t c = 0; c < 4; ++c) {
          if (((w >> c) & 1) == 0) continue;
          r[c] = less(a[c], b[c], false, false);
          mask_to_unit(r[c]);
        }
        break;
      case OpCode::Dp3:
      case OpCode::Dp4:
      case OpCode::Dph:
      case OpCode::DphI: {
        const bool four = kind == OpCode::Dp4;
        const bool with_w = kind == OpCode::Dph || kind == OpCode::DphI;
        const Xmm sum = dot(a, b, four ? 4 : 3, with_w);
        check_nan({sum});
        r = all(sum);
        break;
      }
      case OpCode::Dst:
      case OpCode::DstI: {
        if (written(op, 0)) r[0] = one();
        if (written(op, 1)) {
          r[1] = multiplied(a[1], b[1]);
        }
        if (written(op, 2)) r[2] = a[2];
        if (written(op, 3)) r[3] = b[3];
        check_written(op, r);
        break;
      }
      case OpCode::Mov:
        r = a;
        break;
      case OpCode::Flr: {
        // Rounding down is exact, as floorf is.
        for (std::size_t c = 0; c < 4; ++c) {
          if (((w >> c) & 1) == 0) continue;
          r[c] = fresh();
          cc.roundps(r[c], a[c], ROUND_DOWN);
        }
        break;
      }
      case OpCode::Rcp: {
        const Xmm q = one();
        cc.divps(q, a[0]);
        r = all(q);
        break;
      }
      case OpCode::Rsq: {
        const Xmm root = fresh();
        cc.sqrtps(root, a[0]);
        const Xmm q = one();
        cc.divps(q, root);
        r = all(q);
        break;
      }
      case OpCode::Ex2:
        r = all(call_scratch_helper<1>(&velmor_exp2, {a[0]})[0]);
        break;
      case OpCode::Lg2:
        r = all(call_scratch_helper<1>(&velmor_log2, {a[0]})[0]);
        break;
      case OpCode::LitP: {
        const Xmm zero_x = zero();
        cc.cmpps(zero_x, a[0], CMP_LE);
        set_condition(cond_x, zero_x);
        const Xmm zero_w = zero();
        cc.cmpps(zero_w, a[3], CMP_LE);
        set_condition(cond_y, zero_w);
        // max with +0.0 second gives +0.0 for NaN and -0.0; min and max with the limit first
        // keep NaN, as the interpreters' lit does.
        if (written(op, 0)) r[0] = positive_or_zero(a[0]);
        if (written(op, 1)) {
          r[1] = fresh();
          cc.movaps(r[1], lit_limit);
          cc.minps(r[1], a[1]);
          const Xmm low = fresh();
          cc.movaps(low, negative_lit_limit);
          cc.maxps(low, r[1]);
          r[1] = low;
        }
        if (written(op, 2)) r[2] = zero();
        if (written(op, 3)) r[3] = positive_or_zero(a[3]);
        break;
      }
      case OpCode::Mova:
        for (std::size_t k = 0; k < 2; ++k) {
          if (!written(op, k)) continue;
          assign(k == 0 ? a0x : a0y, to_address(a[k]));
          unset_address[k] = false;
        }
        return;
      case OpCode::Cmp: {
        const auto modes = op.instruction.compare_modes();
        set_condition(cond_x, compare(modes[0], a[0], b[0]));
        set_condition(cond_y, compare(modes[1], a[1], b[1]));
        return;
      }
      case OpCode::Mad:
      case OpCode::MadI: {
        const Vector4 m = fetch(op.sources[2], use.m);
        for (std::size_t c = 0; c < 4; ++c) {
          if (((w >> c) & 1) == 0) continue;
          r[c] = multiplied(a[c], b[c]);
          cc.addps(r[c], m[c]);
        }
        check_written(op, r);
        break;
      }
      default:
        // Unassigned arithmetic codes change nothing.
        return;
    }
    write(op, r);
  }

  void finish(std::int32_t result) {
    const Gp value = cc.newInt32();
    cc.mov(value, result);
    cc.ret(value);
  }

  // --- Flow: one block per flow state, the stack of open constructs known at translation.

  std::unordered_map<FlowState, aj::Label, FlowStateHash> states;
  std::vector<std::pair<FlowState, aj::Label>> worklist;
  std::vector<std::pair<aj::Label, aj::Label>> pending_checks;
  bool counting = false;
  Gp budget;
  std::array<Gp, MAX_FRAMES> counters{};

  static constexpr std::int32_t BUDGET = 0x10000;
  static constexpr std::int32_t BUDGET_LOW = 0x4000;

  // Any loop, backward jump or backward-ending if anywhere in the program, reached or not.
  [[nodiscard]] bool needs_counting() const {
    for (std::uint32_t pc = 0; pc < PROGRAM_SIZE; ++pc) {
      const Op& op = program.ops[pc];
      const auto [d, n] = op.instruction.flow_target();
      switch (op.opcode.kind()) {
        case OpCode::Loop:
          return true;
        case OpCode::JmpC:
        case OpCode::JmpU:
          if (d <= pc) return true;
          break;
        case OpCode::IfU:
        case OpCode::IfC:
          if (d + n <= pc) return true;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // A jump to a state made before passes a budget check when counting.
  [[nodiscard]] aj::Label state_block(FlowState state) {
    if (const auto found = states.find(state); found != states.end()) {
      if (!counting) return found->second;
      const aj::Label check = cc.newLabel();
      pending_checks.emplace_back(check, found->second);
      return check;
    }
    const aj::Label block = cc.newLabel();
    states.emplace(state, block);
    worklist.emplace_back(std::move(state), block);
    return block;
  }

  [[nodiscard]] Xmm all_ones() {
    const Xmm r = fresh();
    cc.pcmpeqd(r, r);
    return r;
  }

  [[nodiscard]] Xmm invert(const Xmm& mask) {
    const Xmm r = all_ones();
    cc.xorps(r, mask);
    return r;
  }

  // Per lane, the flags against the instruction's references, combined as it says.
  [[nodiscard]] Xmm lane_condition(isa::Instruction instruction) {
    const auto reference = instruction.condition_reference();
    const Xmm x = reference[0] ? copy(cond_x) : invert(cond_x);
    const Xmm y = reference[1] ? copy(cond_y) : invert(cond_y);
    switch (instruction.condition_op()) {
      case 0:
        cc.orps(x, y);
        return x;
      case 1:
        cc.andps(x, y);
        return x;
      case 2:
        return x;
      default:
        return y;
    }
  }

  // All lanes set when the bool uniform is, else none.
  [[nodiscard]] Xmm bool_mask(std::uint32_t index) {
    const Gp b = cc.newUInt32();
    cc.mov(b, x86::dword_ptr(context, 0x858));
    cc.shr(b, static_cast<std::uint32_t>(index));
    cc.and_(b, 1);
    cc.neg(b);
    const Xmm r = fresh();
    cc.movd(r, b);
    cc.pshufd(r, r, 0);
    return r;
  }

  void count_step() {
    if (counting) cc.sub(budget, 1);
  }

  // The range under `mask`: lanes outside it keep every register.
  void emit_predicated_range(std::uint32_t start, std::uint32_t end, const Xmm& mask) {
    const std::optional<Xmm> saved = predicate;
    predicate = mask;
    std::uint32_t p = start;
    while (p < end) {
      const Op& op = program.ops[p];
      const OpCode::Kind kind = op.opcode.kind();
      count_step();
      if (kind != OpCode::IfU && kind != OpCode::IfC) {
        emit_instruction(op);
        ++p;
        continue;
      }
      const auto [d, n] = op.instruction.flow_target();
      const Xmm condition = kind == OpCode::IfC ? lane_condition(op.instruction)
                                                : bool_mask(op.instruction.bool_index());
      const Xmm taken = copy(condition);
      cc.andps(taken, mask);
      const Xmm other = copy(condition);
      cc.andnps(other, mask);
      emit_predicated_range(p + 1, std::max(p + 1, d), taken);
      emit_predicated_range(d, d + n, other);
      p = d + n;
    }
    predicate = saved;
  }

  void call_helper(void (*helper)(JitContext*)) {
    aj::InvokeNode* call = nullptr;
    cc.invoke(&call, aj::imm(reinterpret_cast<std::uint64_t>(helper)),
              aj::FuncSignatureT<void, std::uint64_t>(aj::CallConvId::kHost));
    call->setArg(0, context);
  }

  void set_emit(std::uint32_t slot, bool primitive) {
    aj::InvokeNode* call = nullptr;
    cc.invoke(
        &call, aj::imm(reinterpret_cast<std::uint64_t>(&velmor_set_emit)),
        aj::FuncSignatureT<void, std::uint64_t, std::int32_t, std::int32_t>(aj::CallConvId::kHost));
    call->setArg(0, context);
    call->setArg(1, aj::imm(static_cast<std::int32_t>(slot)));
    call->setArg(2, aj::imm(primitive ? 1 : 0));
  }

  // The loop at the top of `frames` reached its end.
  void loop_end(const std::vector<FlowFrame>& frames) {
    const FlowFrame& loop = frames.back();
    const Gp step = cc.newInt32();
    cc.movsx(step, x86::byte_ptr(context, static_cast<std::int32_t>(0x85E + 4 * loop.index)));
    cc.add(aL, step);
    const Gp& counter = counters[frames.size() - 1];
    std::vector<FlowFrame> below(frames.begin(), frames.end() - 1);
    const aj::Label out = state_block({loop.return_address, std::move(below)});
    cc.test(counter, counter);
    cc.jz(out);
    cc.sub(counter, 1);
    cc.jmp(state_block({loop.start, frames}));
  }

  // A state made just now is bound next, right after this one: no jump needed then.
  void jump(FlowState state) {
    const aj::Label target = state_block(std::move(state));
    const bool next = !worklist.empty() && worklist.back().second == target;
    if (!next || !pending_checks.empty()) cc.jmp(target);
  }

  // One state's step; false when the program goes too deep.
  [[nodiscard]] bool step(const FlowState& state) {
    std::uint32_t pc = state.pc;
    std::vector<FlowFrame> frames = state.frames;
    bool popped = false;
    while (!frames.empty() && pc == frames.back().end) {
      pc = frames.back().return_address;
      if (frames.back().loop) {
        loop_end(frames);
        return true;
      }
      frames.pop_back();
      popped = true;
    }
    if (popped) {
      jump({pc, std::move(frames)});
      return true;
    }
    if (pc >= PROGRAM_SIZE) {
      flush_nan();
      finish(JIT_DONE);
      return true;
    }
    count_step();
    const Op& op = program.ops[pc];
    const OpCode::Kind kind = op.opcode.kind();
    // The run goes on to the end of the program, or stops where the instruction leads elsewhere.
    if (kind != OpCode::End && !straight_kind(kind)) end_straight_run();
    const isa::Instruction in = op.instruction;
    switch (kind) {
      case OpCode::Nop:
        jump({pc + 1, std::move(frames)});
        return true;
      case OpCode::End:
        flush_nan();
        finish(JIT_DONE);
        return true;
      case OpCode::Loop: {
        if (frames.size() >= MAX_FRAMES) return false;
        const std::uint32_t i = in.integer_index();
        cc.movzx(aL, x86::byte_ptr(context, static_cast<std::int32_t>(0x85D + 4 * i)));
        cc.movzx(counters[frames.size()],
                 x86::byte_ptr(context, static_cast<std::int32_t>(0x85C + 4 * i)));
        const std::uint32_t last = in.flow_target()[0];
        frames.push_back({true, i, last + 1, last + 1, pc + 1});
        jump({pc + 1, std::move(frames)});
        return true;
      }
      case OpCode::Emit:
        call_helper(&velmor_emit);
        jump({pc + 1, std::move(frames)});
        return true;
      case OpCode::SetEmit:
        set_emit(std::min<std::uint32_t>(in.emit_vertex(), 2), in.emit_primitive());
        jump({pc + 1, std::move(frames)});
        return true;
      case OpCode::Break:
      case OpCode::BreakC:
      case OpCode::Call:
      case OpCode::CallC:
      case OpCode::CallU:
      case OpCode::IfU:
      case OpCode::IfC:
      case OpCode::JmpC:
      case OpCode::JmpU:
        return flow(op, pc, frames);
      default:
        emit_instruction(op);
        jump({pc + 1, std::move(frames)});
        return true;
    }
  }

  [[nodiscard]] bool flow(const Op& op, std::uint32_t pc, const std::vector<FlowFrame>& frames) {
    const OpCode::Kind kind = op.opcode.kind();
    const isa::Instruction in = op.instruction;
    FlowState taken = flow_successor(in, op.opcode, pc, true, frames);
    if (taken.frames.size() > MAX_FRAMES) return false;
    if (kind == OpCode::Break || kind == OpCode::Call) {
      jump(std::move(taken));
      return true;
    }
    FlowState not_taken = flow_successor(in, op.opcode, pc, false, frames);
    if (kind == OpCode::CallU || kind == OpCode::IfU || kind == OpCode::JmpU) {
      const bool inverted = kind == OpCode::JmpU && (in.flow_target()[1] & 1) != 0;
      const aj::Label set = state_block(inverted ? std::move(not_taken) : std::move(taken));
      const aj::Label clear = state_block(inverted ? std::move(taken) : std::move(not_taken));
      cc.test(x86::dword_ptr(context, 0x858), aj::imm(1U << in.bool_index()));
      cc.jnz(set);
      cc.jmp(clear);
      return true;
    }
    flush_nan();
    const Xmm m = lane_condition(in);
    const Gp lanes = cc.newUInt32();
    cc.movmskps(lanes, m);
    const aj::Label all = state_block(std::move(taken));
    cc.cmp(lanes, 0xF);
    cc.je(all);
    const aj::Label none = state_block(std::move(not_taken));
    cc.test(lanes, lanes);
    cc.jz(none);
    const auto [d, n] = in.flow_target();
    if (kind == OpCode::IfC && program.predicable(pc + 1, std::max(pc + 1, d), 0) &&
        program.predicable(d, d + n, 0)) {
      emit_predicated_range(pc + 1, std::max(pc + 1, d), m);
      emit_predicated_range(d, d + n, invert(m));
      jump({d + n, frames});
      return true;
    }
    if (kind == OpCode::CallC && program.predicable(d, d + n, 0)) {
      emit_predicated_range(d, d + n, m);
      jump({pc + 1, frames});
      return true;
    }
    cc.jmp(give_back);
    return true;
  }

  // The whole function body; false when the program goes too many ways or too deep.
  [[nodiscard]] bool translate_program(std::uint32_t entry) {
    budget = cc.newInt32("budget");
    cc.mov(budget, BUDGET);
    if (has_loops) {
      for (Gp& c : counters) {
        c = cc.newUInt32();
        cc.xor_(c, c);
      }
    }
    jump({entry, {}});
    while (!worklist.empty()) {
      if (states.size() > MAX_STATES) return false;
      auto [state, block] = std::move(worklist.back());
      worklist.pop_back();
      cc.bind(block);
      if (!step(state)) return false;
      for (const auto& [check, target] : pending_checks) {
        cc.bind(check);
        flush_nan();
        cc.cmp(budget, BUDGET_LOW);
        cc.jl(give_back);
        cc.jmp(target);
      }
      pending_checks.clear();
    }
    cc.bind(give_back);
    finish(JIT_PARTED);
    cc.bind(nan_exit);
    finish(JIT_NAN);
    return true;
  }
};

}  // namespace

void CodeModuleRelease::operator()(CodeModule* module) const noexcept {
  if (module == nullptr) return;
  code_runtime().release(module->code());
  delete module;
}

void prepare_code_runtime() {
  static_cast<void>(code_runtime());
}

Encoding host_encoding() {
  return aj::CpuInfo::host().hasFeature(aj::CpuFeatures::X86::kAVX) ? Encoding::Avx : Encoding::Sse;
}

base::Result<Generated, std::string> generate(const Program& program, std::uint32_t entry,
                                              bool dump, Encoding encoding) {
  static_assert(sizeof(void*) == 8, "the host's pointers are not 64-bit");
  aj::JitRuntime& runtime = code_runtime();
  // The gathers insert and extract single lanes.
  if (!aj::CpuInfo::host().hasFeature(aj::CpuFeatures::X86::kSSE4_1)) {
    return std::unexpected("the host processor has no SSE4.1");
  }
  aj::CodeHolder code;
  FirstError errors;
  if (const aj::Error e = code.init(runtime.environment()); e != aj::kErrorOk) {
    return std::unexpected(aj::DebugUtils::errorAsString(e));
  }
  code.setErrorHandler(&errors);
  aj::StringLogger logger;
  if (dump) code.setLogger(&logger);
  x86::Compiler cc(&code);

  JitTranslator t(cc, program, encoding);
  aj::FuncNode* function =
      cc.addFunc(aj::FuncSignatureT<std::int32_t, std::uint64_t>(aj::CallConvId::kHost));
  t.entry_block(entry);
  function->setArg(0, t.context);
  if (!t.translate_program(entry)) return std::unexpected(TOO_MANY_WAYS);
  cc.endFunc();
  cc.finalize();
  if (errors.text()) return std::unexpected(*errors.text());
  if (dump) fmt::print(stderr, "{}\n", logger.data());

  void* entry_code = nullptr;
  if (const aj::Error e = runtime.add(&entry_code, &code); e != aj::kErrorOk) {
    return std::unexpected(aj::DebugUtils::errorAsString(e));
  }
  return Generated{CodeModulePtr(new CodeModule(entry_code)),
                   reinterpret_cast<ShaderFunction>(entry_code)};
}

}  // namespace velmor::gpu::shader::jit
