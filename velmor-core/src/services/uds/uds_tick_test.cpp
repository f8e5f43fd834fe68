// The local-wireless step over consoles in one in-memory room: joining and refusals, the
// host's welcome completing a waiting connect, beacons and data frames filed, the beacon's
// phase, the join deadline and the loss of the room.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using TickBytes = std::vector<std::uint8_t>;
using Wire = room::WirelessMessage;

// The console maps 0x4000 bytes from here, one 0x1000 area each for the record, the frame data,
// the passphrase and the output buffer. A further area needs a larger mapping.
constexpr std::uint32_t TICK_SCRATCH = 0x08000000;
constexpr std::uint32_t TICK_RECORD_AT = TICK_SCRATCH;
constexpr std::uint32_t TICK_DATA_AT = TICK_SCRATCH + 0x1000;
constexpr std::uint32_t TICK_PASSPHRASE_AT = TICK_SCRATCH + 0x2000;
constexpr std::uint32_t TICK_OUT_AT = TICK_SCRATCH + 0x3000;
constexpr std::uint32_t TICK_NETWORK_ID = 0x5EA50001;
// The result a connect leaves in word 1 at once; only a Welcome to the waiting thread replaces it.
constexpr std::uint32_t CONNECT_FAILED = 0xC92113FE;
// Five seconds: 27,454,654 ticks are 102.4 ms, so a second is about 268,111,856 ticks, and five of
// them make this number.
constexpr std::uint64_t JOIN_WAIT = 1'340'559'280;
// Repeated here because the service keeps its own constant in an unnamed namespace.
constexpr std::uint64_t BEACON_PERIOD = 27'454'654;
constexpr room::Mac ROOM_EVERYONE{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Every node has the same name, so two of them differ by identifier alone.
TickBytes node_of(std::uint64_t identifier) {
  const NodeInfo node = NodeInfo::make(identifier, "Node");
  return {node.bytes.begin(), node.bytes.end()};
}

// One console of the room: a System with a running main thread, scratch memory for records and
// frames, and the service's commands at hand.
class Console {
 public:
  std::unique_ptr<System> system = System::create(SystemConfig{});
  std::uint32_t main_thread = 0;

  // The order matters: the thread must exist before its TLS is prepared, and the TLS address must
  // be known before the static buffer words are written into it.
  explicit Console(room::testing::LoopRoom& loop) {
    system->room = loop.link();
    main_thread = k().create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
    system->prepare_tls(main_thread);
    schedule();
    memory::GuestMemory& mem = *system->memory;
    const auto block = mem.physical().alloc(memory::MemoryRegion::Application, 0x4000);
    mem.map(TICK_SCRATCH, block->phys, 0x4000, 3, memory::MemoryKind::Private);
    // Describes a static buffer of 0x1000 bytes, the size held from bit 14 up; the next word is
    // its address.
    mem.write_u32(tls() + STATIC_BUFFERS_OFFSET, 0x1000 << 14 | 2);
    mem.write_u32(tls() + STATIC_BUFFERS_OFFSET + 4, TICK_OUT_AT);
  }

  // These accessors are const yet hand out objects that can be changed, because the console only
  // holds a pointer to its system.
  [[nodiscard]] kernel::Kernel& k() const { return *system->kernel; }
  [[nodiscard]] Uds& uds() const { return system->service_states.uds; }
  [[nodiscard]] room::Mac mac() const { return system->room->mac(); }
  [[nodiscard]] std::uint32_t tls() const { return k().thread(main_thread).tls_address; }
  [[nodiscard]] CommandBuffer buffer() const { return command_buffer_of(*system->memory, tls()); }
  [[nodiscard]] std::uint32_t word(std::uint32_t i) const { return buffer().read(i); }
  // Runs the scheduler at the present console time and clears the request for another pass.
  // Signalling an event doesn't by itself show a thread as Running; tests call this first.
  void schedule() const {
    k().tick(system->cpu, system->cpu.ticks);
    k().reschedule = false;
  }
  void tick() const { Uds::tick(*system); }

  // The buffer is filled before the command is written, so a reply word the service never wrote
  // reads as FILL and not as a leftover of the last call. The command goes straight to the service
  // by name, without a session.
  void call(const std::vector<std::uint32_t>& words) const {
    for (std::uint32_t i = 0; i < 64; ++i) buffer().write(i, FILL);
    for (std::uint32_t i = 0; i < words.size(); ++i) buffer().write(i, words[i]);
    dispatch(*system, SessionTarget{"nwm::UDS", 0});
  }
  void initialise(std::uint64_t identifier) const {
    std::vector<std::uint32_t> words{0x001B0302, 0x4000};
    const TickBytes node = node_of(identifier);
    // Packs the node into words, little-endian, four bytes at a time, so its size must be a
    // multiple of four.
    for (std::size_t i = 0; i < node.size(); i += 4) {
      words.push_back(base::load_le<std::uint32_t>(node.data() + i));
    }
    call(words);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(word(1), 0u);
  }
  void host(std::uint8_t max_nodes, const TickBytes& passphrase) const {
    TickBytes record(uds::NETWORK_INFO_SIZE, 0);
    // The id is stored big-endian. Apart from this and the node limit the record is zero, and the
    // service fills in the rest, such as the total of 1 and the channel 11 that tests see later.
    base::store_be<std::uint32_t>(record.data() + uds::NETWORK_ID, TICK_NETWORK_ID);
    record[uds::NETWORK_MAX_NODES] = max_nodes;
    system->memory->write_bytes(TICK_RECORD_AT, record);
    system->memory->write_bytes(TICK_PASSPHRASE_AT, passphrase);
    // 0x44 is one plain word, the passphrase size, and four words that form two pairs of
    // descriptor and address. The descriptors stay 0, so the addresses alone tell where the data
    // is.
    call({0x001D0044, static_cast<std::uint32_t>(passphrase.size()), 0, TICK_RECORD_AT, 0,
          TICK_PASSPHRASE_AT});
    ASSERT_EQ(word(1), 0u);
  }
  // Connects to the network the record describes, as the title would after a scan.
  void connect(const TickBytes& record, const TickBytes& passphrase, bool spectator = false) const {
    system->memory->write_bytes(TICK_RECORD_AT, record);
    system->memory->write_bytes(TICK_PASSPHRASE_AT, passphrase);
    // Kind 2 joins as a spectator and 1 as a client. No result is checked here, since a connect
    // that is still waiting already reads as failed.
    call({0x001E0400, spectator ? 2u : 1u, static_cast<std::uint32_t>(passphrase.size()), 0,
          TICK_RECORD_AT, 0, TICK_PASSPHRASE_AT});
  }
  // Binds id on the channel for frames from the node; the bind event's object index.
  std::uint32_t bind(std::uint32_t bind_id, std::uint8_t channel, std::uint16_t from) const {
    call({0x00120100, bind_id, 1524, channel, from});
    // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(word(1), 0u);
    // Relies on a new binding being added at the end, as do the tests that index the bindings in
    // the order they were bound.
    return uds().bindings.back().event;
  }
  [[nodiscard]] bool event_signalled(std::uint32_t object) const {
    return k().objects.as<kernel::Event>(object)->signalled;
  }
};

// Writes to the link directly, past the service and its state checks, so a test can send any
// message as any console, including ones a real member wouldn't send.
void send_wire(RoomLink& link, const room::Mac& to, const Wire& message) {
  link.send(room::ToRoom{room::ToRoom::Send{to, room::encode_wireless_message(message)}});
}

class UdsTick : public ::testing::Test {
 protected:
  // Declared before host, which takes its link from the loop while it is being built.
  std::shared_ptr<room::testing::LoopRoom> loop = std::make_shared<room::testing::LoopRoom>();
  Console host{*loop};
  const TickBytes passphrase{'s', 'e', 'c', 'r', 'e', 't'};

  void SetUp() override {
    host.initialise(1);
    // Four nodes with the host as node 1, so ids 2, 3 and 4 are left for members.
    host.host(4, passphrase);
    host.tick();  // the first beacon, before any member listens
  }
  // A member that speaks through a bare link.
  [[nodiscard]] std::unique_ptr<RoomLink> member() const { return loop->link(); }
  // Sends the request and steps the host at once, so the answer is in the link's inbox on return.
  // A null phrase means the right one.
  void join_from(RoomLink& link, bool spectator = false, const TickBytes* phrase = nullptr,
                 std::uint64_t identifier = 7) const {
    send_wire(link, host.mac(),
              Wire{Wire::Join{TICK_NETWORK_ID, spectator, phrase != nullptr ? *phrase : passphrase,
                              node_of(identifier)}});
    host.tick();
  }
  // What the link received, decoded.
  static std::vector<Wire> received(RoomLink& link) {
    // Empties the inbox, so each call gives only what arrived since the last one. Some tests call
    // it just to discard earlier messages.
    std::vector<Wire> out;
    for (const room::RoomInbound& item : link.take_inbox()) {
      auto message = room::decode_wireless_message(item.payload);
      EXPECT_TRUE(message.has_value());
      if (message) out.push_back(std::move(*message));
    }
    return out;
  }
  // None means no Welcome came, which differs from 0, the id of a spectator. With several Welcomes
  // the first one counts.
  static std::optional<std::uint16_t> welcomed_as(const std::vector<Wire>& messages) {
    for (const Wire& m : messages) {
      if (const auto* w = std::get_if<Wire::Welcome>(&m.value)) return w->node_id;
    }
    return std::nullopt;
  }
  static std::size_t count_of(const std::vector<Wire>& messages, std::size_t tag) {
    return static_cast<std::size_t>(
        std::ranges::count_if(messages, [&](const Wire& m) { return m.value.index() == tag; }));
  }
};

// Positions in the message variant, compared with index() in count_of, so they must change with
// the order of its alternatives.
constexpr std::size_t TAG_WELCOME = 2;
constexpr std::size_t TAG_REFUSED = 3;
constexpr std::size_t TAG_PEERS = 4;

TEST_F(UdsTick, AJoinNeedsTheNetworkIdAndTheWholePassphrase) {
  struct Case {
    std::uint32_t network_id;
    TickBytes phrase;
    bool spectator;
    std::optional<std::uint16_t> welcome;  // none: refused
  };
  // The one case that adds a member stands last, so every case before it starts from a host alone
  // in its network, and the member gets node 2.
  const std::vector<Case> cases{
      {TICK_NETWORK_ID, {'s', 'e', 'c', 'r', 'e'}, false, {}},           // one byte short
      {TICK_NETWORK_ID, {'s', 'e', 'c', 'r', 'e', 't', 0}, false, {}},   // one byte long
      {TICK_NETWORK_ID + 1, {'s', 'e', 'c', 'r', 'e', 't'}, false, {}},  // another network
      {TICK_NETWORK_ID, {'s', 'e', 'c', 'r', 'e', 't'}, true, 0},        // a spectator
      {TICK_NETWORK_ID, {'s', 'e', 'c', 'r', 'e', 't'}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.network_id << " " << c.phrase.size() << " " << c.spectator);
    // A new link has a new address, so no case is taken for a console asking again.
    const auto link = member();
    const std::vector<Peer> peers_before = host.uds().peers;
    const UdsConnectionStatus status_before = host.uds().status;
    ServiceLogCapture log;
    send_wire(*link, host.mac(), Wire{Wire::Join{c.network_id, c.spectator, c.phrase, node_of(9)}});
    host.tick();
    const std::string text = log.take();
    const std::vector<Wire> got = received(*link);
    if (!c.welcome) {
      // Compares the whole inbox: a refused console gets the refusal and nothing else, not even
      // the list of peers.
      EXPECT_EQ(got, std::vector<Wire>{Wire{Wire::Refused{}}});
      EXPECT_EQ(occurrences(text, mac_text(link->mac()) +
                                      " asked to join with the wrong network or passphrase"),
                1u);
      EXPECT_EQ(host.uds().peers, peers_before);
      continue;
    }
    ASSERT_EQ(welcomed_as(got), c.welcome);
    EXPECT_EQ(occurrences(text, fmt::format("uds: {} joined as node {}", mac_text(link->mac()),
                                            *c.welcome)),
              1u);
    if (*c.welcome == 0) {
      // A spectator is not a member: the list, the table and the record's total stay.
      EXPECT_EQ(host.uds().peers, peers_before);
      EXPECT_EQ(host.uds().status, status_before);
      EXPECT_EQ(host.uds().network[uds::NETWORK_TOTAL_NODES], 1);
      // The list goes to members only, and a spectator isn't one.
      EXPECT_EQ(count_of(got, TAG_PEERS), 0u);
    } else {
      ASSERT_EQ(host.uds().peers.size(), 2u);
      EXPECT_EQ(host.uds().peers[1], (Peer{2, link->mac(), node_of(9)}));
      // Node n is bit n - 1, so nodes 1 and 2 give 0b11.
      EXPECT_EQ(host.uds().status.node_bitmask, 0b11);
      EXPECT_EQ(host.uds().network[uds::NETWORK_TOTAL_NODES], 2);
      const auto& welcome = std::get<Wire::Welcome>(got[0].value);
      EXPECT_EQ(welcome.network, host.uds().network);
      EXPECT_EQ(welcome.peers, host.uds().peers);
      EXPECT_EQ(got.back(), (Wire{Wire::Peers{host.uds().peers}}));
    }
  }
}

TEST_F(UdsTick, AFullNetworkRefusesAndAFreedIdGoesToTheNextJoiner) {
  std::vector<std::unique_ptr<RoomLink>> members;
  // The host is node 1 of 4, so three joins take the lowest free ids in turn, 2, 3 and 4, and the
  // fourth finds none.
  for (std::uint16_t want = 2; want <= 4; ++want) {
    members.push_back(member());
    join_from(*members.back());
    EXPECT_EQ(welcomed_as(received(*members.back())), want);
  }
  const auto late = member();
  {
    ServiceLogCapture log;
    join_from(*late);
    EXPECT_EQ(occurrences(log.take(), mac_text(late->mac()) + " asked to join a full network"), 1u);
  }
  EXPECT_EQ(received(*late), std::vector<Wire>{Wire{Wire::Refused{}}});

  // Node 3 leaves; the others are told and the next joiner takes its id.
  send_wire(*members[1], host.mac(), Wire{Wire::Leave{}});
  host.tick();
  // Nodes 1, 2 and 4 remain, bits 0, 1 and 3.
  EXPECT_EQ(host.uds().status.node_bitmask, 0b1011);
  EXPECT_EQ(host.uds().network[uds::NETWORK_TOTAL_NODES], 3);
  // Earlier joins left lists in this inbox too; the last is the one sent for the leave.
  EXPECT_EQ(received(*members[0]).back(), (Wire{Wire::Peers{host.uds().peers}}));
  join_from(*late);
  EXPECT_EQ(welcomed_as(received(*late)), 3);
  EXPECT_EQ(host.uds().status.node_bitmask, 0b1111);
}

// The first member is node 2 and the second node 3. Both repeated requests are handled in one host
// step, each with its own Welcome and its own list to the members.
TEST_F(UdsTick, AConsoleAskingAgainKeepsItsIdAndEveryMemberHearsTwice) {
  const auto first = member();
  join_from(*first);
  const auto again = member();
  join_from(*again);
  (void)received(*first);
  send_wire(*again, host.mac(), Wire{Wire::Join{TICK_NETWORK_ID, false, passphrase, node_of(8)}});
  send_wire(*again, host.mac(), Wire{Wire::Join{TICK_NETWORK_ID, false, passphrase, node_of(8)}});
  host.tick();
  const std::vector<Wire> to_again = received(*again);
  EXPECT_EQ(count_of(to_again, TAG_WELCOME), 3u);  // the first join's and the two new ones
  for (const Wire& m : to_again) {
    if (const auto* w = std::get_if<Wire::Welcome>(&m.value)) {
      EXPECT_EQ(w->node_id, 3);
    }
  }
  EXPECT_EQ(count_of(received(*first), TAG_PEERS), 2u);
  // The host and two members. The repeats carry another node identifier, but a known address skips
  // the step that adds a peer.
  EXPECT_EQ(host.uds().peers.size(), 3u);
  EXPECT_EQ(count_of(to_again, TAG_REFUSED), 0u);
}

TEST_F(UdsTick, TheHostsWelcomeCompletesTheWaitingConnect) {
  Console client(*loop);
  client.initialise(2);
  // Bound before the connect, to show that a binding made outside a network receives frames once
  // the console is in one.
  const std::uint32_t bound = client.bind(5, 3, 0xFFFF);
  client.connect(host.uds().network, passphrase);
  ASSERT_TRUE(client.uds().pending_join.has_value());
  // Copied, because the Welcome empties the field and the event is still needed to check its
  // references.
  const UdsPendingJoin join = *client.uds().pending_join;
  EXPECT_EQ(client.word(1), CONNECT_FAILED);

  // The host must step first: it turns the Join into a Welcome, which the client's own step then
  // reads.
  host.tick();
  ServiceLogCapture log;
  client.tick();
  EXPECT_EQ(occurrences(log.take(), "uds: joined as node 2"), 1u);
  EXPECT_FALSE(client.uds().pending_join.has_value());
  const UdsConnectionStatus& status = client.uds().status;
  // 9 is a client. Elsewhere in these tests 7 is a join in progress and 3 is no network.
  EXPECT_EQ(status.status, 9u);
  EXPECT_EQ(status.status_change_reason, 1u);
  EXPECT_EQ(status.own_node_id, 2);
  EXPECT_EQ(status.max_nodes, 4);
  EXPECT_EQ(status.total_nodes, 2);
  EXPECT_EQ(status.node_bitmask, 0b11);
  EXPECT_EQ(status.changed_nodes, 0b11);
  EXPECT_EQ(client.uds().peers, host.uds().peers);
  EXPECT_EQ(client.uds().network, host.uds().network);
  EXPECT_EQ(client.word(0), 0x001E0040u);
  EXPECT_EQ(client.word(1), 0u);
  // The waiter holds the only reference left, and wakes.
  EXPECT_EQ(client.k().objects.get(join.event)->ref_count, 1u);
  // The Welcome only signals the event; this pass puts the woken thread back on the processor.
  client.schedule();
  EXPECT_EQ(client.k().thread(client.main_thread).state, kernel::ThreadState::Running);

  // A frame each way.
  client.system->memory->write_bytes(TICK_DATA_AT, TickBytes{1, 2, 3});
  // Three bytes to node 1 on channel 3.
  client.call({0x00170182, 0, 1, 3, 0, 3, 0, 0, TICK_DATA_AT});
  ASSERT_EQ(client.word(1), 0u);
  // The frame already lies in the host's inbox but is matched to bindings only in the step, so
  // binding now is early enough. The filter 2 is the client's node.
  host.bind(9, 3, 2);
  host.tick();
  ASSERT_EQ(host.uds().bindings[0].frames.size(), 1u);
  EXPECT_EQ(host.uds().bindings[0].frames[0], (UdsFrame{2, {1, 2, 3}}));
  host.system->memory->write_bytes(TICK_DATA_AT, TickBytes{4, 5});
  host.call({0x00170182, 0, 2, 3, 0, 2, 0, 0, TICK_DATA_AT});
  client.tick();
  EXPECT_EQ(client.uds().bindings[0].frames, (std::deque<UdsFrame>{{1, {4, 5}}}));
  EXPECT_TRUE(client.event_signalled(bound));
}

TEST_F(UdsTick, AWelcomeFromAnotherConsoleLeavesTheJoinPending) {
  Console client(*loop);
  client.initialise(2);
  client.connect(host.uds().network, passphrase);
  (void)client.system->room->take_inbox();
  // Its Welcome carries the right network and peers, so only the sender's address tells it from
  // the host's. The host isn't stepped here, so no true answer gets in between.
  const auto stranger = member();
  send_wire(*stranger, client.mac(), Wire{Wire::Welcome{2, host.uds().network, host.uds().peers}});
  send_wire(*stranger, client.mac(), Wire{Wire::Refused{}});
  client.tick();
  EXPECT_TRUE(client.uds().pending_join.has_value());
  EXPECT_EQ(client.uds().status.status, 7u);
  EXPECT_EQ(client.word(1), CONNECT_FAILED);

  // The host's refusal ends it with reason 1.
  send_wire(*host.system->room, client.mac(), Wire{Wire::Refused{}});
  ServiceLogCapture log;
  client.tick();
  EXPECT_EQ(occurrences(log.take(), "uds: the host turned this console away"), 1u);
  EXPECT_EQ(client.uds().status.status, 3u);
  EXPECT_EQ(client.uds().status.status_change_reason, 1u);
  // A refusal writes no reply, so the failure left by the connect is what the title reads.
  EXPECT_EQ(client.word(1), CONNECT_FAILED);
}

TEST_F(UdsTick, AWelcomeAfterTheWaiterEndedWritesNoThreadsBuffer) {
  Console client(*loop);
  client.initialise(2);
  client.connect(host.uds().network, passphrase);
  const std::uint32_t old_slot = client.main_thread;
  client.k().exit_thread(old_slot);
  // A new thread takes the slot and the TLS block; its buffer holds its own words.
  const std::uint32_t fresh = client.k().create_thread("fresh", 0x00100000, 0x10000000, 0, 0x30, 0);
  // The case depends on the slot being used again; with another index it would prove nothing about
  // the stored one.
  ASSERT_EQ(fresh, old_slot);
  client.system->prepare_tls(fresh);
  const CommandBuffer fresh_buffer =
      command_buffer_of(*client.system->memory, client.k().thread(fresh).tls_address);
  // Marker words: a reply written by slot number alone would overwrite them with the connect's
  // header and result.
  fresh_buffer.write(0, 0x11111111);
  fresh_buffer.write(1, 0x22222222);

  host.tick();
  client.tick();
  EXPECT_EQ(fresh_buffer.read(0), 0x11111111u);
  EXPECT_EQ(fresh_buffer.read(1), 0x22222222u);
  // The join still ends: the console is in the network.
  EXPECT_FALSE(client.uds().pending_join.has_value());
  EXPECT_EQ(client.uds().status.status, 9u);
}

TEST_F(UdsTick, BeaconsKeepTheLatestOfTheFifteenNewestHosts) {
  Console scanner(*loop);
  scanner.initialise(2);
  std::vector<std::unique_ptr<RoomLink>> hosts;
  // The sixteenth beacon pushes out host 0. Host 1 then repeats, which removes its old entry and
  // adds the new one, leaving hosts 2 to 15 and then host 1.
  for (std::uint8_t i = 0; i < 16; ++i) {
    hosts.push_back(member());
    send_wire(*hosts.back(), ROOM_EVERYONE, Wire{Wire::Beacon{11, TickBytes{i}}});
  }
  // The second host beacons again: it moves to the end with its new frame.
  send_wire(*hosts[1], ROOM_EVERYONE, Wire{Wire::Beacon{6, TickBytes{0x41}}});
  scanner.tick();
  const std::deque<UdsBeacon>& beacons = scanner.uds().beacons;
  ASSERT_EQ(beacons.size(), 15u);
  // Entry i belongs to host i + 2, since hosts 0 and 1 are gone from the front.
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(beacons[i],
              (UdsBeacon{TickBytes{static_cast<std::uint8_t>(i + 2)}, hosts[i + 2]->mac(), 11}))
        << i;
  }
  EXPECT_EQ(beacons.back(), (UdsBeacon{TickBytes{0x41}, hosts[1]->mac(), 6}));
  // A host files none.
  (void)host.system->room->take_inbox();
  send_wire(*hosts[0], ROOM_EVERYONE, Wire{Wire::Beacon{11, TickBytes{1}}});
  host.tick();
  EXPECT_TRUE(host.uds().beacons.empty());
}

