// Reading rules of the GPU's switches over the base parsers.
#include "velmor-gpu/src/switch_rules.hpp"

#include <cstdlib>
#include <limits>

#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::gpu {

bool presence(const char* raw) {
  return raw != nullptr;
}

// Missing or invalid text is an empty optional, which never equals "0", so the switch stays on.
bool on_unless_zero(const char* raw) {
  return text_of(raw) != std::string_view("0");
}

// The empty optional is ruled out first, so here missing and invalid text are off.
bool off_unless_set(const char* raw) {
  const auto text = text_of(raw);
  return text && *text != "0";
}

// The view points into the caller's string, so that string must outlive it.
std::optional<std::string_view> text_of(const char* raw) {
  if (raw == nullptr || !base::is_valid_utf8(raw)) return std::nullopt;
  return std::string_view(raw);
}

std::optional<std::string_view> trimmed(const char* raw) {
  return text_of(raw).transform([](std::string_view t) { return base::trim_whitespace(t); });
}

std::optional<std::uint64_t> unsigned_of(const char* raw) {
  return text_of(raw).and_then([](std::string_view t) { return base::parse_unsigned(t); });
}

std::optional<std::uint32_t> unsigned32_of(const char* raw) {
  const auto value = unsigned_of(raw);
  // The range test comes before the narrowing: without it 4294967296 would become 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<double> float_of(const char* raw) {
  return text_of(raw).and_then([](std::string_view t) { return base::parse_fraction(t); });
}

// A later setenv of the same name may invalidate the pointer and views made from it.
const char* raw_env(const char* name) {
  return std::getenv(name);
}

}  // namespace velmor::gpu
