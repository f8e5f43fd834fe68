// The local-wireless commands over a System whose room is an in-memory loop: declining without a
// room, the status event and bindings as kernel objects, sending and pulling frames, hosting,
// connecting, scanning and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Octets = std::vector<std::uint8_t>;
using Message = room::WirelessMessage;

// The areas below lie 0x1000 bytes apart inside one mapping, so the largest input, 1479 bytes of
// data written at DATA_AT, cannot reach the next area's start plus its own page of output.
constexpr std::uint32_t UDS_SCRATCH = 0x08000000;
constexpr std::uint32_t RECORD_AT = UDS_SCRATCH;
constexpr std::uint32_t DATA_AT = UDS_SCRATCH + 0x1000;
constexpr std::uint32_t PASSPHRASE_AT = UDS_SCRATCH + 0x2000;
constexpr std::uint32_t OUT_AT = UDS_SCRATCH + 0x3000;
constexpr std::uint32_t OUT_SIZE = 0x1000;
constexpr std::uint32_t UDS_NETWORK_ID = 0xCAFE0042;

// The dispatcher's answer when the service declines a request, so seeing it proves that
// handle_request returned false.
constexpr std::uint32_t WIRELESS_OFF = 0xC9411002;
constexpr std::uint32_t WRONG_STATE = 0xC8A113EA;
constexpr std::uint32_t NO_SUCH_NODE = 0xC90113FA;
constexpr std::uint32_t TOO_LARGE = 0xE10113E9;

// The node record the tests initialise with: identifier 0x0102030405060708, "Tess".
Octets own_node() {
  // Both the bytes sent with initialise and the expected value in later comparisons.
  const NodeInfo node = NodeInfo::make(0x0102030405060708, "Tess");
  return {node.bytes.begin(), node.bytes.end()};
}

// Runs the commands through the real dispatcher and kernel, with the room replaced by a loop that
// records what was sent. Tests set the service's state directly where a peer's messages would
// otherwise be needed.
class UdsCommands : public ServiceFixture {
 protected:
  std::shared_ptr<room::testing::LoopRoom> loop = std::make_shared<room::testing::LoopRoom>();
  // Declared after the loop because it is built from it. The tests use it for its MAC, as a second
  // address in the room.
  std::unique_ptr<RoomLink> other = loop->link();  // another console in the room

  void SetUp() override {
    ServiceFixture::SetUp();
    system->room = loop->link();
    // Covers the four input and output areas, with space left after the output.
    map_scratch(UDS_SCRATCH, 0x4000 + OUT_SIZE, 0);
    set_static_buffer(OUT_SIZE);
  }

  Uds& uds() const { return system->service_states.uds; }
  kernel::Kernel& k() const { return *system->kernel; }
  room::Mac own_mac() const { return system->room->mac(); }