TEST_F(UdsTick, DataFramesReachTheMatchingBindingsOfTheAddressedNode) {
  const auto peer = member();
  join_from(*peer);
  // Four bindings that differ in channel or node filter, so one frame can show which of them
  // match. The peer is node 2 and the host node 1.
  const std::uint32_t any = host.bind(1, 3, 0xFFFF);
  const std::uint32_t only_two = host.bind(2, 3, 2);
  const std::uint32_t only_five = host.bind(3, 3, 5);
  const std::uint32_t other_channel = host.bind(4, 4, 0xFFFF);
  const auto data = [&](std::uint16_t to, std::uint8_t channel, std::uint8_t byte,
                        std::uint32_t network = TICK_NETWORK_ID) {
    send_wire(*peer, host.mac(), Wire{Wire::Data{network, channel, 2, to, TickBytes{byte}}});
  };
  // Each of these three frames fails a single test, while its other fields would have let it
  // through.
  data(3, 3, 0xA0);                       // another node
  data(1, 9, 0xA1);                       // a channel nobody bound
  data(1, 3, 0xA2, TICK_NETWORK_ID + 1);  // another network
  host.tick();
  for (const UdsBinding& b : host.uds().bindings) EXPECT_TRUE(b.frames.empty());
  EXPECT_FALSE(host.event_signalled(any));

  const auto stranger = member();  // not in the network
  // Claims to be node 2 and names the right network, but its address isn't among the peers.
  send_wire(*stranger, host.mac(), Wire{Wire::Data{TICK_NETWORK_ID, 3, 2, 1, TickBytes{0xB0}}});
  data(0xFFFF, 3, 0xC0);
  host.tick();
  // Only 0xC0, sent to every node, arrives; the stranger's 0xB0 would show up as a second frame.
  const std::deque<UdsFrame> one{{2, {0xC0}}};
  EXPECT_EQ(host.uds().bindings[0].frames, one);
  EXPECT_EQ(host.uds().bindings[1].frames, one);
  EXPECT_TRUE(host.uds().bindings[2].frames.empty());
  EXPECT_TRUE(host.uds().bindings[3].frames.empty());
  EXPECT_TRUE(host.event_signalled(any));
  EXPECT_TRUE(host.event_signalled(only_two));
  EXPECT_FALSE(host.event_signalled(only_five));
  EXPECT_FALSE(host.event_signalled(other_channel));

  // Unpulled, a queue keeps the newest 256.
  for (int i = 0; i < 300; ++i) data(1, 4, static_cast<std::uint8_t>(i));
  host.tick();
  const std::deque<UdsFrame>& kept = host.uds().bindings[3].frames;
  ASSERT_EQ(kept.size(), 256u);
  // Of frames 0 to 299 the first 44 go, as 300 - 256 = 44. The last one's byte is 299 - 256 = 43.
  EXPECT_EQ(kept.front().payload, TickBytes{static_cast<std::uint8_t>(44)});
  EXPECT_EQ(kept.back().payload, TickBytes{static_cast<std::uint8_t>(299 & 0xFF)});
}

