// The console's vertex program read from the program block and run instruction by instruction,
// computing what the translator's code computes: sources read before any write, products with
// zero times infinity zero, a 16-entry block stack that drops further pushes, and at most 65,536
// instructions executed. Every address stays inside the program block.

layout(std430, set = 0, binding = 5) readonly buffer Program {
    uint program_words[4096];
    uint descriptor_words[128];
};

// One register file, so that each operand is one read and each result one write: inputs at
// 0-15, temporaries at 16-31 (their own numbers), outputs at 32-47.
vec4 registers[48];

uint field(uint word, int low, int width) {
    return bitfieldExtract(word, low, width);
}

// Inputs, temporaries and float uniforms; `index` 1-3 offsets a uniform by a0, a1 or aL, and a
// uniform past 95 reads zero.
vec4 read_register(uint register_number, uint index) {
    if (register_number < 0x20u) {
        return registers[register_number];
    }
    uint u = register_number - 0x20u;
    if (index != 0u) {
        u += uint(address[int(index) - 1]);
    }
    if (u >= 96u) {
        return vec4(0.0);
    }
    return floats[u];
}

// Source k (0-2) of an instruction through its operand descriptor: swizzled, then negated.
vec4 source(uint register_number, uint index, uint descriptor, uint k) {
    vec4 value = read_register(register_number, index);
    int negate_bit = 4 + 9 * int(k);
    uint pattern = field(descriptor, negate_bit + 1, 8);
    vec4 picked = vec4(value[pattern >> 6], value[(pattern >> 4) & 3u], value[(pattern >> 2) & 3u],
                       value[pattern & 3u]);
    if (field(descriptor, negate_bit, 1) != 0u) {
        picked = -picked;
    }
    return picked;
}

// The components the mask selects (bit 3 x); the others keep their values.
void write_register(uint destination, uint mask, vec4 value) {
    uint at = destination < 0x10u ? destination + 32u : destination;
    bvec4 selected = notEqual(uvec4(mask) & uvec4(8u, 4u, 2u, 1u), uvec4(0u));
    registers[at] = mix(registers[at], value, selected);
}

// Modes 0 equal, 1 not equal (true for NaN), 2 less, 3 less or equal, 4 greater, 5 greater or
// equal, 6 and 7 true.
bool compare_mode(uint mode, float a, float b) {
    switch (mode) {
    case 0u:
        return a == b;
    case 1u:
        return !(a == b);
    case 2u:
        return a < b;
    case 3u:
        return a <= b;
    case 4u:
        return a > b;
    case 5u:
        return a >= b;
    default:
        return true;
    }
}

// The condition of BreakC, CallC, IfC and JmpC from the condition register.
bool condition_holds(uint word) {
    bool x = condition.x == (field(word, 25, 1) != 0u);
    bool y = condition.y == (field(word, 24, 1) != 0u);
    switch (field(word, 22, 2)) {
    case 0u:
        return x || y;
    case 1u:
        return x && y;
    case 2u:
        return x;
    default:
        return y;
    }
}

bool bool_uniform(uint word) {
    return (flags.x & (1u << field(word, 22, 4))) != 0u;
}

// Opcodes of the top six bits, as the instruction set numbers them.
const uint OP_ADD = 0x00u;
const uint OP_DP3 = 0x01u;
const uint OP_DP4 = 0x02u;
const uint OP_DPH = 0x03u;
const uint OP_DST = 0x04u;
const uint OP_EX2 = 0x05u;
const uint OP_LG2 = 0x06u;
const uint OP_LITP = 0x07u;
const uint OP_MUL = 0x08u;
const uint OP_SGE = 0x09u;
const uint OP_SLT = 0x0Au;
const uint OP_FLR = 0x0Bu;
const uint OP_MAX = 0x0Cu;
const uint OP_MIN = 0x0Du;
const uint OP_RCP = 0x0Eu;
const uint OP_RSQ = 0x0Fu;
const uint OP_MOVA = 0x12u;
const uint OP_MOV = 0x13u;
const uint OP_DPHI = 0x18u;
const uint OP_DSTI = 0x19u;
const uint OP_SGEI = 0x1Au;
const uint OP_SLTI = 0x1Bu;
const uint OP_BREAK = 0x20u;
const uint OP_NOP = 0x21u;
const uint OP_END = 0x22u;
const uint OP_BREAKC = 0x23u;
const uint OP_CALL = 0x24u;
const uint OP_CALLC = 0x25u;
const uint OP_CALLU = 0x26u;
const uint OP_IFU = 0x27u;
const uint OP_IFC = 0x28u;
const uint OP_LOOP = 0x29u;
const uint OP_JMPC = 0x2Cu;
const uint OP_JMPU = 0x2Du;
const uint OP_CMP = 0x2Eu;    // 0x2E-0x2F
const uint OP_MADI = 0x30u;   // 0x30-0x37
const uint OP_MAD = 0x38u;    // 0x38-0x3F

