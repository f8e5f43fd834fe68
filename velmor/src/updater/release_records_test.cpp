// The release records read from JSON with their error texts and positions, the version triples
// and the asset times.
#include "velmor/src/updater/release_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor::updater::release_records_test {
namespace {

// The reading error, or "read" when the text reads.
template <class T>
std::string error_of(const base::Result<T, std::string>& result) {
  // Success and failure both become a string, so one comparison covers either outcome, and a text
  // that reads against expectation shows up as "read" in place of the error.
  return result ? std::string("read") : result.error();
}

std::string nested_arrays(std::size_t depth) {
  // The arrays sit inside one another, the innermost empty: a depth of 2 gives "[[]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

// ---- Versions ------------------------------------------------------------------------------

TEST(ParseVersion, ReadsThreeDecimalPiecesAndIgnoresPrefixesAndSuffixes) {
  // The last text starts with a no-break space, two bytes in UTF-8, so the trimming has to know
  // more than the ASCII blanks. Its suffix also holds a dot, which must not count as a fourth
  // piece.
  for (const char* text : {"v1.2.3", "V1.2.3", "vv1.2.3", " 1.2.3 ", "1.2.3-rc1", "1.2.3+build7",
                           "\u00A0vV1.2.3-beta.2\n"}) {
    EXPECT_EQ(parse_version(text), (VersionTriple{1, 2, 3})) << text;
  }
  // 4294967295 is 2^32 - 1, the largest piece that fits; the list below holds the next number,
  // which must be refused rather than wrap to 0.
  EXPECT_EQ(parse_version("4294967295.0.10"), (VersionTriple{4294967295U, 0, 10}));
  // Some of these fail by way of the suffix cut: "1.+2.3" is cut at the '+' to "1.", which has two
  // pieces, and "-1.2.3" is cut to nothing. In "1. 2.3" the blank is inside the text, where
  // trimming does not reach.
  for (const char* text : {"1.2", "1.2.3.4", "1.2.3.", "1..3", "1.2.x", "", "v", "4294967296.0.0",
                           "1.+2.3", "1. 2.3", "-1.2.3", "1.2.3x"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
  }
}

TEST(ParseVersion, TriplesOrderAsNumbersAndSuffixesNeverCount) {
  // Compared as text, "0.10.0" would come before "0.9.9", since '1' sorts below '9'. The optionals
  // are dereferenced unchecked, so texts used here must be ones that parse.
  EXPECT_GT(*parse_version("0.10.0"), *parse_version("0.9.9"));
  EXPECT_GT(*parse_version("1.0.0"), *parse_version("0.99.99"));
  EXPECT_LT(*parse_version("0.3.3"), *parse_version("v0.3.4"));
  EXPECT_EQ(*parse_version("1.2.3"), *parse_version("1.2.3-beta"));
}

// ---- Asset times ---------------------------------------------------------------------------

TEST(ParseUtcTimestamp, ReadsTheDateAndTimeAndDropsZoneAndFraction) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The time used most works out as 19844 days * 86400 = 1714521600, plus 10:20:30 as 37230
  // seconds, which is 1714558830. The offsets +02:00 and -07:00 give that same number because a
  // zone is dropped and not applied.
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01T10:20:30.5+02:00", 1714558830},
      {"  2024-05-01T10:20:30-07:00 ", 1714558830},
      {"+2024-05-01T10:20:30:99Z", 1714558830},  // a '+', a fourth time piece
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T23:59:60Z", 86400},          // a leap second
      {"2023-02-31T00:00:00Z", 1677801600},     // 2023-03-03: the month's length is not checked
      {"2024-05-01-99T10:20:30Z", 1714558830},  // after the day's '-' nothing counts
      {"2024-05-01 10:20:30Z", std::nullopt},
      {"2024-13-01T10:20:30Z", std::nullopt},
      {"2024-00-01T10:20:30Z", std::nullopt},
      {"2024-05-32T10:20:30Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:60:00Z", std::nullopt},
      {"2024-05-01T10:20:61Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-05-01T10:20Z", std::nullopt},
      {"2024-05T10:20:30Z", std::nullopt},
      {"2024--01T10:20:30Z", std::nullopt},
      {"2024-05-01T10:20:30ZZ", std::nullopt},  // one 'Z' only is dropped
      {"2024-05-01T10:x:30Z", std::nullopt},
      {"", std::nullopt},
      // Far years overflow 64 bits and give nothing rather than a wrapped time.
      {"9223372036854775807-05-01T10:20:30Z", std::nullopt},
      {"292277026596-12-04T15:30:07Z", std::int64_t{9223372036854775807}},
      {"292277026596-12-04T15:30:08Z", std::nullopt},
      {"9223372036854775808-01-01T00:00:00Z", std::nullopt},
  };
  // Comparing optionals checks both whether a time came back and which. The far years fail at
  // different steps: 9223372036854775808 does not fit the year's type, 9223372036854775807
  // overflows in the day count, and 292277026596-12-04 is 106751991167300 days, where 15:30:07
  // (55807 seconds) lands exactly on the 64-bit maximum and one second more overflows.
  for (const Case& c : cases) EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds) << c.text;
}