  void call(std::initializer_list<std::uint32_t> words) { send("nwm::UDS", words); }
  // A braced list picks the overload above; this one takes word lists built at run time, such as
  // the node record.
  void call(const std::vector<std::uint32_t>& words) {
    // Filling the whole buffer first makes words that a command did not write recognisable in the
    // reply.
    for (std::uint32_t i = 0; i < WORDS; ++i) buffer().write(i, FILL);
    for (std::uint32_t i = 0; i < words.size(); ++i) buffer().write(i, words[i]);
    dispatch(*system, SessionTarget{"nwm::UDS", 0});
  }
  void set_static_buffer(std::uint32_t size) const {
    // Size from bit 14 and type 2 in the first word, the address in the next: the same form the
    // service returns in its replies.
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET, size << 14 | 2);
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET + 4, OUT_AT);
  }

  // Initialise with own_node(); the status event's handle.
  std::uint32_t initialise() {
    // The header announces 12 normal and 2 translated words. The command uses only the ten words
    // of the node record, which start at word 2.
    std::vector<std::uint32_t> words{0x001B0302, 0x4000};
    const Octets node = own_node();
    for (std::size_t i = 0; i < node.size(); i += 4) {
      words.push_back(base::load_le<std::uint32_t>(node.data() + i));
    }
    call(words);
    EXPECT_EQ(word(0), 0x001B0042u);
    EXPECT_EQ(word(1), 0u);
    // Words 1 to 3 of the reply are the result, the copy descriptor and the handle.
    return word(3);
  }
  // A network record with the given max nodes, channel and application data size.
  void write_record(std::uint8_t max_nodes, std::uint8_t channel = 0, std::uint8_t app_size = 0,
                    const room::Mac& host = {}) const {
    // The offsets are written as plain numbers rather than taken from the service's constants, so
    // a wrong constant there makes a test fail.
    Octets record(uds::NETWORK_INFO_SIZE, 0);
    std::ranges::copy(host, record.begin());
    record[0x06] = channel;
    // The network id is big-endian in the record, unlike the little-endian words of the command
    // buffer.
    base::store_be<std::uint32_t>(record.data() + 0x18, UDS_NETWORK_ID);
    record[0x1D] = max_nodes;
    record[0x3F] = app_size;
    system->memory->write_bytes(RECORD_AT, record);
  }
  // Must return void for ASSERT_EQ. A failure ends only this helper; the calling test goes on.
  void host(std::uint8_t max_nodes = 4, std::uint8_t channel = 0) {
    write_record(max_nodes, channel);
    system->memory->write_bytes(PASSPHRASE_AT, Octets{'p', 'w'});
    call({0x001D0044, 2, 0, RECORD_AT, 0, PASSPHRASE_AT});
    ASSERT_EQ(words(2), (std::vector<std::uint32_t>{0x001D0040, 0}));
  }
  // Binds id on channel 1; the handle.
  std::uint32_t bind(std::uint32_t bind_id, std::uint32_t buffer_size = 1524) {
    // The last word, 0xFFFF, accepts frames from all nodes. The returned word is a handle only if
    // the bind succeeded.
    call({0x00120100, bind_id, buffer_size, 1, 0xFFFF});
    return word(3);
  }
  [[nodiscard]] std::uint32_t result() const { return word(1); }

  // What this console sent through the room, decoded, with the MACs they went to.
  std::vector<std::pair<room::Mac, Message>> sent() const {
    std::vector<std::pair<room::Mac, Message>> out;
    for (const room::ToRoom& item : loop->sent_by(own_mac())) {
      // Throws if this console gave the room anything but a send, which fails the test.
      const auto& send = std::get<room::ToRoom::Send>(item.value);
      // Comparing decoded messages also checks that what the service sends can be read back by a
      // receiver.
      auto message = room::decode_wireless_message(send.payload);
      EXPECT_TRUE(message.has_value());
      if (message) out.emplace_back(send.to, std::move(*message));
    }
    return out;
  }
  std::size_t objects_named(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& slot : k().objects.slots()) {
      // Freed objects leave empty slots, so the count covers live events only.
      if (!slot) continue;
      if (const auto* e = std::get_if<kernel::Event>(&slot->data);
          e != nullptr && e->name == name) {
        ++n;
      }
    }
    return n;
  }
  // Takes the object index, not a handle; the count includes the service's reference, the handles
  // and waiting threads.
  std::uint32_t refs(std::uint32_t object) const { return k().objects.get(object)->ref_count; }
};

TEST_F(UdsCommands, DeclinesEveryCommandBeforeInitialiseWithoutAConnectedRoom) {
  // Covers both ways to have no room: first no link at all, then a link that was cut.
  for (const bool cut : {false, true}) {
    if (cut) {
      loop->cut();
    } else {
      system->room.reset();
    }
    // Runs past the table's last id, 0x23, and over its gaps, so known and unknown commands are
    // shown to be declined alike.
    for (std::uint32_t id = 0; id <= 40; ++id) {
      SCOPED_TRACE(id);
      call({id << 16});
      EXPECT_EQ(words(2), (std::vector<std::uint32_t>{id << 16 | 0x40, WIRELESS_OFF}));
    }
    EXPECT_FALSE(uds().initialised);
    // Gives the second round a connected link to cut.
    system->room = loop->link();
  }
}

TEST_F(UdsCommands, DeclinesIdsOutsideTheTableAndAnswersOnceInitialisedWithoutTheRoom) {
  initialise();
  // The gaps in the table, the first id above it and the largest of these, 0x0FFF, are declined
  // even when initialised.
  for (const std::uint32_t id : {0u, 4u, 9u, 14u, 36u, 0x0FFFu}) {
    SCOPED_TRACE(id);
    call({id << 16});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{id << 16 | 0x40, WIRELESS_OFF}));
  }
  // First a cut link, then none: an initialised service has to answer in both cases without
  // touching the room.
  loop->cut();
  call({0x000B0000});
  EXPECT_EQ(word(0), 0x000B0340u);
  system->room.reset();
  call({0x001A0000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x001A0080, 0, 0}));
}

TEST_F(UdsCommands, CommandsWithNothingToDoSucceed) {
  initialise();
  for (const std::uint32_t id : {0x06u, 0x15u, 0x16u, 0x18u, 0x19u, 0x1Cu, 0x20u, 0x21u, 0x22u}) {
    SCOPED_TRACE(id);
    call({id << 16});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{id << 16 | 0x40, 0}));
  }
}

