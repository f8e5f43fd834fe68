// Building the system report.
#include "velmor/src/app/system_report.hpp"

#include <cpuid.h>
#include <fmt/format.h>

#include <cstring>
#include <fstream>

#include "velmor-base/src/log_file.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/app/logging.hpp"
#include "velmor/src/updater/program_version.hpp"

namespace velmor::app {
namespace {

// The brand string is spread over three consecutive CPUID leaves of 16 bytes each, 48 bytes in
// all.
constexpr unsigned BRAND_FIRST_LEAF = 0x80000002;
constexpr unsigned BRAND_LAST_LEAF = 0x80000004;

std::string host_cpu_brand() {
  // The call gives the highest extended leaf the processor offers, or 0 without CPUID support.
  // Below the last brand leaf the string could not be read whole.
  if (__get_cpuid_max(0x80000000, nullptr) < BRAND_LAST_LEAF) return "unknown";
  std::array<std::uint8_t, 48> brand{};
  for (unsigned leaf = BRAND_FIRST_LEAF; leaf <= BRAND_LAST_LEAF; ++leaf) {
    std::array<unsigned, 4> regs{};
    __get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    // The four registers hold the text in this order, and each leaf fills its own 16 bytes: leaf
    // 0x80000003 goes to offset 16.
    std::memcpy(brand.data() + (leaf - BRAND_FIRST_LEAF) * 16, regs.data(), 16);
  }
  return cpu_brand_from(brand);
}

}  // namespace

std::string_view region_of(std::string_view product_code) {
  while (!product_code.empty() && product_code.back() == '\0') product_code.remove_suffix(1);
  // A code made only of NULs is empty by now, and back() must not be called on an empty view.
  if (product_code.empty()) return "unknown";
  // The match is case-sensitive: a code ending in P and two NULs gives EUR, while a lowercase e
  // gives unknown.
  switch (product_code.back()) {
    case 'A':
      return "World";
    case 'C':
      return "CHN";
    case 'E':
      return "USA";
    case 'J':
      return "JPN";
    case 'K':
      return "KOR";
    case 'P':
      return "EUR";
    case 'T':
      return "TWN";
    default:
      return "unknown";
  }
}

std::string cpu_brand_from(const std::array<std::uint8_t, 48>& brand) {
  std::string text = base::utf8_lossy(brand);
  const auto first = text.find_first_not_of('\0');
  if (first == std::string::npos) return "unknown";
  // Cuts the NULs at both ends but keeps those inside. With one NUL before 24 characters, first is
  // 1 and the last position 24, so the length is 24 - 1 + 1 = 24. Spaces go in the next step, once
  // no NUL shields them.
  text = text.substr(first, text.find_last_not_of('\0') - first + 1);
  std::string trimmed(base::trim_whitespace(text));
  return trimmed.empty() ? "unknown" : trimmed;
}

std::string os_pretty_name(const std::filesystem::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  // A file that cannot be opened fails the first read, so it ends in the same fallback as a file
  // without the key.
  while (std::getline(in, line)) {
    constexpr std::string_view KEY = "PRETTY_NAME=";
    if (!line.starts_with(KEY)) continue;
    std::string_view value = std::string_view(line).substr(KEY.size());
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    // An empty value does not end the search; a later line with the key can still supply the name.
    if (!value.empty()) return std::string(value);
  }
  return "Linux";
}

std::string format_system_report(const ReportFacts& facts) {
  std::string serial = "unknown";
  std::string_view region = "unknown";
  if (facts.title) {
    // The title id is padded to 16 uppercase hex digits, so 0x00040000000F7E00 keeps its three
    // leading zeros.
    serial = fmt::format("{:016X}", facts.title->title_id);
    region = region_of(facts.title->product_code);
  }
  std::string report;
  const auto entry = [&](std::string_view label, std::string_view value) {
    report += fmt::format("{}: {}\n", label, value);
  };
  entry("Name", facts.title_name);
  entry("Serial", serial);
  entry("Region", region);
  entry("OS", facts.os);
  entry("CPU", facts.cpu);
  entry("GPU", facts.renderer.value_or("unknown"));
  entry("Velmor version", fmt::format("v{}", updater::BUILT_IN_VERSION));
  entry("Rurodiriro", facts.recompiled ? "yes" : "no");
  entry("Status", "");
  entry("What happens", "");
  report += "\n```\n";
  // The comparison keeps the unsigned subtraction from wrapping on a short log: 400 lines skip
  // 360, two lines skip none.
  const std::size_t skip =
      facts.log_lines.size() > REPORT_LOG_LINES ? facts.log_lines.size() - REPORT_LOG_LINES : 0;
  for (std::size_t i = skip; i < facts.log_lines.size(); ++i) {
    report += facts.log_lines[i];
    report += '\n';
  }
  report += "```\n";
  return report;
}

// Only this function reads the live machine and log; the formatting depends on the facts alone and
// the built-in version, which lets tests feed it fixed values.
std::string build_system_report(std::string_view title_name,
                                const std::optional<ReportTitle>& title, bool recompiled) {
  ReportFacts facts;
  facts.title_name = std::string(title_name);
  facts.title = title;
  facts.recompiled = recompiled;
  facts.log_lines = log::log_state().lines();
  facts.renderer = renderer_summary();
  facts.os = os_pretty_name("/etc/os-release");
  facts.cpu = host_cpu_brand();
  return format_system_report(facts);
}

}  // namespace velmor::app
