// The settings writer: the record as settings.toml text in the fixed key order and layout.
#include <fmt/format.h>

#include <type_traits>

#include "velmor-base/src/text.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/settings/settings_fields.hpp"
#include "velmor/src/settings/toml_text.hpp"

namespace velmor::settings {
namespace {

// Builds the settings text in a single string: top-level lines first, then the keys, pad and
// enhancements tables. That order has to stay, because TOML gives the keys that follow a table
// header to that table. Values pass through the spellings in toml_text, and one that cannot be
// spelled records an error in the writer. Writing carries on after an error, and finish() then
// returns the first one in place of the text.
constexpr std::string_view INVALID_PATH = "path contains invalid UTF-8 characters";
constexpr std::string_view WRITE_ERROR = "an error occurred when writing a value";

using Names = std::map<std::string, std::vector<std::string>>;

class Writer {
 public:
  // One top-level line per written field; tables are written afterwards in their own order.
  template <class T>
  void top_level(std::string_view key, const T& value) {
    // These types become tables, so they are passed over here and written by keys(), pad() and
    // enhancements() once the top-level lines are done.
    if constexpr (std::is_same_v<T, Keys> || std::is_same_v<T, PadButtons> ||
                  std::is_same_v<T, Names>) {
      return;
    } else if constexpr (std::is_same_v<T, OptionalPath>) {
      // An unset path leaves its key out altogether.
      if (!value) return;
      const std::string& native = value->native();
      // Tested before quoting so that a bad path reports INVALID_PATH; quote_string() alone would
      // end in the general WRITE_ERROR.
      if (!base::is_valid_utf8(native)) return fail(INVALID_PATH);
      line(key, quote_string(native));
    } else if constexpr (std::is_same_v<T, bool>) {
      line(key, std::string(value ? "true" : "false"));
    } else if constexpr (std::is_same_v<T, float>) {
      line(key, format_f32(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
      line(key, quote_string(value));
    } else if constexpr (std::is_enum_v<T>) {
      line(key, quote_string(value_name(value)));
    } else {
      // A field of another type, such as a signed integer, stops the build here.
      static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
      line(key, fmt::format("{}", value));
    }
  }

  void keys(const Keys& keys) {
    header("keys");
    for (std::size_t i = 0; i < Keys::SLOT_COUNT; ++i) {
      line(Keys::slot_info()[i].name, quote_string(keys.slot(i).to_name()));
    }
  }

  void pad(const PadButtons& pad) {
    header("pad");
    for (std::size_t i = 0; i < PadButtons::SLOT_COUNT; ++i) {
      line(PadButtons::slot_info()[i].name, quote_string(button_name(pad.slot(i))));
    }
  }

  // Lists of two or more names take one line a name, so a diff shows one name changing.
  void enhancements(const Names& map) {
    header("enhancements");
    for (const auto& [title, names] : map) {
      std::string list;
      if (names.size() < 2) {
        list = "[";
        if (!names.empty()) list += quote_or_fail(names.front());
        list += "]";
      } else {
        list = "[\n";
        // TOML accepts line breaks and a trailing comma inside an array, so the last name needs no
        // special case.
        for (const auto& name : names) list += fmt::format("    {},\n", quote_or_fail(name));
        list += "]";
      }
      const auto key = format_key(title);
      if (!key) return fail(WRITE_ERROR);
      line(*key, std::move(list));
    }
  }

  [[nodiscard]] base::Result<std::string, std::string> finish() && {
    if (error_) return std::unexpected(std::string(*error_));
    return std::move(text_);
  }

 private:
  void header(std::string_view name) { text_ += fmt::format("\n[{}]\n", name); }

  void line(std::string_view key, std::optional<std::string> value) {
    if (!value) return fail(WRITE_ERROR);
    text_ += fmt::format("{} = {}\n", key, *value);
  }

  std::string quote_or_fail(std::string_view text) {
    auto quoted = quote_string(text);
    if (!quoted) {
      fail(WRITE_ERROR);
      // The empty string is never seen by the caller of finish(), which drops the text once an
      // error is set.
      return {};
    }
    return std::move(*quoted);
  }

  void fail(std::string_view message) {
    // The message is held as a view, so it must outlive the writer, as the two constants above do.
    if (!error_) error_ = message;
  }

  std::string text_;
  std::optional<std::string_view> error_;
};

}  // namespace

base::Result<std::string, std::string> Settings::to_file_text() const {
  Writer writer;
  for_each_field(*this, [&](std::string_view key, const auto& value, Field use) {
    if (use == Field::Written) writer.top_level(key, value);
  });
  writer.keys(keys);
  writer.pad(pad);
  writer.enhancements(enhancements);
  return std::move(writer).finish();
}

}  // namespace velmor::settings