// The second call must reuse the event; otherwise a title waiting on the first handle would miss
// later status changes.
TEST_F(UdsCommands, InitialisingTwiceKeepsOneStatusEventAndGivesTwoHandles) {
  const std::uint32_t first = initialise();
  const std::uint32_t second = initialise();
  EXPECT_NE(first, second);
  const auto object = k().handles.get(first);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(k().handles.get(second), object);
  EXPECT_EQ(k().handles.name_of(first), "UDS status event");
  EXPECT_EQ(objects_named("UDS status"), 1u);
  // A wrong count here would mean a leaked event or one that dies with the title's handles.
  EXPECT_EQ(refs(*object), 3u);  // the service's and two handles
  EXPECT_EQ(uds().status_event, object);
  EXPECT_EQ(uds().own_node, own_node());
  EXPECT_TRUE(uds().initialised);
  EXPECT_EQ(uds().status.status, 3u);
}

TEST_F(UdsCommands, ConnectionStatusReportsTheChangedBitsOnce) {
  initialise();
  host(5);
  call({0x000B0000});
  // Word 4 holds the own node id in its low half and the changed bits above: 1 | 1 << 16 says that
  // node 1 appeared. The last word has the maximum of 5 in its second byte.
  EXPECT_EQ(words(14), (std::vector<std::uint32_t>{0x000B0340, 0, 6, 1, 1 | 1u << 16, 1, 0, 0, 0, 0,
                                                   0, 0, 0, 1 | 5u << 8 | 1u << 16}));
  call({0x000B0000});
  // The own id remains, the changed bit is gone after one read.
  EXPECT_EQ(word(4), 1u);
}

TEST_F(UdsCommands, BindChecksItsArgumentsInOrder) {
  initialise();
  struct Case {
    std::uint32_t bind_id, size, channel, want;
  };
  // The third case is wrong in every argument and must report the binding error, which shows that
  // the size is checked last. 1523 is one byte below the smallest buffer allowed.
  for (const Case& c : {Case{0, 1524, 1, 0xE10113EA}, Case{1, 1524, 0, 0xE10113EA},
                        Case{0, 100, 0, 0xE10113EA}, Case{1, 1523, 1, TOO_LARGE}}) {
    call({0x00120100, c.bind_id, c.size, c.channel, 0xFFFF});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00120040, c.want}));
  }
  for (std::uint32_t id = 1; id <= 16; ++id) {
    bind(id);
    ASSERT_EQ(words(3), (std::vector<std::uint32_t>{0x00120042, 0, 0}));
    EXPECT_EQ(k().handles.name_of(word(3)), "UDS bind event");
  }
  // 17 would be a new id and 3 an existing one; both are refused because the limit is tested
  // before a rebind drops the old binding.
  for (const std::uint32_t id : {17u, 3u}) {
    bind(id);
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00120040, 0xC86113F3}));
  }
  EXPECT_EQ(uds().bindings.size(), 16u);
  // The refused binds must not have left events behind.
  EXPECT_EQ(objects_named("UDS bind"), 16u);
}

TEST_F(UdsCommands, RebindingAnIdDropsTheOldBindingItsFramesAndItsReference) {
  initialise();
  bind(5);
  const std::uint32_t old_event = uds().bindings[0].event;
  // Placed in the queue by hand, so the test can see that a rebind does not carry old frames over.
  uds().bindings[0].frames.push_back(UdsFrame{2, {1, 2, 3}});
  // One reference from the service and one from the title's handle.
  EXPECT_EQ(refs(old_event), 2u);
  bind(5);
  ASSERT_EQ(uds().bindings.size(), 1u);
  EXPECT_TRUE(uds().bindings[0].frames.empty());
  // A waiter on the old handle must not be woken by frames for the new binding.
  EXPECT_NE(uds().bindings[0].event, old_event);
  EXPECT_EQ(refs(old_event), 1u);  // the title's handle only

  const std::uint32_t event = uds().bindings[0].event;
  call({0x00130040, 5});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00130040, 0}));
  EXPECT_TRUE(uds().bindings.empty());
  // Unbinding releases the service's reference only once; the title's handle still counts.
  EXPECT_EQ(refs(event), 1u);
  // Finalising releases every binding, and keeps the status event.
  bind(6);
  const std::uint32_t last = uds().bindings[0].event;
  call({0x00030000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00030040, 0}));
  EXPECT_EQ(refs(last), 1u);
  EXPECT_FALSE(uds().initialised);
  // Kept so that a later initialise hands out the same event again.
  EXPECT_TRUE(uds().status_event.has_value());
}

