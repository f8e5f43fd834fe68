// The release records through the JSON parser's events: each value is checked against the field
// it fills as it arrives, so the first fault in the text is the one reported, with where it
// stopped the reading. Keys a record does not list are skipped with whatever they hold.
#include "velmor/src/updater/record_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "velmor-base/src/debug_format.hpp"
#include "velmor/src/updater/json_errors.hpp"

namespace velmor::updater {
namespace {

using Json = nlohmann::json;
using json::Place;

// Nested arrays and objects the reader follows, the outermost counting as the first.
constexpr std::size_t DEPTH_LIMIT = 128;

// What the reader wants next.
enum class Want : std::uint8_t {
  Release,
  Asset,
  Installed,
  ReleaseList,
  AssetList,
  Text,
  OptionalText,
  Bool,
  Size,
  Skip,     // a value no record lists
  Nothing,  // a record written as an array is complete
};

struct Field {
  std::string_view key;
  Want want;
  bool required;
};

// Each record's fields in declaration order, the order of its array form.
constexpr std::array<Field, 6> RELEASE_FIELDS{{
    {"tag_name", Want::Text, true},
    {"name", Want::OptionalText, false},
    {"prerelease", Want::Bool, false},
    {"draft", Want::Bool, false},
    {"body", Want::OptionalText, false},
    {"assets", Want::AssetList, false},
}};
constexpr std::array<Field, 4> ASSET_FIELDS{{
    {"name", Want::Text, true},
    {"browser_download_url", Want::Text, true},
    {"size", Want::Size, false},
    {"updated_at", Want::Text, false},
}};
constexpr std::array<Field, 2> INSTALLED_FIELDS{{
    {"tag", Want::Text, true},
    {"asset_updated_at", Want::Text, true},
}};

bool is_record(Want want) {
  return want == Want::Release || want == Want::Asset || want == Want::Installed;
}

std::span<const Field> fields_of(Want record) {
  if (record == Want::Release) return RELEASE_FIELDS;
  if (record == Want::Asset) return ASSET_FIELDS;
  return INSTALLED_FIELDS;
}

std::string_view record_name(Want record) {
  if (record == Want::Release) return "struct GhRelease";
  if (record == Want::Asset) return "struct GhAsset";
  return "struct InstalledRecord";
}

// The wanted value in the words of the type errors.
std::string_view expected_text(Want want) {
  switch (want) {
    case Want::Text:
    case Want::OptionalText:
      return "a string";
    case Want::Bool:
      return "a boolean";
    case Want::Size:
      return "u64";
    case Want::ReleaseList:
    case Want::AssetList:
      return "a sequence";
    default:
      return record_name(want);
  }
}

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// One scalar value of the text.
struct Scalar {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String } kind;
  bool flag = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string* text = nullptr;

  [[nodiscard]] std::string found() const {
    switch (kind) {
      case Kind::Null:
        return "null";
      case Kind::Bool:
        return fmt::format("boolean `{}`", flag);
      case Kind::Unsigned:
        return fmt::format("integer `{}`", unsigned_value);
      case Kind::Signed:
        return fmt::format("integer `{}`", signed_value);
      case Kind::Float:
        return fmt::format("floating point `{}`", float_text(float_value));
      case Kind::String:
        return fmt::format("string {}", base::debug_quoted(*text));
    }
    return {};
  }
};

// One open array or object.
struct Frame {
  Want role;  // a record, a list or a skipped value
  bool array;
  std::size_t items = 0;    // elements or members read
  int field = -1;           // an object record's field for the value after the key; -1: skipped
  std::uint32_t given = 0;  // an object record's fields given, one bit each
  bool keyed = false;       // an object's key read, its value not yet
};

class RecordEvents final : public nlohmann::json_sax<Json> {
 public:
  RecordEvents(std::string_view text, Want root) : text_(text), root_(root) {}

  bool null() override { return literal({.kind = Scalar::Kind::Null}, 4); }
  bool boolean(bool value) override {
    return literal({.kind = Scalar::Kind::Bool, .flag = value}, value ? 4 : 5);
  }
  bool number_integer(number_integer_t value) override {
    return number({.kind = Scalar::Kind::Signed, .signed_value = value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return number({.kind = Scalar::Kind::Unsigned, .unsigned_value = value});
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return number({.kind = Scalar::Kind::Float, .float_value = value});
  }
  bool string(string_t& value) override {
    const std::size_t start = json::token_start(text_, read_);
    read_ = json::string_end(text_, start);
    return deliver({.kind = Scalar::Kind::String, .text = &value}, start);
  }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*elements*/) override { return open(false); }
  bool start_array(std::size_t /*elements*/) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override;
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    error_ = json::syntax_error(text_, read_, place());
    return false;
  }

