// Writing the stuck report, and System::stuck_report over the process-wide switch and counter.
#include "velmor-core/src/system/stuck_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/system/run_loop_switches.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core {
namespace {

// Logs the CPU registers and the guest memory around them when execution keeps reaching a listed
// address. System::stuck_report supplies the list, the logger and a visit counter shared by the
// whole process; write_stuck_report decides whether this visit is due and writes the dump. The
// dump treats r1 as a node of a linked list and r13 as the stack pointer.
constexpr std::uint64_t FIRST_REPORT = 2000;
constexpr std::uint64_t REPORT_PERIOD = 5000;

std::string hex_and_float(std::uint32_t bits) {
  return fmt::format("{:08X}={}", bits, base::plain_float(std::bit_cast<float>(bits)));
}

// `count` words from `start`, 4 bytes apart, each through `form`.
template <class Form>
std::string words(memory::GuestMemory& memory, std::uint32_t start, std::uint32_t count,
                  Form form) {
  std::vector<std::string> parts;
  for (std::uint32_t i = 0; i < count; ++i) parts.push_back(form(memory.read_u32_at(start, 4 * i)));
  return fmt::format("{}", fmt::join(parts, " "));
}

std::string hex(std::uint32_t v) {
  return fmt::format("{:08X}", v);
}

}  // namespace

void write_stuck_report(const cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint32_t pc,
                        std::span<const std::uint32_t> listed, std::atomic<std::uint64_t>& visits,
                        log::Logger& log) {
  // Addresses that are not listed leave before the counter, so they do not bring a report closer.
  if (listed.empty() || std::find(listed.begin(), listed.end(), pc) == listed.end()) return;
  const std::uint64_t n = visits.fetch_add(1, std::memory_order_relaxed);
  // n is the count before this visit, so reports come at n = 2000, 7000, 12000 and so on. Listed
  // addresses share the one count.
  if (n % REPORT_PERIOD != FIRST_REPORT) return;
  const std::array<std::uint32_t, 16> r = cpu.r;
  const std::array<std::uint32_t, 32> s = cpu.s;

  std::vector<std::string> r_hex;
  for (const std::uint32_t v : r) r_hex.push_back(hex(v));
  log.warn("stuck at {:08X}: r [{}]", pc, fmt::join(r_hex, ", "));
  std::vector<std::string> s_texts;
  for (std::size_t i = 0; i < 16; ++i)
    s_texts.push_back(fmt::format("\"{}\"", hex_and_float(s[i])));
  log.warn("stuck at {:08X}: s0-s15 [{}]", pc, fmt::join(s_texts, ", "));
  log.warn("stuck at {:08X}: fpscr {:08X}", pc, cpu.fpscr);

  for (const auto& [name, value] : {std::pair{"r1", r[1]}, std::pair{"r0", r[0]}}) {
    const std::string dump = words(memory, value, 16, hex_and_float);
    log.warn("stuck at {:08X}: [{}={:08X}] {}", pc, name, value, dump);
  }

  std::vector<std::string> walk;
  std::uint32_t node = r[1];
  // The walk takes a fixed 24 steps and does not look for an end, so a list that loops back on
  // itself still finishes and shows up as repeating addresses.
  for (int i = 0; i < 24; ++i) {
    // The low byte of the word at +0x10 is shown as the flags; the link to the next node is at +4.
    const std::uint32_t flags = memory.read_u32_at(node, 0x10) & 0xFF;
    walk.push_back(fmt::format("{:08X}(f{:02X})", node, flags));
    node = memory.read_u32_at(node, 4);
  }
  log.warn("stuck at {:08X}: list from r1 by +4: {}", pc, fmt::join(walk, " -> "));

  const std::array<std::uint32_t, 2> nodes{r[1], memory.read_u32_at(r[1], 4)};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Twelve words from -0x10 cover the node's bytes up to +0x1F, so what lies just before the
    // node is seen too.
    const std::string dump = words(memory, nodes[i] - 0x10, 12, hex);
    log.warn("stuck at {:08X}: node {} {:08X} from -0x10: {}", pc, i, nodes[i], dump);
  }
  const std::string stack = words(memory, r[13], 48, hex);
  log.warn("stuck at {:08X}: stack at {:08X}: {}", pc, r[13], stack);
}

void System::stuck_report(std::uint32_t pc) {
  const std::vector<std::uint32_t>& listed = stuck_pc();
  // With nothing listed the call ends here, before the counter and the logger are set up.
  if (listed.empty()) return;
  static std::atomic<std::uint64_t> visits{0};
  static auto& core_log = log::logger("velmor_core");
  write_stuck_report(cpu, *memory, pc, listed, visits, core_log);
}

}  // namespace velmor::core