TEST_F(UdsCommands, SendFrameChecksInOrderAndAddressesTheTarget) {
  initialise();
  host();
  const room::Mac peer_mac = other->mac();
  // Node 3 is added without a node 2, so the table below can use 2 as a missing destination.
  uds().peers.push_back(Peer{3, peer_mac, {}});
  // One byte more than the limit, so the refused case has real data behind it too.
  system->memory->write_bytes(DATA_AT, Octets(1479, 0x77));
  struct Case {
    std::uint32_t status, destination, size, flags, want;
    std::optional<room::Mac> to;  // where the frame went
    std::uint16_t to_node = 0;
  };
  // In the third row the flag turns a send to node 3 into a broadcast. The row with node 0 and
  // 5000 bytes breaks two rules and shows that the node is checked before the size.
  const std::vector<Case> cases{
      {6, 0xFFFF, 1478, 0, 0, room::BROADCAST_MAC, 0xFFFF},
      {6, 3, 10, 0, 0, peer_mac, 3},
      {6, 3, 10, 2, 0, room::BROADCAST_MAC, 0xFFFF},
      {6, 0xFFFF, 1479, 0, TOO_LARGE, {}},
      {6, 1, 10, 0, NO_SUCH_NODE, {}},  // the own id
      {6, 0, 10, 0, NO_SUCH_NODE, {}},
      {6, 2, 10, 0, NO_SUCH_NODE, {}},  // no peer
      {6, 0, 5000, 0, NO_SUCH_NODE, {}},
      {10, 0xFFFF, 10, 0, WRONG_STATE, {}},  // a spectator
      {3, 0xFFFF, 10, 0, WRONG_STATE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.destination << " " << c.size << " " << c.flags);
    // Set directly, since the command looks only at the status value to decide whether sending is
    // allowed.
    uds().status.status = c.status;
    const std::size_t before = sent().size();
    // The command reads the destination from word 2, the channel from 3, the size from 5, the
    // flags from 6 and the address from 8.
    call({0x00170182, 0, c.destination, 9, 0, c.size, c.flags, 0, DATA_AT});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00170040, c.want}));
    const auto now = sent();
    // Exactly one message for a success and none for a refusal.
    ASSERT_EQ(now.size(), before + (c.to ? 1 : 0));
    if (!c.to) continue;
    EXPECT_EQ(now.back().first, *c.to);
    EXPECT_EQ(now.back().second,
              (Message{Message::Data{UDS_NETWORK_ID, 9, 1, c.to_node, Octets(c.size, 0x77)}}));
  }
  // A client sends to the host's MAC as node 1.
  uds().status = UdsConnectionStatus{.status = 9, .status_change_reason = 1, .own_node_id = 2};
  uds().host_mac = peer_mac;
  call({0x00170182, 0, 1, 9, 0, 4, 0, 0, DATA_AT});
  EXPECT_EQ(result(), 0u);
  EXPECT_EQ(sent().back().first, peer_mac);
}

TEST_F(UdsCommands, PullingTakesTheOldestFrameIntoTheReceiveBuffer) {
  initialise();
  bind(1);
  // The binding exists here, so only the missing network can cause the refusal.
  call({0x00140100, 1, 100, 100});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00140040, WRONG_STATE}));  // no network
  host();
  call({0x00140100, 2, 100, 100});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00140040, WRONG_STATE}));  // no binding

  call({0x00140100, 1, 100, 100});
  // 100 words become a limit of 400 bytes, which the descriptor reports even though there was no
  // frame.
  EXPECT_EQ(words(6), (std::vector<std::uint32_t>{0x001400C2, 0, 0, 0, 400 << 14 | 2, OUT_AT}));

  Octets payload(40);
  // Starts at 1, so no payload byte can be mistaken for zero padding.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
  uds().bindings[0].frames.push_back(UdsFrame{3, payload});
  // Room for 39 bytes against a payload of 40: refused, and the frame must still be queued
  // afterwards.
  call({0x00140100, 1, 100, 39});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00140040, TOO_LARGE}));
  ASSERT_EQ(uds().bindings[0].frames.size(), 1u);

  // Four words of room: 16 bytes land, the length word says 40.
  call({0x00140100, 1, 4, 40});
  EXPECT_EQ(words(6), (std::vector<std::uint32_t>{0x001400C2, 0, 40, 3, 16 << 14 | 2, OUT_AT}));
  EXPECT_EQ(guest_bytes(OUT_AT, 16), Octets(payload.begin(), payload.begin() + 16));
  // The 24 bytes that were not copied are lost with the frame; they cannot be pulled later.
  EXPECT_TRUE(uds().bindings[0].frames.empty());
}

