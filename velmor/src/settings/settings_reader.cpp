// The settings reader over the TOML parser: known keys by exact name, values by field type,
// enumerations leniently, the binding tables slot by slot.
#include "velmor/src/settings/settings_reader.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "velmor/src/settings/settings_fields.hpp"

namespace velmor::settings {
namespace {

struct ReadError {
  std::string message;
  std::string path;  // dotted key path below the node that was read
  toml::source_position where{};
};

using Read = base::Status<ReadError>;
using Names = std::map<std::string, std::vector<std::string>>;

std::unexpected<ReadError> error(const toml::node& node, std::string message) {
  return std::unexpected(ReadError{std::move(message), {}, node.source().begin});
}

// Adds the key under which a failing value sat to the front of the error's path.
Read under(std::string_view key, Read read) {
  if (!read) {
    auto& path = read.error().path;
    path = path.empty() ? std::string(key)
                        : fmt::format("{}{}{}", key, path.starts_with('[') ? "" : ".", path);
  }
  return read;
}

std::string kind_of(const toml::node& node) {
  if (const auto* s = node.as_string()) return fmt::format("string \"{}\"", s->get());
  if (const auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (const auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_table()) return "map";
  if (node.is_array()) return "sequence";
  return "date or time";
}

std::unexpected<ReadError> invalid_type(const toml::node& node, std::string_view expected) {
  return error(node, fmt::format("invalid type: {}, expected {}", kind_of(node), expected));
}

// File order, so the first error reported is the first one a person reading the file meets.
using Entries = std::vector<std::pair<std::string_view, const toml::node*>>;

Entries in_file_order(const toml::table& table) {
  Entries entries;
  for (const auto& [key, node] : table) entries.emplace_back(key.str(), &node);
  std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
    const auto pa = a.second->source().begin;
    const auto pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// From halfway between FLT_MAX and 2^128 upwards a double rounds to an infinity; the plain
// conversion of such a value would be undefined.
float to_f32(double value) {
  if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    return value > 0 ? INF : -INF;
  }
  return static_cast<float>(value);
}

template <class E>
std::optional<E> read_enum(const toml::node& node) {
  if (const auto* s = node.as_string()) return value_from_name<E>(s->get());
  const auto* table = node.as_table();
  if (table == nullptr || table->size() != 1) return std::nullopt;
  // The iterator owns the pair it hands out, so it must outlive the binding.
  const auto first = table->begin();
  const auto& [key, value] = *first;
  const bool empty = (value.is_table() && value.as_table()->empty()) ||
                     (value.is_array() && value.as_array()->empty());
  if (!empty) return std::nullopt;
  return value_from_name<E>(key.str());
}

Read read_binding(const toml::node& node, Binding& out) {
  const auto* s = node.as_string();
  if (s == nullptr) return invalid_type(node, "a string");
  auto binding = Binding::parse(s->get());
  if (!binding) return error(node, std::move(binding).error());
  out = *binding;
  return {};
}

// A name, or the one-entry table form of an enumeration with an empty value.
Read read_button(const toml::node& node, std::uint16_t& out) {
  if (const auto* s = node.as_string()) {
    auto button = parse_button(s->get());
    if (!button) return error(node, std::move(button).error());
    out = *button;
    return {};
  }
  const auto* table = node.as_table();
  if (table == nullptr) return error(node, "wanted string or table");
  if (table->empty()) return error(node, "wanted exactly 1 element, found 0 elements");
  if (table->size() > 1) return error(node, "wanted exactly 1 element, more than 1 element");
  const auto first = table->begin();
  const auto& [key, value] = *first;
  auto button = parse_button(key.str());
  if (!button) return error(value, std::move(button).error());
  if (const auto* t = value.as_table()) {
    if (!t->empty()) return error(value, "expected empty table");
  } else if (const auto* a = value.as_array()) {
    if (!a->empty()) return error(value, "expected empty array");
  } else {
    return error(value, fmt::format("expected table, found {}", kind_of(value)));
  }
  out = *button;
  return {};
}

// A table by slot name (other keys skipped, missing slots keep their defaults) or an array by
// position; extra array elements are ignored.
template <class Table, class Value>
Read read_slots(const toml::node& node, Table& out, std::string_view expected,
                Read (*read_one)(const toml::node&, Value&)) {
  Table table;
  if (const auto* array = node.as_array()) {
    const std::size_t count = std::min(array->size(), Table::SLOT_COUNT);
    for (std::size_t i = 0; i < count; ++i) {
      VELMOR_TRY_STATUS(under(fmt::format("[{}]", i), read_one(*array->get(i), table.slot(i))));
    }
    out = table;
    return {};
  }
  const auto* entries = node.as_table();
  if (entries == nullptr) return invalid_type(node, expected);
  for (const auto& [key, value] : in_file_order(*entries)) {
    const auto info = Table::slot_info();
    const auto slot = std::ranges::find(info, key, &SlotInfo::name);
    if (slot == info.end()) continue;
    const auto index = static_cast<std::size_t>(slot - info.begin());
    VELMOR_TRY_STATUS(under(key, read_one(*value, table.slot(index))));
  }
  out = table;
  return {};
}

Read read_names(const toml::node& node, Names& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return invalid_type(node, "a map");
  Names names;
  for (const auto& [key, value] : in_file_order(*table)) {
    const auto* array = value->as_array();
    if (array == nullptr) return under(key, invalid_type(*value, "a sequence"));
    auto& list = names[std::string(key)];
    for (std::size_t i = 0; i < array->size(); ++i) {
      const auto& element = *array->get(i);
      const auto* s = element.as_string();
      if (s == nullptr) {
        return under(key, under(fmt::format("[{}]", i), invalid_type(element, "a string")));
      }
      list.push_back(s->get());
    }
  }
  out = std::move(names);
  return {};
}

template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  return "u64";
}

template <class T>
Read read_value(const toml::node& node, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    const auto* b = node.as_boolean();
    if (b == nullptr) return invalid_type(node, "a boolean");
    out = b->get();
  } else if constexpr (std::is_same_v<T, float>) {
    if (const auto* f = node.as_floating_point()) {
      out = to_f32(f->get());
    } else if (const auto* i = node.as_integer()) {
      out = static_cast<float>(i->get());
    } else {
      return invalid_type(node, "f32");
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    const auto* s = node.as_string();
    if (s == nullptr) return invalid_type(node, "a string");
    out = s->get();
  } else if constexpr (std::is_same_v<T, OptionalPath>) {
    const auto* s = node.as_string();
    if (s == nullptr) return invalid_type(node, "path string");
    out = std::filesystem::path(s->get());
  } else if constexpr (std::is_enum_v<T>) {
    // An unknown name keeps the field's default: one stale word costs no other setting.
    if (const auto value = read_enum<T>(node)) out = *value;
  } else if constexpr (std::is_same_v<T, Keys>) {
    return read_slots(node, out, "struct Keys", &read_binding);
  } else if constexpr (std::is_same_v<T, PadButtons>) {
    return read_slots(node, out, "struct PadButtons", &read_button);
  } else if constexpr (std::is_same_v<T, Names>) {
    return read_names(node, out);
  } else {
    static_assert(std::is_unsigned_v<T>);
    const auto* i = node.as_integer();
    if (i == nullptr) return invalid_type(node, unsigned_name<T>());
    const std::int64_t value = i->get();
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
      return error(
          node, fmt::format("invalid value: integer `{}`, expected {}", value, unsigned_name<T>()));
    }
    out = static_cast<T>(value);
  }
  return {};
}

std::string error_text(const ReadError& e) {
  std::string text = e.message;
  if (!e.path.empty()) text += fmt::format(" for key `{}`", e.path);
  if (e.where) text += fmt::format(" at line {}, column {}", e.where.line, e.where.column);
  return text;
}

struct Document {
  toml::table table;
  // A console_id above the signed 64-bit range, which the parser cannot hold.
  std::optional<std::uint64_t> big_console_id;
};

std::string parse_error_text(const toml::parse_error& e) {
  return fmt::format("{} at line {}, column {}", e.description(), e.source().begin.line,
                     e.source().begin.column);
}

// The decimal digits of a top-level "console_id = <digits>" line whose value lies above the
// signed range and within u64: where the digits start and end, and the value.
struct BigNumber {
  std::size_t begin;
  std::size_t end;
  std::uint64_t value;
};

std::optional<BigNumber> big_console_id_on(std::string_view line) {
  constexpr std::string_view KEY = "console_id";
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.substr(i, KEY.size()) != KEY) return std::nullopt;
  i = line.find_first_not_of(" \t", i + KEY.size());
  if (i == std::string_view::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos) return std::nullopt;
  const std::size_t begin = i;
  if (line[i] == '+') ++i;
  std::uint64_t value = 0;
  bool digit_before = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '_' && digit_before && i + 1 < line.size() && line[i + 1] >= '0' &&
        line[i + 1] <= '9') {
      continue;
    }
    if (c < '0' || c > '9') break;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
    digit_before = true;
  }
  if (!digit_before ||
      value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const std::size_t end = i;
  const std::size_t rest = line.find_first_not_of(" \t\r", end);
  if (rest != std::string_view::npos && line[rest] != '#') return std::nullopt;
  return BigNumber{begin, end, value};
}

