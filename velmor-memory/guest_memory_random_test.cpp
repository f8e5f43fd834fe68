// Seeded random map/unmap/mirror/query sequences checked against a naive interval model.
// VELMOR_TEST_RANDOM_ROUNDS sets the number of sequences (default 8).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {

// Readable mappings in failure messages.
void PrintTo(const MemoryMapping& m, std::ostream* os);
void PrintTo(const MemoryMapping& m, std::ostream* os) {
  *os << fmt::format("{{base 0x{:X}, size 0x{:X}, phys 0x{:X}, perms {}, kind {}}}", m.base, m.size,
                     m.phys, m.permissions, static_cast<int>(m.kind));
}

namespace {

constexpr std::uint32_t FIRST_PAGE = 0x100;
constexpr std::uint32_t WINDOW_PAGES = 48;
// Operations reach at most 8 pages past the window.
constexpr std::uint32_t CHECKED_PAGES = WINDOW_PAGES + 10;

// Mappings as an unordered list, page entries as physical addresses.
struct Model {
  std::vector<MemoryMapping> mappings;
  std::vector<std::uint32_t> read = std::vector<std::uint32_t>(CHECKED_PAGES, NO_PHYSICAL_ADDRESS);
  std::vector<std::uint32_t> write = std::vector<std::uint32_t>(CHECKED_PAGES, NO_PHYSICAL_ADDRESS);

  static bool backed(std::uint64_t p) {
    const auto inside = [p](std::uint64_t lo, std::uint64_t hi) {
      return p >= lo && p + 0x1000 <= hi;
    };
    return inside(0x18000000, 0x18600000) || inside(0x1FF00000, 0x1FF80000) ||
           inside(0x1FF80000, 0x20000000) || inside(0x20000000, 0x28000000);
  }

  void erase_base(std::uint32_t base) {
    std::erase_if(mappings, [base](const MemoryMapping& m) { return m.base == base; });
  }

  bool map(std::uint32_t vaddr, std::uint32_t phys, std::uint32_t size, std::uint32_t perms,
           MemoryKind kind) {
    const std::uint32_t pages = static_cast<std::uint32_t>((std::uint64_t{size} + 0xFFF) / 0x1000);
    // Refused: nothing, or pages past the top of the address space.
    if (pages == 0 || (vaddr >> 12) + std::uint64_t{pages} > 0x100000) return false;
    for (std::uint32_t j = 0; j < pages; ++j) {
      const std::uint64_t p = std::uint64_t{phys} + j * 0x1000;
      if (!backed(p)) continue;
      const std::uint32_t g = (vaddr >> 12) + j - FIRST_PAGE;
      if (g >= CHECKED_PAGES) continue;  // the top of the address space: only records are kept
      if (perms & 1) read.at(g) = static_cast<std::uint32_t>(p);
      if (perms & 2) write.at(g) = static_cast<std::uint32_t>(p);
    }
    const std::uint32_t base = vaddr & ~0xFFFu;
    erase_base(base);
    mappings.push_back({base, pages * 0x1000, phys, perms, kind});
    return true;
  }

  void unmap(std::uint32_t vaddr, std::uint32_t size) {
    if (std::uint64_t{vaddr} + size > std::uint64_t{1} << 32) return;
    for (std::uint32_t i = 0; i < size / 0x1000; ++i) {
      const std::uint32_t g = (vaddr >> 12) + i - FIRST_PAGE;
      if (g >= CHECKED_PAGES) continue;
      read.at(g) = NO_PHYSICAL_ADDRESS;
      write.at(g) = NO_PHYSICAL_ADDRESS;
    }
    const std::uint64_t hi = std::uint64_t{vaddr} + size;
    std::vector<MemoryMapping> kept;
    std::vector<MemoryMapping> added;
    // Cut pieces that land on the same base: the one cut from the higher mapping wins.
    std::sort(mappings.begin(), mappings.end(),
              [](const auto& a, const auto& b) { return a.base < b.base; });
    for (const MemoryMapping& m : mappings) {
      const std::uint64_t end = std::uint64_t{m.base} + m.size;
      if (!(m.base < hi && end > vaddr)) {
        kept.push_back(m);
        continue;
      }
      if (m.base < vaddr) added.push_back({m.base, vaddr - m.base, m.phys, m.permissions, m.kind});
      if (end > hi) {
        added.push_back({static_cast<std::uint32_t>(hi), static_cast<std::uint32_t>(end - hi),
                         static_cast<std::uint32_t>(m.phys + (hi - m.base)), m.permissions,
                         m.kind});
      }
    }
    mappings = kept;
    for (const MemoryMapping& m : added) {
      erase_base(m.base);
      mappings.push_back(m);
    }
  }