TEST_F(UdsCommands, BeginHostingEditsTheRecordAndStartsTheNetwork) {
  initialise();
  struct Case {
    std::uint8_t max, want;
  };
  // Both ends of the range 2 to 16, with values just outside and one inside.
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{5, 5}, Case{16, 16}, Case{17, 16}}) {
    SCOPED_TRACE(c.max);
    // A different tick in each round shows that the beacon time is set anew each time, not left
    // over.
    system->cpu.ticks = 1000 + c.max;
    write_record(c.max, 0, 250);
    // The passphrase length of 300 is beyond the limit and has to end up as 255.
    call({0x001D0044, 300, 0, RECORD_AT, 0, PASSPHRASE_AT});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001D0040, 0}));
    const Octets& record = uds().network;
    // 0x40 bytes before the application data plus its 200.
    ASSERT_EQ(record.size(), 264u);
    const room::Mac mac = own_mac();
    EXPECT_EQ(Octets(record.begin(), record.begin() + 6), Octets(mac.begin(), mac.end()));
    EXPECT_EQ(record[0x06], 11);
    EXPECT_EQ(Octets(record.begin() + 0x0C, record.begin() + 0x10), (Octets{0, 0x1F, 0x32, 0x15}));
    EXPECT_EQ(record[0x1C], 1);
    EXPECT_EQ(record[0x1D], c.want);
    // The record was written with a size of 250.
    EXPECT_EQ(record[0x3F], 200);
    EXPECT_EQ(uds().passphrase.size(), 255u);
    // Hosting again without leaving must replace the list, not add a second entry.
    EXPECT_EQ(uds().peers, (std::vector<Peer>{Peer{1, own_mac(), own_node()}}));
    EXPECT_EQ(uds().host_mac, own_mac());
    EXPECT_EQ(uds().next_beacon, system->cpu.ticks);
    EXPECT_EQ(uds().status.max_nodes, c.want);
    EXPECT_EQ(uds().status.status, 6u);
  }
  const auto event = k().objects.as<kernel::Event>(*uds().status_event);
  EXPECT_TRUE(event->signalled);

  // Without a connected room nothing changes.
  const Octets network = uds().network;
  const std::optional<std::uint64_t> next_beacon = uds().next_beacon;
  loop->cut();
  // This record asks for 4 nodes and the call for a 2-byte passphrase; the unchanged 16 and 255
  // below prove that neither was taken over.
  write_record(4);
  call({0x001D0044, 2, 0, RECORD_AT, 0, PASSPHRASE_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001D0040, WRONG_STATE}));
  EXPECT_EQ(uds().network, network);
  EXPECT_EQ(uds().next_beacon, next_beacon);
  EXPECT_EQ(uds().passphrase.size(), 255u);
  EXPECT_EQ(uds().status.max_nodes, 16);
}

TEST_F(UdsCommands, ApplicationDataIsSetAndReadBackWhileHosting) {
  initialise();
  host();
  // Each byte equals its index, so a shifted copy would be noticed.
  Octets data(201);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  system->memory->write_bytes(DATA_AT, data);
  call({0x00100042, 201, 0, DATA_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00100040, TOO_LARGE}));
  call({0x00100042, 200, 0, DATA_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00100040, 0}));
  EXPECT_EQ(uds().network[0x3F], 200);
  // The data ends exactly at the end of the record: 0x40 + 200 = 264.
  EXPECT_EQ(Octets(uds().network.begin() + 0x40, uds().network.end()),
            Octets(data.begin(), data.begin() + 200));

  // One byte short, so the reply says 0 bytes and has no descriptor.
  call({0x00110040, 199});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00110080, 0, 0}));
  call({0x00110040, 200});
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x00110082, 0, 200, 200 << 14 | 2, OUT_AT}));
  EXPECT_EQ(guest_bytes(OUT_AT, 200), Octets(data.begin(), data.begin() + 200));
}