// Here the bytes run out before the count does: eight frames are 480,000 bytes, and a ninth would
// make 540,000, over the 524,288 allowed.
TEST_F(UdsTick, AFloodedBindingKeepsTheNewestHalfMebibyte) {
  const auto peer = member();
  join_from(*peer);
  host.bind(1, 3, 0xFFFF);
  // 300 frames of 60,000 bytes that the title never pulls, numbered by their first byte.
  for (int i = 0; i < 300; ++i) {
    TickBytes payload(60000, 0xEE);
    payload[0] = static_cast<std::uint8_t>(i);
    send_wire(*peer, host.mac(), Wire{Wire::Data{TICK_NETWORK_ID, 3, 2, 1, payload}});
  }
  host.tick();
  const std::deque<UdsFrame>& kept = host.uds().bindings[0].frames;
  ASSERT_FALSE(kept.empty());
  std::size_t bytes = 0;
  for (const UdsFrame& frame : kept) bytes += frame.payload.size();
  // Only as many of the oldest go as the bound needs; the newest stay in order.
  EXPECT_LE(bytes, 512u * 1024);
  // One more frame wouldn't have fitted, so no more were dropped than needed.
  EXPECT_GT(bytes + 60000, 512u * 1024);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // With eight kept the front is frame 292, whose first byte is 292 - 256 = 36, and the rest
    // count up from there.
    EXPECT_EQ(kept[k].payload[0], static_cast<std::uint8_t>(300 - kept.size() + k));
  }
  // One large frame alone is kept whole.
  host.uds().bindings[0].frames.clear();
  send_wire(*peer, host.mac(), Wire{Wire::Data{TICK_NETWORK_ID, 3, 2, 1, TickBytes(65000, 1)}});
  host.tick();
  // kept refers to the queue itself, so it shows the new frame after the clear.
  EXPECT_EQ(kept.size(), 1u);
}

