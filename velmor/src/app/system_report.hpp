// The system report for bug reports: the title, the machine, the program version, two lines
// for the user and the last log lines in a fenced block.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

struct Session;

inline constexpr std::size_t REPORT_LOG_LINES = 40;

// The title information of the running system, when its header was read.
struct ReportTitle {
  std::uint64_t title_id = 0;
  std::string product_code;  // the header's 16 bytes, possibly ending in NULs
};

struct ReportFacts {
  std::string title_name;
  std::optional<ReportTitle> title;
  bool recompiled = false;  // the title runs from a recompiled library
  std::optional<std::string> renderer;
  std::vector<std::string> log_lines;  // oldest first
  std::string os;
  std::string cpu;
};

// Gathers the log lines, the renderer summary, the OS and the CPU, and writes the report.
[[nodiscard]] std::string build_system_report(std::string_view title_name,
                                              const std::optional<ReportTitle>& title,
                                              bool recompiled);

// The report of a running session: its display name, its title when it has a game image, and
// whether it runs a recompiled library (report_copy.cpp).
[[nodiscard]] std::string session_report(const Session& session);

[[nodiscard]] std::string format_system_report(const ReportFacts& facts);

// The region of a product code's last letter ("USA" for E); "unknown" for any other.
[[nodiscard]] std::string_view region_of(std::string_view product_code);

// The 48-byte CPUID brand string, decoded and trimmed; "unknown" when nothing is left.
[[nodiscard]] std::string cpu_brand_from(const std::array<std::uint8_t, 48>& brand);

// PRETTY_NAME of an os-release file without its quotes; "Linux" without one.
[[nodiscard]] std::string os_pretty_name(const std::filesystem::path& os_release);

}  // namespace velmor::app