TEST_F(UdsCommands, EjectingRemovesOnlyAMemberWhileHosting) {
  initialise();
  // Not hosting yet: the command succeeds without doing anything.
  call({0x00050040, 2});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00050040, 0}));
  host();
  uds().peers.push_back(Peer{2, other->mac(), {}});
  // The peer was added by hand, so the table and the record's count are brought in line first;
  // otherwise the values after the eject would prove nothing.
  uds().rebuild_node_table();
  uds().network[0x1C] = 2;
  const std::vector<Peer> before = uds().peers;
  // The host cannot eject itself: the list stays and nothing is sent.
  call({0x00050040, 1});
  EXPECT_EQ(uds().peers, before);
  EXPECT_TRUE(sent().empty());

  call({0x00050040, 2});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00050040, 0}));
  EXPECT_EQ(uds().peers.size(), 1u);
  // Only the bit of node 1 is left.
  EXPECT_EQ(uds().status.node_bitmask, 1);
  EXPECT_EQ(uds().network[0x1C], 1);
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);  // Leave; the peer list goes to nobody left
  EXPECT_EQ(messages[0].first, other->mac());
  EXPECT_EQ(messages[0].second, Message{Message::Leave{}});
}

TEST_F(UdsCommands, DestroyAndDisconnectDependOnHosting) {
  initialise();
  // Nothing is hosted yet, so destroying is refused.
  call({0x00080000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00080040, 0xC8A111EA}));
  host();
  // The host must destroy the network with 0x08; disconnecting is for clients and spectators.
  call({0x000A0000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000A0040, 0xC8A111EA}));
  uds().peers.push_back(Peer{2, other->mac(), {}});
  call({0x00080000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00080040, 0}));
  EXPECT_EQ(uds().status.status, 3u);
  // The reason set when hosting began stays after leaving.
  EXPECT_EQ(uds().status.status_change_reason, 1u);
  EXPECT_TRUE(uds().peers.empty());
  EXPECT_EQ(
      sent(),
      (std::vector<std::pair<room::Mac, Message>>{{other->mac(), Message{Message::Leave{}}}}));
  // Without any network a disconnect succeeds, unlike the destroy at the start.
  call({0x000A0000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000A0040, 0}));
}

TEST_F(UdsCommands, ConnectSendsJoinAndLeavesTheThreadWaitingOnItsEvent) {
  initialise();
  write_record(4, 0, 0, other->mac());
  system->memory->write_bytes(PASSPHRASE_AT, Octets{'p', 'w', 'x'});
  system->cpu.ticks = 5000;
  // Word 1 is the connection type, word 2 the passphrase length, words 4 and 6 the addresses of
  // the record and the passphrase.
  call({0x001E0400, 1, 3, 0, RECORD_AT, 0, PASSPHRASE_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001E0040, 0xC92113FE}));
  EXPECT_EQ(uds().status.status, 7u);
  EXPECT_EQ(uds().host_mac, other->mac());
  ASSERT_TRUE(uds().pending_join.has_value());
  // A copy, because the reset below empties the optional while the event is still to be examined.
  const UdsPendingJoin join = *uds().pending_join;
  EXPECT_EQ(join.kind, UdsJoinKind::Client);
  EXPECT_EQ(join.deadline, 5000u + 1'340'559'280u);
  EXPECT_EQ(join.thread, main_thread);
  EXPECT_EQ(k().objects.as<kernel::Event>(join.event)->name, "UDS join");
  const kernel::GuestThread& thread = k().thread(main_thread);
  EXPECT_EQ(thread.state, kernel::ThreadState::WaitingObjects);
  EXPECT_EQ(thread.wait_list, std::vector<std::uint32_t>{join.event});
  // The thread and the pending join must expire at the same tick, or one would outlast the other.
  EXPECT_EQ(thread.deadline, 5000u + 1'340'559'280u);
  EXPECT_EQ(sent(),
            (std::vector<std::pair<room::Mac, Message>>{
                {other->mac(), Message{Message::Join{UDS_NETWORK_ID, false, Octets{'p', 'w', 'x'},
                                                     own_node()}}}}));

  // A reset wakes the thread with the failure still in its reply.
  Uds::reset_network(*system, 4);
  EXPECT_FALSE(uds().pending_join.has_value());
  EXPECT_TRUE(k().objects.as<kernel::Event>(join.event)->signalled);
  // The service's reference is released by the reset, and the waiting thread's own keeps the event
  // valid until it has run.
  EXPECT_EQ(refs(join.event), 1u);  // the waiter's only
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001E0040, 0xC92113FE}));
  EXPECT_EQ(uds().status.status_change_reason, 4u);
}

