// The scan tool's commands, snapshots and files.
#include "velmor-core/src/scan/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::scan {
namespace {

// Half-open, so end itself is not read. The 64-bit bounds let the walk in snapshot add sizes to an
// address near the top of the 32-bit space without wrapping.
struct Range {
  std::uint64_t start;
  std::uint64_t end;
};
// The ranges must stay ascending and must not overlap: snapshot walks them in this order, and its
// promise of ascending addresses rests on that.
constexpr std::array<Range, 4> SNAPSHOT_RANGES{{
    {0x00100000, 0x01000000},
    {0x08000000, 0x10000000},
    {0x14000000, 0x1C000000},
    {0x30000000, 0x40000000},
}};
// Snapshots read mapped memory in pieces of this size, whatever the mapping's size.
constexpr std::uint64_t READ_PIECE = 0x10000;
// A command is a line or two: a larger file is not read.
constexpr std::uint64_t COMMAND_FILE_LIMIT = 0x10000;

// std::from_chars takes no leading plus, so one is removed here. Just one: "++5" still fails to
// parse.
std::string_view without_plus(std::string_view s) {
  return !s.empty() && s.front() == '+' ? s.substr(1) : s;
}

// The whole word has to be a number that fits T: "12x", an empty word, a lone "+" and an
// overflowing value all give nullopt, and so does "-1" for an unsigned T.
template <class T>
std::optional<T> parse_whole(std::string_view s, int radix) {
  s = without_plus(s);
  T value{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, radix);
  if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The prefix is looked for before the plus is dropped, so "+1234ABCD" and "0x10" parse, while
// "+0x10" stops at the x and becomes 0. Whatever can't be read becomes 0 too, so a mistyped
// address means address 0 and not an error.
std::uint32_t parse_hex_field(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  return parse_whole<std::uint32_t>(s, 16).value_or(0);
}

std::optional<float> parse_float(std::string_view s) {
  s = without_plus(s);
  float value = 0.0f;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The span from tab to carriage return also takes in newline, vertical tab and form feed. Unlike
// std::isspace it doesn't depend on the locale or on the sign of char.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The words are views into text, so they are valid only as long as the text they were cut from.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // With trailing whitespace the last round starts at the end of the text, and without this
    // check it would add an empty word and change the word count that run_command goes by.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

float as_float(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

// The filter tests; old and new are the candidate's stored and current values.
bool keeps(std::string_view test, std::uint32_t n, float x, std::uint32_t old_value,
           std::uint32_t new_value) {
  const float old_f = as_float(old_value);
  const float new_f = as_float(new_value);
  if (test == "ltu") return new_value < n;
  if (test == "gtu") return new_value > n;
  // A NaN fails the comparison anyway; the finite check is there for infinity, as -inf would
  // otherwise pass as less than x.
  if (test == "ltf") return std::isfinite(new_f) && new_f < x;
  if (test == "gtf") return std::isfinite(new_f) && new_f > x;
  // The comparison is unsigned: a counter going from 0 to 0xFFFFFFFF (-1 when signed) counts as
  // increased, not decreased.
  if (test == "decu") return new_value < old_value;
  if (test == "incu") return new_value > old_value;
  if (test == "decf") return std::isfinite(old_f) && std::isfinite(new_f) && new_f < old_f;
  if (test == "incf") return std::isfinite(old_f) && std::isfinite(new_f) && new_f > old_f;
  if (test == "same") return new_value == old_value;
  if (test == "diff") return new_value != old_value;
  if (test == "equu") return new_value == n;
  // An absolute tolerance: 2.5 passes for 2.50001, as they differ by about 0.00001. NaN and
  // infinity fail without a finite check, since their difference from a finite x is never small.
  if (test == "equf") return std::fabs(new_f - x) < 0.0001f;
  return true;  // "show" and every unknown word
}

std::optional<std::string> read_command_file(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file || file->size() > COMMAND_FILE_LIMIT) return std::nullopt;
  std::string text(file->size(), '\0');
  const std::size_t n =
      file->pread_full(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  // Fewer bytes may have been read than the size promised; the zero padding left over must not
  // become part of the command.
  text.resize(n);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void write_quietly(const std::filesystem::path& path, std::string_view text) {
  // A link at the path is replaced, never written through; a failure is ignored.
  (void)base::write_file_replacing(
      path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

std::string output_line(Word w) {
  return fmt::format("{:08X} {:08X} {} {}\n", w.address, w.value, w.value,
                     base::plain_float(as_float(w.value)));
}

std::vector<Word> snapshot(const memory::GuestMemory& memory) {
  std::vector<Word> words;
  std::vector<std::uint8_t> piece;
  for (const Range& range : SNAPSHOT_RANGES) {
    std::uint64_t a = range.start;
    while (a < range.end) {
      // Each query answers for a whole mapping, so the walk goes from mapping to mapping and not
      // page by page.
      const memory::MemoryInfo info = memory.query(static_cast<std::uint32_t>(a));
      // Moves on by at least 0x1000 even if the reported region ends at or before a, so the loop
      // is sure to end.
      const std::uint64_t next = std::max(std::uint64_t{info.base} + info.size, a + 0x1000);
      if (info.kind != memory::MemoryKind::Free && (info.permissions & memory::PERM_READ) != 0) {
        const std::uint64_t to = std::min(next, range.end);
        // Reading starts inside the range even when the mapping begins below it, and stops when
        // fewer than four bytes are left.
        for (std::uint64_t from = std::max<std::uint64_t>(a, info.base); from + 4 <= to;) {
          // The length is rounded down to whole words and is at least 4 thanks to the loop
          // condition. With 0x12345 bytes left, the pieces are 0x10000 and then 0x2344 bytes, and
          // the last byte is left out.
          const std::uint64_t length = std::min(READ_PIECE, (to - from) & ~std::uint64_t{3});
          piece.resize(length);
          memory.read_bytes(static_cast<std::uint32_t>(from), piece);
          for (std::uint64_t i = 0; i + 4 <= length; i += 4) {
            words.push_back({static_cast<std::uint32_t>(from + i),
                             base::load_le<std::uint32_t>(piece.data() + i)});
          }
          from += length;
        }
      }
      a = next;
    }
  }
  return words;
}

void ScanState::step(memory::GuestMemory& memory) {
  ++frames_;
  // Pins are written in the order they were added, so of two pins on one address the later one
  // wins.
  for (const Word& pin : pins_) {
    std::array<std::uint8_t, 4> bytes{};
    base::store_le(bytes.data(), pin.value);
    memory.write_bytes(pin.address, bytes);
  }
  // frames_ was raised first, so the first look at the file comes on the 20th call.
  if (frames_ % COMMAND_INTERVAL != 0) return;
  const std::filesystem::path command_path = folder_ / "scan.cmd";
  const std::optional<std::string> text = read_command_file(command_path);
  // A file that is missing, too large or not valid UTF-8 ends the step here, before the removal,
  // so it stays in place and is tried again at the next look.
  if (!text) return;
  // Deleted before it runs, so a command runs once even when it takes long.
  std::error_code ignored;
  std::filesystem::remove(command_path, ignored);
  run_command(memory, *text);
}

// A command is recognised by its first word together with its word count. Everything else goes to
// filter, where an unknown test keeps all candidates that are still readable: "snap now" takes no
// fresh snapshot but refreshes the values and adds an undo step.
void ScanState::run_command(memory::GuestMemory& memory, std::string_view text) {
  const std::vector<std::string_view> w = split_words(text);
  if (w.empty()) {
    // Nothing to do; the answer is still written.
  } else if (w.size() == 3 && w[0] == "dump") {
    dump(memory, w[1], w[2]);
  } else if (w.size() == 3 && w[0] == "pin") {
    pins_.push_back({parse_hex_field(w[1]), parse_hex_field(w[2])});
  } else if (w.size() == 1 && w[0] == "unpin") {
    pins_.clear();
  } else if (w.size() == 1 && w[0] == "snap") {
    // The list being replaced is not pushed to history_, so an undo after "snap" returns to the
    // list from before the latest recorded filter.
    candidates_ = snapshot(memory);
  } else if (w.size() == 1 && w[0] == "undo") {
    if (!history_.empty()) {
      candidates_ = std::move(history_.back());
      history_.pop_back();
    }
  } else {
    filter(memory, w[0], w.size() > 1 ? w[1] : std::string_view{});
  }
  // Written after each command, "dump" and "pin" included, so a changed scan.out shows that the
  // command has run.
  std::string out =
      fmt::format("{} candidates after {}\n", candidates_.size(), base::trim_whitespace(text));
  if (candidates_.size() <= LISTED_LIMIT) {
    for (const Word& c : candidates_) out += output_line(c);
  }
  write_output(out);
}

void ScanState::filter(memory::GuestMemory& memory, std::string_view test,
                       std::string_view argument) {
  // The argument is read both as an integer and as a float, and the test picks the one it needs. A
  // missing or unreadable argument is 0, so "gtu x" acts as "gtu 0".
  const std::uint32_t n = parse_whole<std::uint32_t>(argument, 10).value_or(0);
  const float x = parse_float(argument).value_or(0.0f);
  std::unordered_map<std::uint32_t, std::uint32_t> now;
  {
    // The scope frees this list before the candidates are copied for undo; only the map is needed
    // from here on.
    const std::vector<Word> words = snapshot(memory);
    now.reserve(words.size());
    for (const Word& word : words) now.emplace(word.address, word.value);
  }
  std::vector<Word> old = std::move(candidates_);
  candidates_.clear();
  // Pushed as a copy, since the loop below still reads old. A list at or above the limit is not
  // recorded, so the next undo skips past it to an earlier one.
  if (old.size() < HISTORY_LIMIT) history_.push_back(old);
  for (const Word& c : old) {
    const auto it = now.find(c.address);
    if (it == now.end()) continue;  // no longer mapped or readable
    // The current value is stored, not the old one, so the next "incu" or "decf" compares with the
    // moment of this filter and not with the first snapshot.
    if (keeps(test, n, x, c.value, it->second)) candidates_.push_back({c.address, it->second});
  }
}

void ScanState::dump(memory::GuestMemory& memory, std::string_view address,
                     std::string_view count) {
  const std::uint32_t start = parse_hex_field(address);
  // An unreadable count means 16 words, while an explicit 0 stays 0 and gives an empty dump.out.
  const std::uint64_t words =
      std::min(parse_whole<std::uint64_t>(count, 10).value_or(16), DUMP_LIMIT);
  // What the GPU drew there reaches memory first; a dump that wraps past the top of the address
  // space is synced up to the top.
  if (before_read_) {
    // For start 0xFFFFFFF8 and 4 words, 16 bytes are wanted but only 8 remain below 4 GiB, so the
    // length is 8.
    before_read_(start, static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(words * 4, (1ULL << 32) - start)));
  }
  std::string out;
  for (std::uint32_t i = 0; i < words; ++i) {
    // Unsigned arithmetic wraps, so the word after 0xFFFFFFFC is read at address 0.
    const std::uint32_t a = start + 4 * i;
    std::array<std::uint8_t, 4> bytes{};
    memory.read_bytes(a, bytes);
    out += output_line({a, base::load_le<std::uint32_t>(bytes.data())});
  }
  write_quietly(folder_ / "dump.out", out);
}

void ScanState::write_output(std::string_view text) const {
  write_quietly(folder_ / "scan.out", text);
}

void step(System& system) {
  const auto& folder = memory::scan_folder();
  if (!folder) return;
  static std::mutex mutex;
  // Built once, under the language's guarantee for local statics, so the log line also appears
  // once and later calls keep the first folder.
  static ScanState state = [&] {
    static auto& scan_log = log::logger("velmor_core::scan");
    scan_log.info("memory search on, commands in {}/scan.cmd", folder->string());
    return ScanState(*folder);
  }();
  const std::lock_guard lock(mutex);
  // The sync runs inside state.step, and only for a "dump". The GPU has to be idle first, or
  // drawing still under way could miss the copy to memory.
  state.set_before_read([&system](std::uint32_t start, std::uint32_t length) {
    system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    system.gpu->gpu().sync_memory(*system.memory, system.kernel->linear_base, start, length);
  });
  state.step(*system.memory);
  // The callback holds a reference to system, while the static state outlives this call; clearing
  // it keeps that reference from being used after the System is gone.
  state.set_before_read(nullptr);
}

}  // namespace velmor::core::scan