  [[nodiscard]] RecordsRead take() && { return std::move(read_records_); }
  [[nodiscard]] std::string error() && { return std::move(error_); }

 private:
  bool fail(std::string_view reason, std::size_t read) {
    error_ = json::error_at(text_, read, reason);
    return false;
  }
  bool type_error(std::string_view found, Want want, std::size_t read) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected_text(want)), read);
  }

  bool literal(const Scalar& value, std::size_t length) {
    const std::size_t start = json::token_start(text_, read_);
    read_ = start + length;
    return deliver(value, start);
  }
  bool number(const Scalar& value);
  bool deliver(const Scalar& value, std::size_t start);
  void store(const Frame& record, const Scalar& value);
  bool open(bool array);
  bool close();
  // The value the next one completes: the top or the innermost frame moves on.
  bool completed();

  [[nodiscard]] Want wanted() const;
  [[nodiscard]] Place place() const;

  std::string_view text_;
  Want root_;
  std::size_t read_ = 0;  // the end of the last well-formed token
  bool top_read_ = false;
  std::vector<Frame> frames_;
  // The records being read: the nesting never repeats a kind.
  GhRelease release_;
  GhAsset asset_;
  RecordsRead read_records_;
  std::string error_;
};

Want RecordEvents::wanted() const {
  if (frames_.empty()) return top_read_ ? Want::Nothing : root_;
  const Frame& frame = frames_.back();
  switch (frame.role) {
    case Want::ReleaseList:
      return Want::Release;
    case Want::AssetList:
      return Want::Asset;
    case Want::Skip:
      return Want::Skip;
    default:
      break;
  }
  const std::span<const Field> fields = fields_of(frame.role);
  if (frame.array) return frame.items < fields.size() ? fields[frame.items].want : Want::Nothing;
  return frame.field < 0 ? Want::Skip : fields[static_cast<std::size_t>(frame.field)].want;
}

Place RecordEvents::place() const {
  if (frames_.empty()) return top_read_ ? Place::TopEnd : Place::TopValue;
  const Frame& frame = frames_.back();
  if (frame.array) {
    if (is_record(frame.role) && frame.items == fields_of(frame.role).size()) {
      return Place::ArrayFull;
    }
    return frame.items == 0 ? Place::ArrayStart : Place::ArrayNext;
  }
  if (frame.keyed) return Place::ObjectColon;
  return frame.items == 0 ? Place::ObjectStart : Place::ObjectNext;
}

bool RecordEvents::number(const Scalar& value) {
  const std::size_t start = json::token_start(text_, read_);
  // The parser ends a number at a second leading zero and reads the rest as the next value.
  const std::size_t digits = text_[start] == '-' ? start + 1 : start;
  if (text_[digits] == '0' && digits + 1 < text_.size() && text_[digits + 1] >= '0' &&
      text_[digits + 1] <= '9') {
    return fail("invalid number", digits + 2);
  }
  read_ = json::number_end(text_, start);
  return deliver(value, start);
}

bool RecordEvents::deliver(const Scalar& value, std::size_t start) {
  using Kind = Scalar::Kind;
  const Want want = wanted();
  bool fits = false;
  switch (want) {
    case Want::Skip:
      return completed();
    case Want::Nothing:
      return fail("trailing characters", start + 1);
    case Want::Text:
      fits = value.kind == Kind::String;
      break;
    case Want::OptionalText:
      fits = value.kind == Kind::String || value.kind == Kind::Null;
      break;
    case Want::Bool:
      fits = value.kind == Kind::Bool;
      break;
    case Want::Size:
      // The parser gives a signed number only for a leading '-': "-0" is the one that fits.
      if (value.kind == Kind::Signed && value.signed_value < 0) {
        return fail(fmt::format("invalid value: {}, expected u64", value.found()), read_);
      }
      fits = value.kind == Kind::Unsigned || value.kind == Kind::Signed;
      break;
    default:
      break;
  }
  if (!fits) return type_error(value.found(), want, read_);
  store(frames_.back(), value);
  return completed();
}