TEST(DisplayTimestamp, ReplacesEveryTAndDropsTheTrailingZs) {
  EXPECT_EQ(display_timestamp("2024-05-01T10:20:30Z"), "2024-05-01 10:20:30");
  EXPECT_EQ(display_timestamp("2024-05-01T10:20:30ZZ"), "2024-05-01 10:20:30");
  // Only the run of 'Z's at the end goes: the one in the middle stays, and the leading 'T' becomes
  // a blank.
  EXPECT_EQ(display_timestamp("TZ1Z"), " Z1");
  EXPECT_EQ(display_timestamp("ZZ"), "");
  EXPECT_EQ(display_timestamp(""), "");
}

// ---- Records -------------------------------------------------------------------------------

TEST(ReadRelease, TakesTheHostsObjectWithItsDefaultsAndSkipsUnknownKeys) {
  // "id" comes twice, with different kinds of value, to show that an unknown key may repeat while
  // a known one may not. The second asset has its keys in another order and leaves out size and
  // updated_at, which must then read as 0 and an empty text.
  const auto full = read_release(R"({
    "url": "https://example.invalid/1", "id": 17, "author": {"login": "x", "list": [1, [2, {}]]},
    "tag_name": "v0.4.0", "name": "Version 0.4", "prerelease": true, "draft": false,
    "body": "Notes\r\nMore", "id": null,
    "assets": [
      {"name": "a.zip", "browser_download_url": "https://example.invalid/a.zip", "size": 1234,
       "updated_at": "2024-05-01T10:20:30Z", "uploader": {"id": 3}},
      {"browser_download_url": "https://example.invalid/b", "name": "b"}
    ]
  })");
  ASSERT_TRUE(full) << full.error();
  const GhRelease expected{
      .tag_name = "v0.4.0",
      .name = "Version 0.4",
      .prerelease = true,
      .draft = false,
      .body = "Notes\r\nMore",
      .assets = {{"a.zip", "https://example.invalid/a.zip", 1234, "2024-05-01T10:20:30Z"},
                 {"b", "https://example.invalid/b", 0, ""}},
  };
  // The records' defaulted operator== compares field by field, so a field that was mixed up or
  // left unread fails here too.
  EXPECT_EQ(*full, expected);

  // A null name or body reads the same as an absent one. The flags differ: a null prerelease is an
  // error, as the cases of refused fields show.
  const auto bare = read_release(R"({"tag_name": "v1", "name": null, "body": null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, GhRelease{.tag_name = "v1"});
}

TEST(ReadRelease, TakesTheFieldsAsAnArrayInDeclarationOrder) {
  // Without keys the position alone tells the fields apart. The two flags get different values
  // here, so swapping them would be noticed.
  const auto read = read_release(R"(["v1", null, false, true, "b", [["a", "u", 5, "t"]]])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(
      *read,
      (GhRelease{.tag_name = "v1", .draft = true, .body = "b", .assets = {{"a", "u", 5, "t"}}}));
  // The array form has no defaults for absent elements, so even a release with nothing but a tag
  // must spell out all six.
  EXPECT_EQ(error_of(read_release(R"(["v1", null, false, false, null, []])")), "read");
}