std::string_view line_of(std::string_view text, std::size_t number, std::size_t& offset) {
  offset = 0;
  for (std::size_t n = 1; n < number; ++n) {
    const std::size_t lf = text.find('\n', offset);
    if (lf == std::string_view::npos) return {};
    offset = lf + 1;
  }
  return text.substr(offset, text.find('\n', offset) - offset);
}

// The parser keeps integers in 64 signed bits; a console_id drawn by an older build above that
// range is parsed as 0 in place and its value restored afterwards, once the reparse shows the
// line is the top-level key and not the inside of a string.
base::Result<Document, std::string> parse_document(std::string_view text) {
  try {
    return Document{toml::parse(text), std::nullopt};
  } catch (const toml::parse_error& e) {
    const std::size_t line_number = e.source().begin.line;
    std::size_t offset = 0;
    const auto number = big_console_id_on(line_of(text, line_number, offset));
    if (!number) return std::unexpected(parse_error_text(e));
    // Put together rather than replaced in place: g++ 12 sees a false overlap in the latter.
    std::string patched(text.substr(0, offset + number->begin));
    patched += '0';
    patched += text.substr(offset + number->end);
    try {
      toml::table table = toml::parse(patched);
      const toml::node* id = table.get("console_id");
      if (id == nullptr || !id->is_integer() || id->source().begin.line != line_number) {
        return std::unexpected(parse_error_text(e));
      }
      return Document{std::move(table), number->value};
    } catch (const toml::parse_error& again) {
      return std::unexpected(parse_error_text(again));
    }
  }
}

}  // namespace

base::Result<ReadSettings, std::string> read_settings_text(std::string_view text) {
  VELMOR_TRY(Document document, parse_document(text));
  ReadSettings out;
  for (const auto& [key, node] : in_file_order(document.table)) {
    out.keys_present.emplace(key);
    Read read;
    for_each_field(out.settings, [&](std::string_view name, auto& field, Field) {
      if (name == key) read = under(key, read_value(*node, field));
    });
    if (!read) return std::unexpected(error_text(read.error()));
  }
  if (document.big_console_id) out.settings.console_id = *document.big_console_id;
  return out;
}

base::Result<Settings, std::string> Settings::from_file_text(std::string_view text) {
  VELMOR_TRY(ReadSettings read, read_settings_text(text));
  return std::move(read.settings);
}

}  // namespace velmor::settings
