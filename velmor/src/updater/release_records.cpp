// The release records' readers, version texts and asset times.
#include "velmor/src/updater/release_records.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor/src/updater/record_reader.hpp"

namespace velmor::updater {
namespace {

// The pieces of `text` between `separator`s (an empty text is one empty piece).
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t end = text.find(separator);
    // A separator at the very end leaves an empty last piece, so "1.2.3." gives four.
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

// A non-empty run of decimal digits, with a leading '+' where allowed, that fits T.
template <class T>
std::optional<T> decimal(std::string_view piece, bool plus_allowed) {
  if (plus_allowed && piece.starts_with('+')) piece.remove_prefix(1);
  // from_chars alone would take a '-' for a signed T and stop quietly at the first other
  // character. After this check the one failure left is a number too big for T.
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date (years from March, eras of 400 years);
// the day is added unchecked. Nothing when it overflows 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // a year's end. In year 0 this makes y -1, so the era division below must round down.
  const std::int64_t y = month <= 2 ? year - 1 : year;  // the year is never negative here
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t m = month;
  // The quotient is the days from March 1 to the month's first: for May, (153 * 2 + 2) / 5 = 61,
  // March's 31 and April's 30.
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  std::int64_t days = 0;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 2024-05-01,
  // era 5 and day 8827 of it give 730485 + 8827 - 719468 = 19844.
  if (__builtin_mul_overflow(era, std::int64_t{146097}, &days) ||
      __builtin_add_overflow(days, day_of_era - 719468, &days)) {
    return std::nullopt;
  }
  return days;
}

}  // namespace

base::Result<GhRelease, std::string> read_release(std::string_view json) {
  VELMOR_TRY(RecordsRead read, read_records(json, RecordRoot::Release));
  // front() needs an element, so this relies on read_records leaving a release there whenever it
  // succeeds for RecordRoot::Release.
  return std::move(read.releases.front());
}

base::Result<std::vector<GhRelease>, std::string> read_release_list(std::string_view json) {
  VELMOR_TRY(RecordsRead read, read_records(json, RecordRoot::ReleaseList));
  return std::move(read.releases);
}

base::Result<InstalledRecord, std::string> read_installed_record(std::string_view json) {
  VELMOR_TRY(RecordsRead read, read_records(json, RecordRoot::Installed));
  return std::move(read.installed);
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = base::trim_whitespace(text);
  // A text of nothing but 'v's gives npos, which min turns into the full length; removing more
  // than that would be undefined.
  text.remove_prefix(std::min(text.find_first_not_of("vV"), text.size()));
  // Cut before splitting, as a suffix may hold dots: "1.2.3-beta.2" would otherwise give four
  // pieces.
  text = text.substr(0, text.find_first_of("-+"));
  const std::vector<std::string_view> pieces = split(text, '.');
  if (pieces.size() != 3) return std::nullopt;
  const auto major = decimal<std::uint32_t>(pieces[0], false);
  const auto minor = decimal<std::uint32_t>(pieces[1], false);
  const auto patch = decimal<std::uint32_t>(pieces[2], false);
  if (!major || !minor || !patch) return std::nullopt;
  return VersionTriple{*major, *minor, *patch};
}

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  text = base::trim_whitespace(text);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  if (time.ends_with('Z')) time.remove_suffix(1);
  // Cut before the split at ':', or the third piece of "10:20:30.5+02:00" would be "30.5+02" and
  // fail as a number.
  time = time.substr(0, time.find_first_of("+-."));

  const std::vector<std::string_view> date_pieces = split(date, '-');
  const std::vector<std::string_view> time_pieces = split(time, ':');
  if (date_pieces.size() < 3 || time_pieces.size() < 3) return std::nullopt;
  // A negative year leaves an empty first piece when split at '-', so the year handed to
  // days_from_civil is zero or more.
  const auto year = decimal<std::int64_t>(date_pieces[0], true);
  const auto month = decimal<std::uint32_t>(date_pieces[1], false);
  const auto day = decimal<std::uint32_t>(date_pieces[2], false);
  const auto hour = decimal<std::uint64_t>(time_pieces[0], true);
  const auto minute = decimal<std::uint64_t>(time_pieces[1], true);
  const auto second = decimal<std::uint64_t>(time_pieces[2], true);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> days = days_from_civil(*year, *month, *day);
  if (!days || *days < 0) return std::nullopt;
  std::int64_t seconds = 0;
  // The time of day is at most 86400, so the cast is exact; the day product and the sum can still
  // overflow.
  if (__builtin_mul_overflow(*days, std::int64_t{86400}, &seconds) ||
      __builtin_add_overflow(
          seconds, static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second), &seconds)) {
    return std::nullopt;
  }
  return seconds;
}

std::string display_timestamp(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c == 'T') c = ' ';
  }
  // When there is nothing but 'Z's, npos + 1 wraps to 0 and the whole text is erased.
  shown.erase(shown.find_last_not_of('Z') + 1);
  return shown;
}

}  // namespace velmor::updater