TEST(ReadRelease, RefusesFieldsOfTheWrongKindWithWhereReadingStopped) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {"{}", "missing field `tag_name` at line 1 column 2"},
      {R"({"tag_name": "v1", "prerelease": null})",
       "invalid type: null, expected a boolean at line 1 column 37"},
      {R"({"tag_name": "v1", "tag_name": "v2"})", "duplicate field `tag_name` at line 1 column 29"},
      {R"({"tag_name": "v1", "draft" : 1, "draft": 2})",
       "invalid type: integer `1`, expected a boolean at line 1 column 30"},
      {"{\"tag_name\": \"v1\", \"name\": \"a\", \"name\"  \n: \"b\"}",
       "duplicate field `name` at line 2 column 0"},
      {R"(["v1"])",
       "invalid length 1, expected struct GhRelease with 6 elements at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct GhRelease with 6 elements at line 1 column 2"},
      {R"(["v1", null, false, false, null, [], 1])", "trailing characters at line 1 column 38"},
      {R"(["v1", null, false, false, null, [],])", "trailing comma at line 1 column 37"},
      {"{\n  \"tag_name\": 5\n}",
       "invalid type: integer `5`, expected a string at line 2 column 15"},
      {R"({"tag_name": []})", "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"tag_name": "v", "name": {}})",
       "invalid type: map, expected a string at line 1 column 26"},
      {R"({"tag_name": "v", "assets": {}})",
       "invalid type: map, expected a sequence at line 1 column 28"},
      {R"({"tag_name": "v", "assets": "none"})",
       "invalid type: string \"none\", expected a sequence at line 1 column 34"},
      {R"({"tag_name": "v", "body": false})",
       "invalid type: boolean `false`, expected a string at line 1 column 31"},
      {"5", "invalid type: integer `5`, expected struct GhRelease at line 1 column 1"},
      {"\"a\\\"\\n\"",
       "invalid type: string \"a\\\"\\n\", expected struct GhRelease at line 1 column 7"},
      {"null", "invalid type: null, expected struct GhRelease at line 1 column 4"},
      // Assets.
      {R"({"tag_name": "v", "assets": [{"name": "a"}]})",
       "missing field `browser_download_url` at line 1 column 42"},
      {R"({"tag_name": "v", "assets": [["a"]]})",
       "invalid length 1, expected struct GhAsset with 4 elements at line 1 column 34"},
      {R"({"tag_name": "v", "assets": [5]})",
       "invalid type: integer `5`, expected struct GhAsset at line 1 column 30"},
      {R"({"tag_name": "v", "assets": [["a", "u", -1, ""]]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"tag_name": "v", "assets": [["a", "u", 1.5, ""]]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {R"({"tag_name": "v", "assets": [["a", "u", 2e3, ""]]})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column 43"},
      {R"({"tag_name": "v", "assets": [["a", "u", 18446744073709551616, ""]]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 60"},
      {R"({"tag_name": "v", "assets": [["a", "u", "5", ""]]})",
       "invalid type: string \"5\", expected u64 at line 1 column 43"},
      {R"({"tag_name": "v", "assets": [["a", "u", 5, null]]})",
       "invalid type: null, expected a string at line 1 column 47"},
  };
  // Numbers are told by value and not as spelled: 2e3 shows as 2000.0. 18446744073709551616 is
  // 2^64, one more than u64 holds, so it is read as floating point and refused for its type, while
  // -1 is an integer and refused for its value.
  for (const Case& c : cases) EXPECT_EQ(error_of(read_release(c.json)), c.error) << c.json;
}

TEST(ReadRelease, FollowsArraysAndObjectsToTheDepthLimit) {
  // The release object is the first level; under an unknown key a value may go 127 levels deep.
  const std::string deepest = R"({"tag_name": "v1", "x": )" + nested_arrays(126) + "}";
  // The object and 126 arrays make 127 levels, the deepest text that reads.
  EXPECT_EQ(error_of(read_release(deepest)), "read");
  const std::string over = R"({"x":)" + nested_arrays(129) + "}";
  // The opening {"x": takes 5 columns, so column 132 is the 127th '[', the 128th level counting
  // the object. Reading stops there, before the missing tag_name could be noticed.
  EXPECT_EQ(error_of(read_release(over)), "recursion limit exceeded at line 1 column 132");
  const std::string limit = R"({"x":)" + nested_arrays(127) + "}";
  // One array more than the text that reads already fails, at the same bracket as the deeper text
  // above, so the two checks pin the limit from both sides.
  EXPECT_EQ(error_of(read_release(limit)), "recursion limit exceeded at line 1 column 132");
}