bool is_inverted(uint op) {
    return op >= OP_DPHI && op <= OP_SLTI;
}

// One arithmetic instruction (Cmp and Mova included; the multiply-adds are `op` OP_MAD and
// OP_MADI): every source read, then the result written. Opcodes the instruction set does not
// model do nothing.
void arithmetic(uint word, uint op) {
    bool mad = op >= OP_MADI;
    uint descriptor = descriptor_words[mad ? field(word, 0, 5) : field(word, 0, 7)];
    uint index = mad ? field(word, 22, 2) : field(word, 19, 2);
    uvec3 registers_read;
    uvec3 indices = uvec3(0u);
    if (op == OP_MAD) {
        registers_read = uvec3(field(word, 17, 5), field(word, 10, 7), field(word, 5, 5));
        indices.y = index;
    } else if (op == OP_MADI) {
        registers_read = uvec3(field(word, 17, 5), field(word, 12, 5), field(word, 5, 7));
        indices.z = index;
    } else if (is_inverted(op)) {
        registers_read = uvec3(field(word, 14, 5), field(word, 7, 7), 0u);
        indices.y = index;
    } else {
        registers_read = uvec3(field(word, 12, 7), field(word, 7, 5), 0u);
        indices.x = index;
    }
    vec4 a = source(registers_read.x, indices.x, descriptor, 0u);
    vec4 b = source(registers_read.y, indices.y, descriptor, 1u);
    vec4 c = source(registers_read.z, indices.z, descriptor, 2u);
    uint mask = descriptor & 0xFu;
    uint destination = mad ? field(word, 24, 5) : field(word, 21, 5);
    // Computed as written, as the translation's results are.
    precise vec4 result;
    switch (op) {
    case OP_ADD:
        result = a + b;
        break;
    case OP_DP3:
        result = vec4(dot3(a, b));
        break;
    case OP_DP4:
        result = vec4(dot4(a, b));
        break;
    case OP_DPH:
    case OP_DPHI:
        result = vec4(dot3(a, b) + b.w);
        break;
    case OP_DST:
    case OP_DSTI:
        result = vec4(1.0, multiply(a.y, b.y), a.z, b.w);
        break;
    case OP_EX2:
        result = vec4(exp2(a.x));
        break;
    case OP_LG2:
        result = vec4(log2(a.x));
        break;
    case OP_LITP:
        // Comparisons, not max and clamp, so NaN and -0.0 come out as on the console; the
        // source's denormals settled as the translation settles them.
        a = settle(a);
        condition = bvec2(a.x >= 0.0, a.w >= 0.0);
        result = vec4((a.x > 0.0 ? a.x : 0.0),
                      (a.y > 127.9961 ? 127.9961 : (a.y < -127.9961 ? -127.9961 : a.y)), 0.0,
                      (a.w > 0.0 ? a.w : 0.0));
        break;
    case OP_MUL:
        result = multiply4(a, b);
        break;
    case OP_SGE:
    case OP_SGEI:
        result = vec4(greaterThanEqual(a, b));
        break;
    case OP_SLT:
    case OP_SLTI:
        result = vec4(lessThan(a, b));
        break;
    case OP_FLR:
        result = floor(a);
        break;
    case OP_MAX:
        a = settle(a);
        b = settle(b);
        result = vec4(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z,
                      a.w > b.w ? a.w : b.w);
        break;
    case OP_MIN:
        a = settle(a);
        b = settle(b);
        result = vec4(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z,
                      a.w < b.w ? a.w : b.w);
        break;
    case OP_RCP:
        result = vec4(1.0 / a.x);
        break;
    case OP_RSQ:
        result = vec4(1.0 / sqrt(a.x));
        break;
    case OP_MOV:
        result = a;
        break;
    case OP_MAD:
    case OP_MADI:
        result = multiply4(a, b) + c;
        break;
    case OP_MOVA:
        if ((mask & 8u) != 0u) {
            address.x = to_int(a.x);
        }
        if ((mask & 4u) != 0u) {
            address.y = to_int(a.y);
        }
        return;
    case OP_CMP:
        condition = bvec2(compare_mode(field(word, 24, 3), a.x, b.x),
                          compare_mode(field(word, 21, 3), a.y, b.y));
        return;
    default:
        return;
    }
    write_register(destination, mask, result);
}

