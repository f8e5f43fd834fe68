/*
 * Sends requests through the dispatcher and compares the reply words left in the main thread's
 * command buffer. Words that a reply should not touch must still hold the request or the fixture's
 * fill, which shows exactly how far each answer writes. The captured log and the answer counts in
 * the service states show when a warning is due. A last test checks the port table's name lookups
 * on their own.
 */
#include "velmor-core/src/services/dispatch.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "velmor-core/src/services/port_table.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
// Stands in expected replies for a word that neither the request nor the answer wrote.
constexpr std::uint32_t F = FILL;

class Dispatch : public ServiceFixture {};

TEST_F(Dispatch, RoutesByExactNameWithTheFallbacksInOrder) {
  const struct {
    const char* port;
    std::uint32_t header;
    Words reply;  // words 0.. of the reply; the word after them keeps the fill
  } cases[] = {
      // The service manager on both of its ports.
      {"srv:", 0x00010002, {0x00010040, 0}},
      {"srv:pm", 0x00010002, {0x00010040, 0}},
      // A command the manager declines gets the empty success.
      {"srv:", 0x00030100, {0x00030040, 0, 0, 0, 0, 0, 0, 0}},
      // The file system's name in lower case is some other service.
      {"fs:user", 0x08010002, {0x08010040, 0, 0, 0, 0, 0, 0, 0}},
      {"srv: ", 0x00010002, {0x00010040, 0, 0, 0, 0, 0, 0, 0}},
      {"", 0x00050000, {0x00050040, 0, 0, 0, 0, 0, 0, 0}},
      // Network ports: a handler port ("frd:u"), a name only the fallback knows ("ssl:C"),
      // the local-wireless ports. Word 2 onwards is left alone.
      {"frd:u", 0x00030000, {0x00030040, 0xC8809C0C}},
      {"ssl:C", 0x00020002, {0x00020040, 0xC8809C0C}},
      {"http:C", 0x00020044, {0x00020040, 0xC8809C0C}},
      {"nim:aoc", 0x00020000, {0x00020040, 0xC8809C0C}},
      {"nwm::UDS", 0x000B0000, {0x000B0040, 0xC9411002}},
      {"dlp:SRVR", 0x00010183, {0x00010040, 0xC9411002}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Words 1 to 3 hold their own index, so an untouched one is easy to recognise.
    send(c.port, {c.header, 1, 2, 3});
    // The word after the reply keeps what the request left there.
    Words expected = c.reply;
    const auto next = static_cast<std::uint32_t>(expected.size());
    // A two-word reply ends before word 2, which still holds 2 from the request. An eight-word
    // reply ends before word 8, which the request never reached, so the fill is expected.
    expected.push_back(next <= 3 ? next : F);
    const auto got = words(next + 1);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(Dispatch, PortAndSessionTargetsRouteAlike) {
  request({0x00010002, 0x20, 0});
  dispatch(*system, PortTarget{"srv:"});
  EXPECT_EQ(words(2), (Words{0x00010040, 0}));
  // Written again because the first reply replaced the header and result words.
  request({0x00010002, 0x20, 0});
  // The session ID plays no part in routing; only the port name picks the handler.
  dispatch(*system, SessionTarget{"srv:", 7});
  EXPECT_EQ(words(2), (Words{0x00010040, 0}));
}

TEST_F(Dispatch, AnUnimplementedCommandWarnsOnceAndAnswersEveryTime) {
  ServiceLogCapture capture;
  for (int i = 0; i < 2; ++i) {
    // 0x80 announces two normal words, so the warning lists 0x11 and 0x22 but not 0x33. The reply
    // still zeroes that third word.
    send("abc:d", {0x00120080, 0x11, 0x22, 0x33});
    EXPECT_EQ(words(9), (Words{0x00120040, 0, 0, 0, 0, 0, 0, 0, F}));
  }
  // Another ID on the same port warns for itself, and with no normal words its list is empty.
  send("abc:d", {0x00130000});
  const std::string text = capture.take();
  EXPECT_EQ(occurrences(text, "unimplemented abc:d command 0x0012(0x00000011, 0x00000022)"), 1u)
      << text;
  EXPECT_EQ(occurrences(text, "unimplemented abc:d command 0x0013()"), 1u) << text;
  const auto& record = system->service_states.unimplemented_commands;
  EXPECT_EQ(record.at({"abc:d", 0x12}), 2u);
  EXPECT_EQ(record.at({"abc:d", 0x13}), 1u);
}

TEST_F(Dispatch, ARestoredRecordDoesNotWarnAgain) {
  // A count above zero is all that silences a warning, for the empty success and the network
  // answer alike. Answers still add to it, so 3 becomes 4.
  system->service_states.unimplemented_commands = {{{"abc:d", 0x12}, 3}, {{"ssl:C", 2}, 1}};
  ServiceLogCapture capture;
  send("abc:d", {0x00120000});
  EXPECT_EQ(word(0), 0x00120040u);
  send("ssl:C", {0x00020000});
  EXPECT_EQ(word(1), RESULT_NOT_CONNECTED.raw);
  const std::string text = capture.take();
  EXPECT_EQ(text.find("abc:d"), std::string::npos) << text;
  EXPECT_EQ(text.find("ssl:C"), std::string::npos) << text;
  EXPECT_EQ(system->service_states.unimplemented_commands.at({"abc:d", 0x12}), 4u);
}

TEST_F(Dispatch, TheWarningListsAtMostEightWords) {
  ServiceLogCapture capture;
  request({0x00010300});  // 12 normal words
  // Each word holds its own index, so the expected text shows both the order and the cut after the
  // eighth.
  for (std::uint32_t i = 1; i <= 12; ++i) buffer().write(i, i);
  dispatch(*system, SessionTarget{"abc:d", 0});
  const std::string text = capture.take();
  EXPECT_NE(text.find("unimplemented abc:d command 0x0001(0x00000001, 0x00000002, 0x00000003, "
                      "0x00000004, 0x00000005, 0x00000006, 0x00000007, 0x00000008)"),
            std::string::npos)
      << text;
}

TEST_F(Dispatch, ANetworkPortWarnsOncePerCommand) {
  ServiceLogCapture capture;
  send("ssl:C", {0x00020002});
  // The repeat is answered and counted but not logged, which is why the count below is 2 while the
  // text occurs once.
  send("ssl:C", {0x00020002});
  send("nwm::UDS", {0x00010442});
  const std::string text = capture.take();
  EXPECT_EQ(occurrences(text,
                        "network service ssl:C command 0x0002: no network, replying "
                        "NOT_CONNECTED (0xC8809C0C) instead of stubbing success"),
            1u)
      << text;
  EXPECT_EQ(occurrences(text,
                        "network service nwm::UDS command 0x0001: no network, replying "
                        "WIRELESS_OFF (0xC9411002) instead of stubbing success"),
            1u)
      << text;
  // Network answers are counted in the same record as unimplemented commands.
  EXPECT_EQ(system->service_states.unimplemented_commands.at({"ssl:C", 2}), 2u);
}

TEST_F(Dispatch, WithoutACurrentThreadTheRequestIsDropped) {
  request({0x00010002});
  // dispatch returns before it reads the buffer, so the header stays a request, word 1 keeps the
  // fill and nothing is counted.
  system->kernel->current.reset();
  dispatch(*system, SessionTarget{"abc:d", 0});
  system->kernel->current = main_thread;
  EXPECT_EQ(words(2), (Words{0x00010002, F}));
  EXPECT_TRUE(system->service_states.unimplemented_commands.empty());
}

TEST_F(Dispatch, ABufferInUnmappedMemoryReadsZerosAndDropsItsReply) {
  // Masking the low 12 bits gives the start of the page that holds the thread's command buffer,
  // since unmapping works on whole pages.
  system->memory->unmap(tls() & ~0xFFFu, 0x1000);
  dispatch(*system, SessionTarget{"abc:d", 0});
  // The header read as 0: command 0 of the service was answered (into nothing).
  EXPECT_EQ(system->service_states.unimplemented_commands.at({"abc:d", 0}), 1u);
  // The record names the page start, although the buffer begins further into the page.
  EXPECT_TRUE(system->memory->unmapped_counts().contains(tls() & ~0xFFFu));
}

TEST(PortTable, NamesAreUniqueAndNetworkPortsKnowTheirResults) {
  std::set<std::string_view> names;
  // insert reports false for a name already in the set, so a duplicate is named in the failure.
  for (const Port& port : ports()) EXPECT_TRUE(names.insert(port.name).second) << port.name;
  // A name with trailing zero bytes is another name.
  ASSERT_NE(find_port("fs:USER"), nullptr);
  EXPECT_EQ(find_port("fs:USER")->name, "fs:USER");
  // The explicit length keeps the zero byte in the name: seven letters and one zero. Built from
  // the bare literal, the view would stop before it and find the port.
  EXPECT_EQ(find_port(std::string_view("fs:USER\0", 8)), nullptr);
  EXPECT_EQ(find_port("fs:USE"), nullptr);
  EXPECT_EQ(find_port("FSDirectory")->name, "FSDirectory");
  // The service manager has a handler; a name nobody lists goes to the fallback.
  EXPECT_NE(handler_for("srv:"), handler_for("srv:x"));
  EXPECT_EQ(handler_for("srv:"), handler_for("srv:pm"));
  ASSERT_NE(network_port("frd:u"), nullptr);
  EXPECT_EQ(network_port("frd:u")->result, RESULT_NOT_CONNECTED);
  EXPECT_EQ(network_port("dlp:SRVR")->result, RESULT_WIRELESS_OFF);
  // A prefix of a listed name is not a match, so this one has no network answer.
  EXPECT_EQ(network_port("frd:"), nullptr);
  EXPECT_EQ(network_port(std::string_view("ssl:C\0", 6)), nullptr);
}

}  // namespace
}  // namespace velmor::core::services