TEST(ReadRelease, TellsMalformedJsonByWhatTheReaderWasDoing) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark
      {R"({"tag_name":"v1"} x)", "trailing characters at line 1 column 19"},
      {"{\"tag_name\":\"v1\"} \t\r\n{}", "trailing characters at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"tag_name")", "EOF while parsing an object at line 1 column 11"},
      {R"({"tag_name":)", "EOF while parsing a value at line 1 column 12"},
      {R"({"tag_name":"v1)", "EOF while parsing a string at line 1 column 15"},
      {R"({"tag_name" "v1"})", "expected `:` at line 1 column 13"},
      {R"({"tag_name":"v1" "x"})", "expected `,` or `}` at line 1 column 18"},
      {R"({"tag_name":"v1",})", "trailing comma at line 1 column 18"},
      {R"({"tag_name":"v1",)", "EOF while parsing a value at line 1 column 17"},
      {R"({"tag_name":"v1",5})", "key must be a string at line 1 column 18"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"tag_name":"v1","x":[1 2]})", "expected `,` or `]` at line 1 column 25"},
      {R"({"tag_name":"v1","x":[1,]})", "trailing comma at line 1 column 25"},
      {R"({"tag_name":"v1","x":[1)", "EOF while parsing a list at line 1 column 23"},
      {R"({"tag_name":"v1","x":[1,)", "EOF while parsing a value at line 1 column 24"},
      {R"({"tag_name":"v1","x":tru})", "expected ident at line 1 column 25"},
      {R"({"tag_name":"v1","x":nul)", "EOF while parsing a value at line 1 column 24"},
      {R"({"tag_name":"v1","x":-})", "invalid number at line 1 column 23"},
      {R"({"tag_name":"v1","x":01})", "invalid number at line 1 column 23"},
      {R"({"tag_name":"v1","x":-01})", "invalid number at line 1 column 24"},
      {R"({"tag_name":"v1","x":1.})", "invalid number at line 1 column 24"},
      {R"({"tag_name":"v1","x":1e+)", "EOF while parsing a value at line 1 column 24"},
      {R"({"tag_name":"v1","x":1e999})", "number out of range at line 1 column 26"},
      {R"({"tag_name":"\q"})", "invalid escape at line 1 column 15"},
      {R"({"tag_name":"\u12"})", "invalid escape at line 1 column 19"},
      {R"({"tag_name":"\u12)", "EOF while parsing a string at line 1 column 17"},
      {R"({"tag_name":"\uD800"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"tag_name":"\uD800\n"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"tag_name":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"tag_name":"\uD800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 25"},
      {"{\"tag_name\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {"{\"tag_name\":\"\xFF\\n\"}", "invalid unicode code point at line 1 column 17"},
  };
  // The messages are compared whole, so a change in wording, line or column in the reader fails
  // here.
  for (const Case& c : cases) EXPECT_EQ(error_of(read_release(c.json)), c.error) << c.json;
  // Escapes that are well formed read as their characters.
  const auto escaped = read_release(R"({"tag_name":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"})");
  ASSERT_TRUE(escaped) << escaped.error();
  // The raw string hands the backslashes to the JSON reader untouched. The last two escapes are
  // one surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(escaped->tag_name, "\"\\/\b\f\n\r\t\u00e9\U0001F600");
}

TEST(ReadReleaseList, ReadsAnArrayOfReleases) {
  // Both forms of a release may stand in one list, since each element is read by its own opening
  // bracket or brace.
  const auto list = read_release_list(
      R"([{"tag_name": "v2", "draft": true}, ["v1", "One", false, false, null, []]])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<GhRelease>{{.tag_name = "v2", .draft = true},
                                           {.tag_name = "v1", .name = "One"}}));
  // The fallback holds one release, so a failed read would give size 1 and could not pass for an
  // empty list.
  EXPECT_EQ(read_release_list(" [ ] ").value_or(std::vector<GhRelease>(1)).size(), 0U);
  EXPECT_EQ(error_of(read_release_list("  \n[")), "EOF while parsing a list at line 2 column 1");
  // An object or array of the wrong kind is refused before its opening character is taken, hence
  // column 0; a wrong scalar is read to its end first.
  EXPECT_EQ(error_of(read_release_list("{}")),
            "invalid type: map, expected a sequence at line 1 column 0");
  // One bad release fails the whole list: nothing is returned of the good one before it.
  EXPECT_EQ(error_of(read_release_list(R"([{"tag_name": "v1"}, {}])")),
            "missing field `tag_name` at line 1 column 23");
}

TEST(ReadInstalledRecord, NeedsBothFields) {
  const auto read = read_installed_record(
      R"({"tag": "nightly", "asset_updated_at": "2024-05-01T10:20:30Z", "extra": 1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (InstalledRecord{"nightly", "2024-05-01T10:20:30Z"}));
  EXPECT_EQ(read_installed_record(R"(["a", "b"])"), (InstalledRecord{"a", "b"}));
  // Neither field has a default, unlike an asset's updated_at, so a record with the tag alone is
  // an error and not a record with an empty time.
  EXPECT_EQ(error_of(read_installed_record(R"({"tag": "nightly"})")),
            "missing field `asset_updated_at` at line 1 column 18");
  EXPECT_EQ(error_of(read_installed_record(R"(["a"])")),
            "invalid length 1, expected struct InstalledRecord with 2 elements at line 1 column 5");
  // An empty array is told by its length and not by the first missing field, as an object would
  // be.
  EXPECT_EQ(error_of(read_installed_record("[]")),
            "invalid length 0, expected struct InstalledRecord with 2 elements at line 1 column 2");
}

}  // namespace
}  // namespace velmor::updater::release_records_test
