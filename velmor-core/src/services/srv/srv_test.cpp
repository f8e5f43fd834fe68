/*
 * Sends raw command words to "srv:" and "srv:pm" through the service fixture and compares the
 * reply words that come back. Word 0 of a request or reply is its header, with the command id in
 * the upper half, and word 1 of a reply is the result. Where a command changes more than the
 * reply, the tests also look into the kernel's object and handle tables, the pending notifications
 * or the log.
 */
#include "velmor-core/src/services/srv/srv.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;

class SrvTest : public ServiceFixture {
 protected:
  // GetServiceHandle of up to eight name bytes with the given length word; answers the handle.
  std::uint32_t get_service_handle(std::string_view bytes, std::uint32_t length) {
    // The array starts as zeros, so a name shorter than eight bytes is padded, and the copy stops
    // at eight for a longer one.
    std::array<char, 8> name{};
    std::memcpy(name.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 8));
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::memcpy(&lo, name.data(), 4);
    std::memcpy(&hi, name.data() + 4, 4);
    send("srv:", {0x00050100, lo, hi, length, 0});
    // In 0x00050042 the upper half is command 5 and 0x42 is one plain word (1 << 6) plus two words
    // for the handle. The handle itself is the last of these, word 3.
    EXPECT_EQ(words(3), (Words{0x00050042, 0, 0x10}));
    return word(3);
  }
  const kernel::ClientSession* session(std::uint32_t handle) {
    const auto index = system->kernel->handles.get(handle);
    return index ? system->kernel->objects.as<kernel::ClientSession>(*index) : nullptr;
  }
};

TEST_F(SrvTest, CommandsWithoutEffect) {
  const struct {
    std::uint32_t header;
    Words reply;
  } cases[] = {
      {0x00010002, {0x00010040, 0}},     // RegisterClient
      {0x00090040, {0x00090040, 0}},     // Subscribe
      {0x000A0040, {0x000A0040, 0}},     // Unsubscribe
      {0x000B0000, {0x000B0080, 0, 0}},  // ReceiveNotification of an empty list
      {0x000E00C0, {0x000E0080, 0, 1}},  // IsServiceRegistered
  };
  for (const auto& c : cases) {
    // Every command gets the same two argument words, since none of the expected replies depends
    // on them.
    send("srv:", {c.header, 0x20, 0});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply);
  }
}

TEST_F(SrvTest, DeclinedCommandsGetTheEmptySuccess) {
  // These ids have no case in the handler's switch, so each takes the path where it returns false.
  for (const std::uint16_t id :
       std::initializer_list<std::uint16_t>{3, 4, 6, 7, 8, 12, 13, 15, 0x100}) {
    SCOPED_TRACE(id);
    send("srv:", {make_header(id, 2, 0), 5, 6});
    // The zeros at words 1 and 2 show that the arguments 5 and 6 were overwritten. FILL in the
    // ninth word shows that the reply ends after eight.
    EXPECT_EQ(words(9), (Words{make_header(id, 1, 0), 0, 0, 0, 0, 0, 0, 0, FILL}));
    EXPECT_EQ(system->service_states.unimplemented_commands.count({"srv:", id}), 1u);
  }
}

TEST_F(SrvTest, NotificationsComeLastInFirstOut) {
  system->service_states.srv.notifications = {5, 9};
  // The third request finds the list empty and gets 0, with the same header and result as the
  // others.
  for (const std::uint32_t expected : {9u, 5u, 0u}) {
    send("srv:", {0x000B0000});
    EXPECT_EQ(words(3), (Words{0x000B0080, 0, expected}));
  }
}

TEST_F(SrvTest, OneNotificationSemaphoreForEveryCall) {
  send("srv:", {0x00020000});
  EXPECT_EQ(words(3), (Words{0x00020042, 0, 0x10}));
  const std::uint32_t handle = word(3);
  // Both service names work on one state, so asking through the other name must not make a second
  // semaphore.
  send("srv:pm", {0x00020000});
  EXPECT_EQ(word(3), handle);

  // Counting over the whole object table also finds a second semaphore that was made but whose
  // handle was not returned.
  std::size_t semaphores = 0;
  for (const auto& slot : system->kernel->objects.slots()) {
    if (slot && std::holds_alternative<kernel::Semaphore>(slot->data)) ++semaphores;
  }
  EXPECT_EQ(semaphores, 1u);
  const auto index = system->kernel->handles.get(handle);
  ASSERT_TRUE(index);
  const auto* semaphore = system->kernel->objects.as<kernel::Semaphore>(*index);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(semaphore->name, "srv:notification");
  EXPECT_EQ(semaphore->count, 0);
  EXPECT_EQ(semaphore->maximum, 16);
  EXPECT_EQ(system->kernel->handles.name_of(handle), "srv:notification");
}

// The length is applied to the bytes before they are converted to text. For "\xFF:x" three bytes
// are taken, and the invalid one grows to three, which gives a name of five bytes.
TEST_F(SrvTest, GetServiceHandleNamesTheSessionByLengthThenBytes) {
  const struct {
    std::string_view bytes;
    std::uint32_t length;
    std::string name;
  } cases[] = {
      {"fs:USER", 7, "fs:USER"},
      {"fs:USER", 10, std::string("fs:USER\0", 8)},  // cut to eight bytes, the zero kept
      {"cfg:u", 3, "cfg"},
      {"hid:USER", 8, "hid:USER"},
      {"anything", 0, ""},
      {"\xFF:x", 3, "\xEF\xBF\xBD:x"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::uint32_t handle = get_service_handle(c.bytes, c.length);
    const kernel::ClientSession* s = session(handle);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->port_name, c.name);
    EXPECT_EQ(s->session_id, 0u);
    EXPECT_EQ(system->kernel->handles.name_of(handle), c.name);
  }
}

TEST_F(SrvTest, GetServiceHandleLogsTheGrant) {
  // The capture has to exist before the request is sent, as the grant is logged while the command
  // is handled.
  ServiceLogCapture capture;
  const std::uint32_t handle = get_service_handle("cfg:u", 5);
  const std::string text = capture.take();
  EXPECT_NE(text.find(fmt::format("srv:GetServiceHandle(\"cfg:u\") -> 0x{:X}", handle)),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace velmor::core::services