// Pops blocks up to and including the innermost loop and gives its return address; with no
// loop open the stack ends empty and execution goes on at `next`.
uint break_loop(uint next) {
    while (blocks > 0) {
        blocks--;
        if (block_loop[blocks]) {
            return block_return[blocks];
        }
    }
    return next;
}

void interpret() {
    uint pc = flags.y;
    uint budget = 0u;
    while (true) {
        // Blocks ending here, innermost first. The top is read only once blocks > 0 is known.
        while (blocks > 0) {
            int top = blocks - 1;
            if (pc != block_end[top]) {
                break;
            }
            address.z += block_increment[top];
            if (block_repeat[top] == 0u) {
                pc = block_return[top];
                blocks--;
            } else {
                block_repeat[top]--;
                pc = block_start[top];
            }
        }
        if (pc >= 4096u || budget >= 65536u) {
            return;
        }
        budget++;
        uint word = program_words[pc];
        uint op = word >> 26;
        uint next = pc + 1u;
        uint destination = field(word, 10, 12);
        uint count = field(word, 0, 8);
        if (op >= OP_MAD) {
            arithmetic(word, OP_MAD);
        } else if (op >= OP_MADI) {
            arithmetic(word, OP_MADI);
        } else if (op >= OP_CMP) {
            arithmetic(word, OP_CMP);
        } else if (op < OP_BREAK) {
            arithmetic(word, op);
        } else {
            switch (op) {
            case OP_END:
                return;
            case OP_CALL:
                next = enter(destination, count, next);
                break;
            case OP_CALLC:
                if (condition_holds(word)) {
                    next = enter(destination, count, next);
                }
                break;
            case OP_CALLU:
                if (bool_uniform(word)) {
                    next = enter(destination, count, next);
                }
                break;
            case OP_JMPC:
                if (condition_holds(word)) {
                    next = destination;
                }
                break;
            case OP_JMPU:
                // The low bit of the count turns the test around.
                if (bool_uniform(word) == ((count & 1u) == 0u)) {
                    next = destination;
                }
                break;
            case OP_IFU:
            case OP_IFC: {
                bool taken = op == OP_IFU ? bool_uniform(word) : condition_holds(word);
                uint after = destination + count;
                if (taken) {
                    next = enter(next, max(next, destination) - next, after);
                } else {
                    next = enter(destination, count, after);
                }
                break;
            }
            case OP_LOOP: {
                ivec4 integer = integers[field(word, 22, 2)];
                address.z = integer.y;
                if (blocks < 16) {
                    block_end[blocks] = destination + 1u;
                    block_return[blocks] = destination + 1u;
                    block_repeat[blocks] = uint(integer.x);
                    block_increment[blocks] = integer.z;
                    block_start[blocks] = next;
                    block_loop[blocks] = true;
                    blocks++;
                }
                break;
            }
            case OP_BREAK:
                next = break_loop(next);
                break;
            case OP_BREAKC:
                if (condition_holds(word)) {
                    next = break_loop(next);
                }
                break;
            default:
                // Nop, emits without a geometry stage, and encodings the set does not model.
                break;
            }
        }
        pc = next;
    }
}

// Where one output component comes from: the default for an absent one, zero for one past the
// enabled registers, else an output register's component.
float semantic_value(uint index, float fallback) {
    uint value = semantics[index >> 2][index & 3u];
    if (value == 0xFFFFFFFFu) {
        return fallback;
    }
    if (value >= 64u) {
        return 0.0;
    }
    return registers[32u + (value >> 2)][value & 3u];
}