TEST_F(UdsTick, ALateStepSendsOneBeaconAndKeepsThePhase) {
  // The first beacon went out at tick 0.
  EXPECT_EQ(host.uds().next_beacon, BEACON_PERIOD);
  const auto listener = member();
  // Half a period late: the step comes at 41,181,981, the remainder is 13,727,327, and the next
  // beacon falls at 54,909,308, twice the period and not one and a half periods further on.
  host.system->cpu.ticks = BEACON_PERIOD + BEACON_PERIOD / 2;
  host.tick();
  host.tick();  // nothing due
  EXPECT_EQ(host.uds().next_beacon, 2 * BEACON_PERIOD);
  const std::vector<Wire> got = received(*listener);
  // The listener joined the room after the first beacon, and the second step at the same time
  // sends none, so just the late one is here.
  ASSERT_EQ(got.size(), 1u);
  const auto frame = uds::build_beacon(host.uds().network, host.uds().peers);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(got[0], (Wire{Wire::Beacon{11, *frame}}));
}

TEST_F(UdsTick, AHostThatNeverAnswersLetsTheConnectFail) {
  Console client(*loop);
  client.initialise(2);
  const auto silent = member();
  TickBytes record = host.uds().network;
  // The record begins with the host's address, so the Join goes to a link that never answers.
  std::ranges::copy(silent->mac(), record.begin());
  // A start other than 0 shows that the wait is counted from the connect.
  client.system->cpu.ticks = 1000;
  client.connect(record, passphrase);
  // One tick short of the deadline the join still stands. The deadline itself, 1,340,560,280,
  // already ends it.
  client.system->cpu.ticks = 1000 + JOIN_WAIT - 1;
  client.tick();
  EXPECT_EQ(client.uds().status.status, 7u);

  client.system->cpu.ticks = 1000 + JOIN_WAIT;
  ServiceLogCapture log;
  client.tick();
  EXPECT_EQ(occurrences(log.take(), "uds: the host never answered"), 1u);
  EXPECT_EQ(client.uds().status.status, 3u);
  client.schedule();
  // Running out of time wakes the thread as a Welcome does, but leaves the failure in its buffer.
  EXPECT_EQ(client.k().thread(client.main_thread).state, kernel::ThreadState::Running);
  EXPECT_EQ(client.word(1), CONNECT_FAILED);
}

