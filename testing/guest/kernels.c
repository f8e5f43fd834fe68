/* Guest test kernels. Only fixed-width types, so the guest and the host compute the same values;
   no kernel keeps state between runs. */
#include "kernels.h"

static uint32_t lcg_next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

/* CRC-32 (reflected, polynomial 0xEDB88320): a table built at run time over a byte buffer, and
   the bitwise form over its first bytes. */
static uint32_t crc_table[256];
static uint8_t crc_input[4096];

uint32_t guest_crc32(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < sizeof crc_input; ++i) crc_input[i] = (uint8_t)(lcg_next(&seed) >> 24);

  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < sizeof crc_input; ++i) {
    crc = crc_table[(crc ^ crc_input[i]) & 0xFFu] ^ (crc >> 8);
  }
  crc ^= 0xFFFFFFFFu;

  uint32_t bitwise = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 256; ++i) {
    bitwise ^= crc_input[i];
    for (int k = 0; k < 8; ++k) bitwise = (bitwise >> 1) ^ (0xEDB88320u & (0u - (bitwise & 1u)));
  }
  return crc ^ (~bitwise << 1);
}

/* Sorting: records by key with a shell sort (record copies), signed halfwords with an insertion
   sort. The result folds the sorted order and a check that it is sorted. */
struct record {
  int32_t key;
  uint32_t payload;
};

static struct record records[384];
static int16_t halves[256];

uint32_t guest_sort(void) {
  uint32_t seed = 777;
  const uint32_t count = sizeof records / sizeof records[0];
  for (uint32_t i = 0; i < count; ++i) {
    records[i].key = (int32_t)lcg_next(&seed);
    records[i].payload = i;
  }
  for (uint32_t gap = count / 2; gap > 0; gap /= 2) {
    for (uint32_t i = gap; i < count; ++i) {
      struct record moving = records[i];
      uint32_t j = i;
      while (j >= gap && records[j - gap].key > moving.key) {
        records[j] = records[j - gap];
        j -= gap;
      }
      records[j] = moving;
    }
  }

  const uint32_t half_count = sizeof halves / sizeof halves[0];
  for (uint32_t i = 0; i < half_count; ++i) halves[i] = (int16_t)(lcg_next(&seed) >> 16);
  for (uint32_t i = 1; i < half_count; ++i) {
    int16_t moving = halves[i];
    int32_t j = (int32_t)i - 1;
    while (j >= 0 && halves[j] > moving) {
      halves[j + 1] = halves[j];
      --j;
    }
    halves[j + 1] = moving;
  }

  uint32_t sum = 0;
  uint32_t sorted = 1;
  for (uint32_t i = 0; i < count; ++i) {
    sum = sum * 31u + records[i].payload;
    if (i > 0 && records[i - 1].key > records[i].key) sorted = 0;
  }
  for (uint32_t i = 0; i < half_count; ++i) {
    sum = sum * 7u + (uint32_t)(int32_t)halves[i];
    if (i > 0 && halves[i - 1] > halves[i]) sorted = 0;
  }
  return sum ^ (sorted << 31);
}

/* Hashing: FNV-1a over generated strings into an open-addressing table, then look-ups that hit
   and miss; a 64-bit mixing step and a modulo reach the wide multiplies and the division helper. */
struct slot {
  uint32_t key;
  uint32_t value;
  uint64_t mix;
};

static struct slot table[1024];

static uint32_t fnv1a(const uint8_t* bytes, uint32_t length) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

static uint32_t make_key(uint32_t n) {
  uint8_t text[12];
  uint32_t length = 0;
  text[length++] = 'k';
  do {
    text[length++] = (uint8_t)('0' + n % 10u);
    n /= 10u;
  } while (n != 0);
  return fnv1a(text, length) | 1u; /* 0 marks an empty slot */
}

uint32_t guest_hash(void) {
  const uint32_t size = sizeof table / sizeof table[0];
  for (uint32_t i = 0; i < size; ++i) {
    table[i].key = 0;
    table[i].value = 0;
    table[i].mix = 0;
  }
  for (uint32_t n = 0; n < 600; ++n) {
    const uint32_t key = make_key(n);
    uint32_t at = key & (size - 1);
    while (table[at].key != 0 && table[at].key != key) at = (at + 1) & (size - 1);
    table[at].key = key;
    table[at].value += n;
    table[at].mix = (uint64_t)key * 0x9E3779B97F4A7C15ull + ((uint64_t)n << 40);
  }
  uint32_t hits = 0;
  uint64_t acc = 0;
  for (uint32_t n = 0; n < 900; n += 3) {
    const uint32_t key = make_key(n);
    uint32_t at = key & (size - 1);
    while (table[at].key != 0 && table[at].key != key) at = (at + 1) & (size - 1);
    if (table[at].key == key) {
      ++hits;
      acc += table[at].mix ^ table[at].value;
      acc = (acc << 7) | (acc >> 57);
    }
  }
  return hits ^ (uint32_t)acc ^ (uint32_t)(acc >> 32) ^ (uint32_t)(acc % 1000003u);
}

/* A small byte-code machine whose dense switch compiles to a jump table. */
static uint8_t code[512];

