// The presence frames' JSON texts: escaping and the exact payloads.
#include "velmor/src/discord/presence_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::discord {
namespace {

using app::seams::Activity;

// The control-character input is split into pieces because a hex escape takes in all hex digits
// after it, and "b" and "c" are such digits. Of its six bytes, 0x01 and 0x1f are dropped and 0x7f
// stays, as only values below 0x20 go. Two invalid bytes give two replacement characters.
TEST(PresenceJson, TextsAreEscapedAndControlCharactersDropped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"say \"hi\"\nnow", "say \\\"hi\\\"\\nnow"},
      {"tab\there\rback\\slash", "tab\\there\\rback\\\\slash"},
      {std::string("a\x01"
                   "b\x1f"
                   "c\x7f",
                   6),
       "ab"
       "c\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff\xff end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_json_text(c.in), c.out) << c.in;
}

TEST(PresenceJson, TheActivityCarriesItsStateOnlyWhenItHasOne) {
  const std::string page = "https://github.com/owner/name/releases";
  // The member without the object's braces or a leading comma, so each expectation below adds its
  // own.
  const std::string button = R"("buttons":[{"label":"View on GitHub","url":")" + page + R"("}])";
  EXPECT_EQ(activity_json(std::nullopt, page), "null");
  EXPECT_EQ(activity_json(Activity{"D", std::nullopt, 5}, page),
            R"({"details":"D","timestamps":{"start":5},)" + button + "}");
  // An empty state must give the same text as an absent one.
  EXPECT_EQ(activity_json(Activity{"D", "", 5}, page),
            R"({"details":"D","timestamps":{"start":5},)" + button + "}");
  // In the raw string, \n is a backslash and a letter, the escaped form of the line feed in the
  // input.
  EXPECT_EQ(activity_json(Activity{"D", "S\n", 5}, page),
            R"({"details":"D","state":"S\n","timestamps":{"start":5},)" + button + "}");
  // No release page, no button and no comma before it.
  EXPECT_EQ(activity_json(Activity{"D", "S", 5}, ""),
            R"({"details":"D","state":"S","timestamps":{"start":5}})");
}

TEST(PresenceJson, ThePayloadsAreExact) {
  EXPECT_EQ(handshake_json("1234567890123456789"), R"({"v":1,"client_id":"1234567890123456789"})");
  // Compares the whole text, so the order of the members and the lack of white space count too.
  // The quotation mark in the details must come out escaped once, not again when the activity is
  // put into the command.
  EXPECT_EQ(
      set_activity_json(1234, Activity{"A\"B", std::nullopt, 1'700'000'000},
                        "https://github.com/o/n/releases"),
      R"({"cmd":"SET_ACTIVITY","args":{"pid":1234,"activity":{"details":"A\"B","timestamps":{"start":1700000000},"buttons":[{"label":"View on GitHub","url":"https://github.com/o/n/releases"}]}},"nonce":"1234"})");
  // The page is given, yet no button may appear, since a null activity has no members.
  EXPECT_EQ(set_activity_json(77, std::nullopt, "https://github.com/o/n/releases"),
            R"({"cmd":"SET_ACTIVITY","args":{"pid":77,"activity":null},"nonce":"77"})");
}

}  // namespace
}  // namespace velmor::discord