TEST_F(UdsCommands, ASecondConnectGivesUpTheFirstWait) {
  initialise();
  write_record(4, 0, 0, other->mac());
  call({0x001E0400, 1, 0, 0, RECORD_AT, 0, PASSPHRASE_AT});
  const std::uint32_t first_event = uds().pending_join->event;

  // Another thread of the title connects while the first still waits.
  const std::uint32_t second = k().create_thread("second", 0x00100000, 0x10000000, 0, 0x30, 0);
  system->prepare_tls(second);
  // The main thread is waiting, so the scheduler switches to the new one, and the next command
  // counts as coming from it.
  k().tick(system->cpu, system->cpu.ticks);
  ASSERT_EQ(k().current, second);
  const CommandBuffer second_buffer =
      command_buffer_of(*system->memory, k().thread(second).tls_address);
  // Each thread has its own command buffer. Words 3 and 5 are left out because the connect command
  // does not read them.
  for (const auto& [i, value] :
       {std::pair{0u, 0x001E0400u}, {1u, 1u}, {2u, 0u}, {4u, RECORD_AT}, {6u, PASSPHRASE_AT}}) {
    second_buffer.write(i, value);
  }
  // Dispatched directly, since the words are already in the second thread's buffer.
  dispatch(*system, SessionTarget{"nwm::UDS", 0});
  ASSERT_TRUE(uds().pending_join.has_value());
  EXPECT_EQ(uds().pending_join->thread, second);
  EXPECT_NE(uds().pending_join->event, first_event);
  // The first thread is released at once and does not sit out its full wait.
  EXPECT_TRUE(k().objects.as<kernel::Event>(first_event)->signalled);
  EXPECT_EQ(refs(first_event), 1u);  // the first waiter's only
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001E0040, 0xC92113FE}));
}

TEST_F(UdsCommands, ConnectWithoutAConnectedRoomOnlyFails) {
  initialise();
  loop->cut();
  write_record(4, 0, 0, other->mac());
  call({0x001E0400, 2, 0, 0, RECORD_AT, 0, PASSPHRASE_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x001E0040, 0xC92113FE}));
  EXPECT_EQ(uds().status.status, 3u);
  EXPECT_FALSE(uds().pending_join.has_value());
  // The thread must not be put to sleep, as no answer could ever wake it.
  EXPECT_EQ(k().thread(main_thread).state, kernel::ThreadState::Running);
}

