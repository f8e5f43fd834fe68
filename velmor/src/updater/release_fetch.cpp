// The release host's answer through curl or wget: arguments as lists, never a shell; standard
// input empty, standard output and error read together, the answer capped.
#include "velmor/src/updater/release_fetch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::updater {
namespace {

constexpr std::string_view TOO_LARGE = "The server's answer is larger than 16 MiB.";
// After the client closed its output it only has to exit; its own time-outs bound the transfer.
constexpr std::chrono::seconds EXIT_WAIT{30};

std::vector<std::string> curl_arguments(std::string_view url) {
  // A redirect may never leave https; the first request's scheme is checked before. Without a
  // terminal curl would write its progress meter into the error text the user reads.
  return {"-fSL",
          "--connect-timeout",
          "15",
          "--max-time",
          "20",
          "-H",
          "Accept: application/vnd.github+json",
          "-H",
          "User-Agent: VigilantRurodiriro-Updater",
          "--proto",
          "=https,http",
          "--proto-redir",
          "=https",
          "--no-progress-meter",
          std::string(url)};
}

std::vector<std::string> wget_arguments(std::string_view url) {
  return {"--quiet",
          "--timeout=15",
          "--user-agent=VigilantRurodiriro-Updater",
          "--header=Accept: application/vnd.github+json",
          "-O",
          "-",
          std::string(url)};
}

base::ChildOptions client_options() {
  return {.empty_input = true, .output_pipe = true, .capture_error = true};
}

struct Ran {
  base::ChildExit exit;
  std::string output;
};

// The client's whole output and its exit; `failure` words a failed read.
base::Result<Ran, std::string> run_client(base::ChildProcess& child, std::string_view failure) {
  auto output = child.read_output(ANSWER_LIMIT_BYTES);
  if (!output) {
    (void)child.kill();
    if (output.error().over_limit) return std::unexpected(std::string(TOO_LARGE));
    return std::unexpected(fmt::format(fmt::runtime(failure), output.error().text));
  }
  std::optional<base::ChildExit> exit = child.wait_for(EXIT_WAIT);
  if (!exit) exit = child.kill();
  return Ran{*exit, std::move(*output)};
}

}  // namespace

base::Result<std::string, std::string> fetch_release_answer(std::string_view url) {
  auto curl = base::ChildProcess::start("curl", curl_arguments(url), client_options());
  if (!curl) {
    auto wget = base::ChildProcess::start("wget", wget_arguments(url), client_options());
    if (!wget) {
      return std::unexpected(fmt::format("Neither curl nor wget is available ({})", wget.error()));
    }
    VELMOR_TRY(Ran ran, run_client(*wget, "Release check failed ({})"));
    if (ran.exit.code != 0) {
      return std::unexpected(
          fmt::format("Release check failed ({})", base::exit_status_text(ran.exit)));
    }
    return std::move(ran.output);
  }
  VELMOR_TRY(Ran ran, run_client(*curl, "HTTP request failed ({})"));
  if (ran.exit.code != 0) {
    const std::string& error = curl->error_text();
    const std::string said =
        base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(error.data()), error.size()});
    const std::string_view trimmed = base::trim_whitespace(said);
    if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
    return std::unexpected(
        fmt::format("HTTP request failed ({})", base::exit_status_text(ran.exit)));
  }
  return std::move(ran.output);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto in = [](std::uint8_t b, std::uint8_t low, std::uint8_t high) {
    return b >= low && b <= high;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
      width = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // The bytes that belong to the sequence so far: the error's length, or incomplete at the end.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k == bytes.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      const bool fits = k == 1 ? in(at(i + k), low, high) : in(at(i + k), 0x80, 0xBF);
      if (!fits) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace velmor::updater