void RecordEvents::store(const Frame& record, const Scalar& value) {
  const std::size_t field = record.array ? record.items : static_cast<std::size_t>(record.field);
  const auto text = [&] { return value.text != nullptr ? std::move(*value.text) : std::string(); };
  const auto optional_text = [&]() -> std::optional<std::string> {
    if (value.kind == Scalar::Kind::Null) return std::nullopt;
    return text();
  };
  const auto size = [&] {
    return value.kind == Scalar::Kind::Unsigned ? value.unsigned_value : std::uint64_t{0};
  };
  if (record.role == Want::Release) {
    GhRelease& r = release_;
    if (field == 0) r.tag_name = text();
    if (field == 1) r.name = optional_text();
    if (field == 2) r.prerelease = value.flag;
    if (field == 3) r.draft = value.flag;
    if (field == 4) r.body = optional_text();
  } else if (record.role == Want::Asset) {
    GhAsset& a = asset_;
    if (field == 0) a.name = text();
    if (field == 1) a.browser_download_url = text();
    if (field == 2) a.size = size();
    if (field == 3) a.updated_at = text();
  } else {
    InstalledRecord& i = read_records_.installed;
    if (field == 0) i.tag = text();
    if (field == 1) i.asset_updated_at = text();
  }
}

bool RecordEvents::open(bool array) {
  const std::size_t start = json::token_start(text_, read_);
  read_ = start + 1;
  const Want want = wanted();
  if (want == Want::Nothing) return fail("trailing characters", start + 1);
  const std::string_view found = array ? "sequence" : "map";
  const bool list = want == Want::ReleaseList || want == Want::AssetList;
  const bool container = want == Want::Skip || is_record(want) || (list && array);
  // Where a value of another type stands, reading stopped before it.
  if (!container) return type_error(found, want, start);
  if (frames_.size() + 1 >= DEPTH_LIMIT) return fail("recursion limit exceeded", start + 1);
  frames_.push_back(Frame{.role = want, .array = array});
  if (want == Want::Release) release_ = {};
  if (want == Want::Asset) asset_ = {};
  if (want == Want::Installed) read_records_.installed = {};
  return true;
}

bool RecordEvents::key(string_t& key) {
  const std::size_t start = json::token_start(text_, read_);
  read_ = json::string_end(text_, start);
  Frame& frame = frames_.back();
  frame.keyed = true;
  frame.field = -1;
  if (!is_record(frame.role)) return true;
  const std::span<const Field> fields = fields_of(frame.role);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key != key) continue;
    const std::uint32_t bit = 1U << i;
    if ((frame.given & bit) != 0) {
      // The record gives up after the key and the blanks after it.
      return fail(fmt::format("duplicate field `{}`", fields[i].key),
                  json::skip_blanks(text_, read_));
    }
    frame.given |= bit;
    frame.field = static_cast<int>(i);
  }
  return true;
}

bool RecordEvents::close() {
  const std::size_t start = json::token_start(text_, read_);
  read_ = start + 1;
  const Frame frame = frames_.back();
  if (is_record(frame.role)) {
    const std::span<const Field> fields = fields_of(frame.role);
    if (frame.array && frame.items < fields.size()) {
      return fail(fmt::format("invalid length {}, expected {} with {} elements", frame.items,
                              record_name(frame.role), fields.size()),
                  read_);
    }
    for (std::size_t i = 0; !frame.array && i < fields.size(); ++i) {
      if (fields[i].required && (frame.given & (1U << i)) == 0) {
        return fail(fmt::format("missing field `{}`", fields[i].key), read_);
      }
    }
  }
  frames_.pop_back();
  if (frame.role == Want::Asset) release_.assets.push_back(std::move(asset_));
  if (frame.role == Want::Release) read_records_.releases.push_back(std::move(release_));
  return completed();
}

bool RecordEvents::completed() {
  if (frames_.empty()) {
    top_read_ = true;
    return true;
  }
  Frame& frame = frames_.back();
  ++frame.items;
  frame.keyed = false;
  frame.field = -1;
  return true;
}

}  // namespace

base::Result<RecordsRead, std::string> read_records(std::string_view json, RecordRoot root) {
  // The parser would skip a byte-order mark, which is no JSON.
  if (json.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(json::syntax_error(json, 0, Place::TopValue));
  }
  const Want want = root == RecordRoot::Release       ? Want::Release
                    : root == RecordRoot::ReleaseList ? Want::ReleaseList
                                                      : Want::Installed;
  RecordEvents events(json, want);
  if (!Json::sax_parse(json, &events)) return std::unexpected(std::move(events).error());
  return std::move(events).take();
}

}  // namespace velmor::updater
