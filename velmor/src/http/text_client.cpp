// The HTTP client's run: started from argument lists, never a shell; its output read up to the
// limit while its error text is collected, then its exit waited for.
#include "velmor/src/http/text_client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::http {
namespace {

constexpr std::string_view TOO_LARGE = "The server's answer is larger than 16 MiB.";
constexpr std::string_view CURL_FAILURE = "HTTP request failed ({})";
// After the client closed its output it only has to exit; its own time-outs bound the transfer.
constexpr std::chrono::seconds CLIENT_EXIT_WAIT{30};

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
  std::optional<base::ChildExit> exit = child.wait_for(CLIENT_EXIT_WAIT);
  if (!exit) exit = child.kill();
  return Ran{*exit, std::move(*output)};
}

bool succeeded(const base::ChildExit& exit) {
  return exit.code == 0 && exit.signal == 0;
}

}  // namespace

base::Result<std::string, std::string> fetch_text(const TextRequest& request) {
  auto curl = base::ChildProcess::start("curl", request.curl_arguments, client_options());
  if (!curl) {
    auto wget = base::ChildProcess::start("wget", request.wget_arguments, client_options());
    if (!wget) {
      return std::unexpected(fmt::format("Neither curl nor wget is available ({})", wget.error()));
    }
    VELMOR_TRY(Ran ran, run_client(*wget, request.wget_failure));
    if (!succeeded(ran.exit)) {
      return std::unexpected(
          fmt::format(fmt::runtime(request.wget_failure), base::exit_status_text(ran.exit)));
    }
    return std::move(ran.output);
  }
  VELMOR_TRY(Ran ran, run_client(*curl, CURL_FAILURE));
  if (!succeeded(ran.exit)) {
    const std::string& error = curl->error_text();
    const std::string said =
        base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(error.data()), error.size()});
    const std::string_view trimmed = base::trim_whitespace(said);
    if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
    return std::unexpected(fmt::format(CURL_FAILURE, base::exit_status_text(ran.exit)));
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

}  // namespace velmor::http