// Both consoles lose the room, but only the host has a network to lose. The idle one must keep its
// status unchanged and log nothing.
TEST_F(UdsTick, LosingTheRoomEndsANetworkButNotTheLackOfOne) {
  Console idle(*loop);
  idle.initialise(2);
  loop->cut();
  {
    ServiceLogCapture log;
    host.tick();
    EXPECT_EQ(occurrences(log.take(), "uds: the room is gone, and the network with it"), 1u);
  }
  EXPECT_EQ(host.uds().status.status, 3u);
  EXPECT_EQ(host.uds().status.status_change_reason, 4u);
  EXPECT_TRUE(host.uds().peers.empty());
  EXPECT_FALSE(host.uds().next_beacon.has_value());

  const UdsConnectionStatus before = idle.uds().status;
  ServiceLogCapture log;
  idle.tick();
  // The host's second step finds it outside a network, so the loss isn't reported again.
  host.tick();
  EXPECT_EQ(occurrences(log.take(), "the room is gone"), 0u);
  EXPECT_EQ(idle.uds().status, before);
}

TEST_F(UdsTick, UnreadableItemsAreSkippedAndDownloadPlayGoesOnWithoutTheService) {
  Console console(*loop);
  // Set directly, so this console acts as a Download Play host while its local-wireless service
  // was never initialised.
  console.system->service_states.dlp.server_state = DLP_ACCEPTING;
  const auto peer = member();
  // Comes first in the inbox, so the messages behind it show that an unreadable item is skipped
  // and doesn't end the step.
  peer->send(room::ToRoom{room::ToRoom::Send{console.mac(), {0xFF, 0xFF}}});
  send_wire(*peer, console.mac(), Wire{Wire::DlpJoin{node_of(3)}});
  send_wire(*peer, console.mac(), Wire{Wire::Beacon{11, {1}}});
  send_wire(*peer, console.mac(), Wire{Wire::DlpLeave{}});
  ServiceLogCapture log;
  console.tick();
  const std::string logged = log.take();
  EXPECT_EQ(occurrences(logged, "uds: " + mac_text(peer->mac()) + " sent something unreadable, "),
            1u);
  // Not initialised: the beacon is dropped; the Download Play host took the guest in and, at
  // its leave, out again.
  EXPECT_EQ(occurrences(logged, "dlp: a guest joined as node 2"), 1u);
  EXPECT_TRUE(console.system->service_states.dlp.guests.empty());
  const std::vector<room::RoomInbound> answers = peer->take_inbox();
  // The join alone is answered; the unreadable item, the beacon and the leave get no reply.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(room::decode_wireless_message(answers[0].payload), Wire{Wire::DlpTaken{2}});
  EXPECT_TRUE(console.uds().beacons.empty());

  // Without a link the step only counts itself.
  console.system->room.reset();
  console.tick();
  // Both steps count, because the counter and the record of periodic calls come before the test
  // for a link.
  EXPECT_EQ(console.uds().ticks, 2u);
  EXPECT_EQ(console.system->service_states.periodic_calls.latest.back(), PeriodicCall::UdsTick);
}

TEST(UdsTickInTheRunLoop, TheFramesPeriodicWorkFilesWhatTheRoomDelivered) {
  auto loop = std::make_shared<room::testing::LoopRoom>();
  auto system = System::create(SystemConfig{});
  system->room = loop->link();
  // Set directly, since no thread runs here that could issue the command; without it the beacon
  // would be dropped.
  system->service_states.uds.initialised = true;
  const auto far_host = loop->link();
  send_wire(*far_host, ROOM_EVERYONE, Wire{Wire::Beacon{6, TickBytes{1, 2}}});
  // Idle frames: the second reaches the periodic work.
  for (int frame = 0; frame < 2; ++frame) (void)system->run_frame();
  EXPECT_EQ(system->service_states.uds.beacons,
            (std::deque<UdsBeacon>{{TickBytes{1, 2}, far_host->mac(), 6}}));
}

}  // namespace
}  // namespace velmor::core::services