  std::optional<MemoryMapping> mapping_at(std::uint32_t addr) const {
    const MemoryMapping* best = nullptr;
    for (const MemoryMapping& m : mappings) {
      if (m.base <= addr && (best == nullptr || m.base > best->base)) best = &m;
    }
    if (best != nullptr && addr < std::uint64_t{best->base} + best->size) return *best;
    return std::nullopt;
  }

  MemoryInfo query(std::uint32_t addr) const {
    if (const auto m = mapping_at(addr)) return {m->base, m->size, m->permissions, m->kind};
    std::uint32_t start = 0;
    std::uint32_t end = 0xFFFFF000;
    const MemoryMapping* below = nullptr;
    for (const MemoryMapping& m : mappings) {
      if (m.base <= addr && (below == nullptr || m.base > below->base)) below = &m;
      if (m.base > addr) end = std::min(end, m.base);
    }
    if (below != nullptr) start = below->base + below->size;
    return {start, end - start, 0, MemoryKind::Free};
  }

  bool mirror(std::uint32_t dst, std::uint32_t src, std::uint32_t size) {
    const std::uint32_t total = (size + 0xFFF) & ~0xFFFu;
    if (std::uint64_t{dst & ~0xFFFu} + total > std::uint64_t{1} << 32) return false;
    if (std::uint64_t{src} + total > std::uint64_t{1} << 32) return false;
    std::uint32_t done = 0;
    while (done < total) {
      const auto m = mapping_at(src + done);
      if (!m) return false;
      const std::uint32_t end = m->base + m->size;
      const std::uint32_t chunk = std::min(end - (src + done), total - done);
      map(dst + done, m->phys + (src + done - m->base), chunk, m->permissions | 3,
          MemoryKind::Alias);
      done = end - src < total ? end - src : total;
    }
    return true;
  }
};

// Independent of both implementations: every page the tables map lies under a record (a page
// with an entry and no mapping would read data that query calls Free). Page 0 and the last page
// catch a range that wrapped. It holds for callers that keep the rules: unmap a range before
// mapping over it, and unmap whole pages (map over a mapping replaces the record of its base
// only, and an unaligned unmap clears whole pages but cuts records exactly). Even rounds keep
// the rules and check it; odd rounds break them and are checked against the model only.
void check_records_cover_tables(const GuestMemory& mem, const std::string& step, bool window) {
  std::vector<std::uint32_t> pages{0, 0xFFFFF};
  for (std::uint32_t i = 0; window && i < CHECKED_PAGES; ++i) pages.push_back(FIRST_PAGE + i);
  for (const std::uint32_t page : pages) {
    if (mem.backing_read_entry(page) == nullptr && mem.backing_write_entry(page) == nullptr)
      continue;
    const std::uint64_t lo = std::uint64_t{page} << 12;
    bool covered = false;
    for (const auto& [base, m] : mem.mappings()) {
      covered = covered || (base < lo + 0x1000 && std::uint64_t{base} + m.size > lo);
    }
    ASSERT_TRUE(covered) << step << ": page 0x" << std::hex << page
                         << " is mapped without a record";
  }
}

void check_same(GuestMemory& mem, const Model& model, const std::string& step, bool disciplined) {
  check_records_cover_tables(mem, step, disciplined);
  std::vector<MemoryMapping> expected = model.mappings;
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.base < b.base; });
  std::vector<MemoryMapping> actual;
  for (const auto& [base, m] : mem.mappings()) actual.push_back(m);
  ASSERT_EQ(actual, expected) << step;
  const PhysicalMemory& p = mem.physical();
  for (std::uint32_t i = 0; i < CHECKED_PAGES; ++i) {
    const std::uint32_t page = FIRST_PAGE + i;
    const auto phys = [&p](HostPage h) {
      return h == nullptr ? NO_PHYSICAL_ADDRESS : p.physical_of(h);
    };
    ASSERT_EQ(phys(mem.backing_read_entry(page)), model.read[i]) << step << " page " << page;
    ASSERT_EQ(phys(mem.backing_write_entry(page)), model.write[i]) << step << " page " << page;
    ASSERT_EQ(mem.fast_read_entry(page), mem.backing_read_entry(page)) << step;
    ASSERT_EQ(mem.fast_write_entry(page), mem.backing_write_entry(page)) << step;
  }
}