static uint32_t run_machine(uint32_t a, uint32_t b) {
  uint32_t stack[16];
  uint32_t depth = 0;
  for (uint32_t pc = 0; pc < sizeof code; ++pc) {
    switch (code[pc]) {
      case 0:
        a += b;
        break;
      case 1:
        a -= b;
        break;
      case 2:
        a ^= b << 3;
        break;
      case 3:
        b = a * 3u + 1u;
        break;
      case 4:
        a = (a >> 5) | (a << 27);
        break;
      case 5:
        if (depth < 16) stack[depth++] = a;
        break;
      case 6:
        if (depth > 0) b ^= stack[--depth];
        break;
      case 7:
        a = ~a;
        break;
      case 8:
        b += pc;
        break;
      case 9:
        a = (a & 0xFFFFu) * (b & 0xFFFFu);
        break;
      case 10:
        if ((a & 1u) != 0) pc += 2;
        break;
      case 11:
        a = (int32_t)a < (int32_t)b ? b - a : a - b;
        break;
      case 12:
        b = (b << 1) | (b >> 31);
        break;
      case 13:
        a += 0x1234u;
        break;
      default:
        a ^= 0x5A5A5A5Au;
        break;
    }
  }
  while (depth > 0) a += stack[--depth];
  return a ^ b;
}

uint32_t guest_switch(void) {
  uint32_t seed = 99;
  for (uint32_t i = 0; i < sizeof code; ++i) code[i] = (uint8_t)((lcg_next(&seed) >> 24) % 15u);
  uint32_t result = 0;
  for (uint32_t round = 0; round < 8; ++round) result = result * 33u + run_machine(round, ~round);
  return result;
}

/* Recursion: naive Fibonacci, Ackermann, and a recursive walk over a tree built in a pool. */
struct node {
  struct node* left;
  struct node* right;
  uint32_t value;
};

static struct node pool[255];

static uint32_t fib(uint32_t n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint32_t ackermann(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static struct node* build(uint32_t* next, uint32_t depth, uint32_t value) {
  struct node* node = &pool[(*next)++];
  node->value = value;
  node->left = depth > 1 ? build(next, depth - 1, value * 2u) : 0;
  node->right = depth > 1 ? build(next, depth - 1, value * 2u + 1u) : 0;
  return node;
}

static uint32_t walk(const struct node* node, uint32_t depth) {
  if (node == 0) return depth;
  return node->value * depth + walk(node->left, depth + 1) - walk(node->right, depth + 1);
}

uint32_t guest_recursion(void) {
  uint32_t next = 0;
  const struct node* root = build(&next, 8, 1);
  return fib(17) * 65599u + ackermann(2, 9) * 31u + walk(root, 0) + next;
}

/* Integer division: quotients and remainders of words by divisors of every width, unsigned and
   signed, through the compiler's division helpers. */
uint32_t guest_divide(void) {
  uint32_t seed = 0x2545F491u;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 600; ++i) {
    const uint32_t a = lcg_next(&seed) >> (i % 7u);
    const uint32_t width = lcg_next(&seed) >> 27;
    const uint32_t b = (lcg_next(&seed) >> width) | 1u;
    sum = sum * 33u + a / b + a % ((b + i) | 1u);
    /* Signed operands away from INT32_MIN / -1. */
    const int32_t sa = (int32_t)(a >> 1) - (int32_t)(i << 20);
    const int32_t sb = (i & 1u) != 0 ? -(int32_t)(b >> 1 | 1u) : (int32_t)(b >> 1 | 1u);
    sum ^= (uint32_t)(sa / sb) + (uint32_t)(sa % sb) * 7u;
  }
  return sum;
}

/* Computed jumps: jumps.S in the guest builds, the same functions in C on the host. */
#ifdef __arm__
uint32_t jumps_arm(uint32_t n);
uint32_t jumps_thumb(uint32_t n);
#else
static uint32_t jumps_arm(uint32_t n) {
  static const uint32_t straight[4] = {15, 14, 12, 8};
  uint32_t r = straight[n & 3u];
  const uint32_t j = (n >> 2) & 7u;
  if (j == 0) {
    r += 16;
  } else if (j == 1) {
    r += 32;
  } else if (j == 2) {
    r ^= 0x55;
  } else if (j == 3) {
    r *= 3;
  } else {
    r += j << 8;
  }
  return r;
}

static uint32_t jumps_thumb(uint32_t n) {
  static const uint32_t factor[4] = {0, 0, 4, 17};
  const uint32_t k = n & 3u;
  const uint32_t r = k == 0 ? n + 7 : k == 1 ? n ^ 0x3Cu : n * factor[k];
  return r + 1;
}
#endif

uint32_t guest_jumps(void) {
  uint32_t sum = 0;
  for (uint32_t n = 0; n < 2048; ++n) sum = sum * 31u + jumps_arm(n) + (jumps_thumb(n) << 3);
  return sum;
}

uint32_t guest_run_kernel(uint32_t index) {
  switch (index) {
    case GUEST_KERNEL_CRC32:
      return guest_crc32();
    case GUEST_KERNEL_SORT:
      return guest_sort();
    case GUEST_KERNEL_HASH:
      return guest_hash();
    case GUEST_KERNEL_SWITCH:
      return guest_switch();
    case GUEST_KERNEL_RECURSION:
      return guest_recursion();
    case GUEST_KERNEL_FLOAT_SINGLE:
      return guest_float_single();
    case GUEST_KERNEL_FLOAT_DOUBLE:
      return guest_float_double();
    case GUEST_KERNEL_MATRIX_SQRT:
      return guest_matrix_sqrt();
    case GUEST_KERNEL_DIVIDE:
      return guest_divide();
    case GUEST_KERNEL_JUMPS:
      return guest_jumps();
    default:
      return 0xFFFFFFFFu;
  }
}