TEST_F(UdsCommands, ReceivingBeaconsTakesTheMatchingOnesAndSleeps) {
  initialise();
  const room::Mac a{2, 0x56, 0x4D, 0, 0, 7};
  const room::Mac b{2, 0x56, 0x4D, 0, 0, 8};
  // Two beacons from a around one from b, so the filter has to pick from both ends of the queue.
  uds().beacons = {UdsBeacon{Octets(20, 1), a, 1}, UdsBeacon{Octets(20, 2), b, 6},
                   UdsBeacon{Octets(30, 3), a, 11}};
  // The MAC's first four bytes go into one word, lowest byte first, and the other two into the
  // next. The fourth is widened before the shift so that it cannot reach the sign bit of an int.
  const std::uint32_t filter_low = a[0] | a[1] << 8 | a[2] << 16 | std::uint32_t{a[3]} << 24;
  const std::uint32_t filter_high = a[4] | a[5] << 8;
  system->cpu.ticks = 100;
  // A size of 12 has room for the header alone, so no beacon can be written.
  call({0x000F0404, 12, 0, 0, filter_low, filter_high, 0, 0, 0, 0,     0,
        0,          0,  0, 0, 0,          0,           0, 0, 0, OUT_AT});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000F0040, 0}));
  // Buffer size 12, bytes used 12 and count 0, each as a little-endian word; the bytes after them
  // stay untouched.
  EXPECT_EQ(guest_bytes(OUT_AT, 16), (Octets{12, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Both beacons from a are gone although neither fitted; b's was not asked for and stays.
  ASSERT_EQ(uds().beacons.size(), 1u);
  EXPECT_EQ(uds().beacons[0].mac, b);
  const kernel::GuestThread& thread = k().thread(main_thread);
  EXPECT_EQ(thread.state, kernel::ThreadState::Sleeping);
  EXPECT_EQ(thread.deadline, 100u + 80'433'556u);

  // Every beacon for FF:FF:FF:FF:FF:FF.
  call({0x000F0404, OUT_SIZE, 0, 0, 0xFFFFFFFF, 0xFFFF, 0, 0, 0, 0,     0,
        0,          0,        0, 0, 0,          0,      0, 0, 0, OUT_AT});
  // 60 bytes used: the 12-byte header and one entry of 48 for the remaining beacon.
  EXPECT_EQ(guest_bytes(OUT_AT, 12), (Octets{0, 0x10, 0, 0, 12 + 48, 0, 0, 0, 1, 0, 0, 0}));
  // Byte 5 of the entry is the channel, 6 for the beacon from b.
  EXPECT_EQ(guest_bytes(OUT_AT + 12 + 5, 1), Octets{6});
  EXPECT_TRUE(uds().beacons.empty());

  // A buffer smaller than the header gets no byte past its end.
  system->memory->write_bytes(OUT_AT, Octets(16, 0xEE));
  call({0x000F0404, 8, 0, 0, 0xFFFFFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, OUT_AT});
  EXPECT_EQ(guest_bytes(OUT_AT, 12), (Octets{8, 0, 0, 0, 12, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(UdsCommands, DecodingBeaconNodesJoinsTheTwoElements) {
  initialise();
  write_record(16);
  // Nodes 1 and 16 are the first and last slots, so their data falls into different tags.
  std::vector<Peer> peers{Peer{1, {}, own_node()}, Peer{16, {}, own_node()}};
  Octets record(uds::NETWORK_INFO_SIZE, 0);
  record[0x1D] = 16;
  const Octets nodes = uds::build_node_data(record, peers);
  Octets first{0x00, 0x1F, 0x32, 0x18};
  // The node data is split after 250 bytes, behind four leading bytes per tag that the command has
  // to strip before joining the halves.
  first.insert(first.end(), nodes.begin(), nodes.begin() + 250);
  Octets second{0x00, 0x1F, 0x32, 0x19};
  second.insert(second.end(), nodes.begin() + 250, nodes.end());
  system->memory->write_bytes(DATA_AT, first);
  system->memory->write_bytes(PASSPHRASE_AT, second);
  const auto want = uds::decode_beacon_nodes(16, nodes);
  call({0x001F0006, 0, RECORD_AT, std::uint32_t(first.size()) << 14 | 2, DATA_AT,
        std::uint32_t(second.size()) << 14 | 2, PASSPHRASE_AT});
  // 16 slots of 40 bytes each.
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x001F0042, 0, 640 << 14 | 2, OUT_AT}));
  EXPECT_EQ(guest_bytes(OUT_AT, 640), Octets(want.begin(), want.end()));
  // Slot 16 begins at 15 * 40, and a record's node id lies at 0x20.
  EXPECT_EQ(guest_bytes(OUT_AT + 15 * 40 + 0x20, 1), Octets{16});

  // A second tag that is not a static buffer is left out: slot 16 stays empty.
  call({0x001F0006, 0, RECORD_AT, std::uint32_t(first.size()) << 14 | 2, DATA_AT,
        std::uint32_t(second.size()) << 14 | 0xA, PASSPHRASE_AT});
  // The first tag is still decoded on its own; only what the second carried is missing.
  EXPECT_EQ(guest_bytes(OUT_AT + 15 * 40, 40), Octets(40, 0));
  EXPECT_EQ(guest_bytes(OUT_AT + 0x20, 1), Octets{1});
}

TEST_F(UdsCommands, NodeInformationChannelAndTheRepliesWithoutEffect) {
  initialise();
  call({0x001A0000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x001A0080, 0, 0}));
  host(4, 0);
  call({0x001A0000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x001A0080, 0, 11}));

  call({0x000D0040, 1});
  Octets node = own_node();
  // The reply is the title's own record with the node id written in, so the expected value needs
  // it too.
  node[0x20] = 1;
  std::vector<std::uint32_t> want{0x000D02C0, 0};
  for (std::size_t i = 0; i < node.size(); i += 4) {
    want.push_back(base::load_le<std::uint32_t>(node.data() + i));
  }
  EXPECT_EQ(words(12), want);
  call({0x000D0040, 2});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000D0040, 0xE10113FA}));

  // Setting bits 0x0005 and then clearing 0x0001 leaves 0x0004, which tells a bitwise change from
  // a plain overwrite.
  call({0x00070080, 0x0005, 1});
  call({0x00070080, 0x0001, 0});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00070040, 0}));
  EXPECT_EQ(uds().network[0x16], 0);
  // The attributes are big-endian, so the low bits are in the second byte.
  EXPECT_EQ(uds().network[0x17], 0x04);

  call({0x000C0000});
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x000C00C0, 0, 0, 0}));
  call({0x00230000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00230080, 0, 0}));
  for (const std::uint32_t id : {0x06u, 0x15u, 0x16u, 0x18u, 0x19u, 0x1Cu, 0x20u, 0x21u, 0x22u}) {
    call({id << 16});
    // The filler in word 2 shows that these replies write the header and the result and nothing
    // more.
    EXPECT_EQ(words(3), (std::vector<std::uint32_t>{id << 16 | 0x40, 0, FILL}));
  }
  // None of the commands above may disturb the hosted network.
  EXPECT_EQ(uds().status.status, 6u);
}

}  // namespace
}  // namespace velmor::core::services