TEST(GuestMemoryRandom, MatchesANaiveIntervalModel) {
  int rounds = 8;
  if (const char* env = std::getenv("VELMOR_TEST_RANDOM_ROUNDS"))
    rounds = std::max(1, std::atoi(env));
  // The sequences log many unmapped pages and failed maps.
  struct Quiet {
    Quiet() { log::set_filter("off"); }
    ~Quiet() {
      const char* env = std::getenv("VELMOR_LOG");
      log::set_filter(env != nullptr ? env : "info");
    }
  } quiet;

  for (int round = 0; round < rounds; ++round) {
    std::mt19937 rng(0x5EED0000u + static_cast<unsigned>(round));
    const auto below = [&rng](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    };
    const auto address = [&] {
      std::uint32_t a = (FIRST_PAGE + below(WINDOW_PAGES)) * 0x1000;
      if (below(8) == 0) a += below(0x1000);
      return a;
    };
    const auto size = [&] {
      std::uint32_t s = below(9) * 0x1000;
      if (below(4) == 0) s += below(0x1000);
      return s;
    };
    const auto phys = [&]() -> std::uint32_t {
      switch (below(8)) {
        case 0:
          return 0x10000000;  // no memory
        case 1:
          return 0x185FE000 + below(2) * 0x1000;  // runs off the end of VRAM
        case 2:
          return 0x1FF7E000;  // DSP RAM into AXI WRAM
        default:
          return 0x20000000 + below(64) * 0x1000;
      }
    };

    GuestMemory mem(0, 0x4000000);
    Model model;
    const bool disciplined = round % 2 == 0;
    for (int step = 0; step < 300; ++step) {
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
      switch (below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          // Now and then a range at the top of the address space, which wraps when it is longer
          // than what is left there.
          const bool top = below(16) == 0;
          const std::uint32_t v = top ? 0xFFFFF000 - below(2) * 0x1000 + below(0x1000) : address();
          const std::uint32_t p = phys(), s = size(), perms = below(8);
          const auto kind = static_cast<MemoryKind>(below(MEMORY_KIND_COUNT));
          if (disciplined) {
            const std::uint32_t pages = (s + 0xFFF) / 0x1000 + 1;
            mem.unmap(v & ~0xFFFu, pages * 0x1000);
            model.unmap(v & ~0xFFFu, pages * 0x1000);
          }
          ASSERT_EQ(mem.map(v, p, s, perms, kind), model.map(v, p, s, perms, kind)) << where;
          if (top) {
            check_records_cover_tables(mem, where, false);
            mem.unmap(0xFFFFE000, 0x2000);
            model.unmap(0xFFFFE000, 0x2000);
          }
          break;
        }
        case 4:
        case 5: {
          std::uint32_t v = address(), s = size();
          if (disciplined) {
            v &= ~0xFFFu;
            s &= ~0xFFFu;
          }
          mem.unmap(v, s);
          model.unmap(v, s);
          break;
        }
        case 6: {
          const std::uint32_t d = address(), s = address(), n = size();
          if (disciplined) {
            mem.unmap(d & ~0xFFFu, ((n + 0xFFF) / 0x1000 + 1) * 0x1000);
            model.unmap(d & ~0xFFFu, ((n + 0xFFF) / 0x1000 + 1) * 0x1000);
          }
          ASSERT_EQ(mem.mirror(d, s, n), model.mirror(d, s, n)) << where;
          break;
        }
        default: {
          for (int q = 0; q < 8; ++q) {
            const std::uint32_t a = address();
            ASSERT_EQ(mem.query(a), model.query(a)) << where << " query " << a;
            ASSERT_EQ(mem.mapping_at(a), model.mapping_at(a)) << where;
          }
          // A word written through the tables lands at the model's physical address.
          const std::uint32_t a = address() & ~3u;
          const std::uint32_t i = (a >> 12) - FIRST_PAGE;
          const auto value = static_cast<std::uint32_t>(rng());
          mem.write_u32(a, value);
          if (model.write[i] != NO_PHYSICAL_ADDRESS) {
            std::array<std::uint8_t, 4> b{};
            ASSERT_TRUE(mem.physical().read(model.write[i] + (a & 0xFFF), b));
            ASSERT_EQ(base::load_le<std::uint32_t>(b.data()), value) << where;
          }
          if (model.read[i] != NO_PHYSICAL_ADDRESS) {
            std::array<std::uint8_t, 4> b{};
            ASSERT_TRUE(mem.physical().read(model.read[i] + (a & 0xFFF), b));
            ASSERT_EQ(mem.read_u32(a), base::load_le<std::uint32_t>(b.data())) << where;
          } else {
            ASSERT_EQ(mem.read_u32(a), 0u) << where;
          }
        }
      }
      check_same(mem, model, where, disciplined);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace velmor::memory
