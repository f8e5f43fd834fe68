// Room neighbours that write down what the front end asks of them: rooms opened and joined, with
// their arguments, and each host, client, guest and link as it goes.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor/src/app/seams/room_services.hpp"

namespace velmor::app::testing {

// Fakes the room services without any network: the functions from recorded_room_services write
// each open and join into one RoomRecord, then refuse or hand out a host, client or guest that
// keeps writing to the same record. The test scripts the answers by setting the record's fields
// and reads the outcome back from its lists. The objects and the service functions hold the record
// by reference, so it must outlive them all, since even their destructors write to it.
struct RoomRecord {
  std::vector<std::string> events;
  std::vector<std::string> texts;  // sent by clients
  // While set, every open fails with this text; the text is copied out and not used up, so the
  // test must reset it to let opens succeed again.
  std::optional<std::string> refuse_open;
  std::optional<std::string> refuse_join;
  std::uint16_t next_port = 5000;
  // One sequence across all kinds, raised before use: opening a room, joining one and taking the
  // client's link gives host 1, client 2, link 3.
  int made = 0;  // numbers the hosts, clients, guests and links
  bool connected = true;
  std::optional<seams::DlpOutcome> guest_outcome;  // what the next guest poll gives
  int guest_polls = 0;
};

class RecordedLink final : public core::RoomLink {
 public:
  RecordedLink(RoomRecord& record, int number) : record_(record), number_(number) {}
  // The entry is written on destruction, so its place in events shows when the owner let the link
  // go.
  ~RecordedLink() override { record_.events.push_back(fmt::format("link {} dropped", number_)); }
  RecordedLink(const RecordedLink&) = delete;
  RecordedLink& operator=(const RecordedLink&) = delete;

 private:
  RoomRecord& record_;
  int number_;
};

class RecordedHost final : public seams::RoomHost {
 public:
  RecordedHost(RoomRecord& record, std::uint16_t port)
      : record_(record), port_(port), number_(++record.made) {}
  ~RecordedHost() override { record_.events.push_back(fmt::format("host {} closed", number_)); }
  RecordedHost(const RecordedHost&) = delete;
  RecordedHost& operator=(const RecordedHost&) = delete;
  [[nodiscard]] std::uint16_t port() const override { return port_; }

 private:
  RoomRecord& record_;
  std::uint16_t port_;
  int number_;
};

class RecordedClient final : public seams::RoomClient {
 public:
  explicit RecordedClient(RoomRecord& record) : record_(record), number_(++record.made) {}
  ~RecordedClient() override { record_.events.push_back(fmt::format("client {} left", number_)); }
  RecordedClient(const RecordedClient&) = delete;
  RecordedClient& operator=(const RecordedClient&) = delete;
  void send_text(std::string text) override { record_.texts.push_back(std::move(text)); }
  std::unique_ptr<core::RoomLink> link() override {
    return std::make_unique<RecordedLink>(record_, ++record_.made);
  }
  [[nodiscard]] bool connected() const override { return record_.connected; }

 private:
  RoomRecord& record_;
  int number_;
};

class RecordedGuest final : public seams::DlpGuest {
 public:
  RecordedGuest(RoomRecord& record, std::unique_ptr<core::RoomLink> link)
      : record_(record), number_(++record.made), link_(std::move(link)) {}
  // This body runs before link_ is destroyed, so a guest 3 holding recorded link 2 logs "guest 3
  // dropped" and then "link 2 dropped".
  ~RecordedGuest() override { record_.events.push_back(fmt::format("guest {} dropped", number_)); }
  RecordedGuest(const RecordedGuest&) = delete;
  RecordedGuest& operator=(const RecordedGuest&) = delete;
  void poll() override {
    ++record_.guest_polls;
    // Moves the scripted outcome out of the record, so one poll of one guest receives it. A poll
    // with nothing scripted keeps an outcome not yet taken.
    if (record_.guest_outcome) outcome_ = std::exchange(record_.guest_outcome, std::nullopt);
  }
  [[nodiscard]] const std::optional<seams::DlpOutcome>& outcome() const override {
    return outcome_;
  }
  // Leaves outcome_ empty, so a second take without a new scripted poll returns nothing.
  std::optional<seams::DlpOutcome> take_outcome() override { return std::exchange(outcome_, {}); }
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  void ask_to_join(std::uint64_t, const seams::NodeInfo&, bool) override {}
  void leave() override {}

 private:
  RoomRecord& record_;
  int number_;
  // Held only for its lifetime: the link drops with the guest.
  std::unique_ptr<core::RoomLink> link_;
  std::optional<seams::DlpOutcome> outcome_;
  std::vector<seams::DlpOffer> offers_;
};

// Room services over the record; opens and joins are written down with their arguments.
inline seams::RoomServices recorded_room_services(RoomRecord& record) {
  return {
      .open_room = [&record](std::uint16_t port, std::string_view name, std::string_view password,
                             std::uint32_t limit) -> seams::RoomHostResult {
        // Written before the refusal check, so a refused attempt is logged too, yet uses up
        // neither a number nor a port.
        record.events.push_back(fmt::format("open {} '{}' '{}' {}", port, name, password, limit));
        if (record.refuse_open) return std::unexpected(*record.refuse_open);
        // The host reports the record's port, not the requested one: 5000 for the first room
        // opened, 5001 for the second.
        return std::make_unique<RecordedHost>(record, record.next_port++);
      },
      .join_room = [&record](std::string_view address, std::string_view nickname,
                             std::string_view password) -> seams::RoomClientResult {
        record.events.push_back(fmt::format("join '{}' '{}' '{}'", address, nickname, password));
        if (record.refuse_join) return std::unexpected(*record.refuse_join);
        return std::make_unique<RecordedClient>(record);
      },
      .make_dlp_guest =
          [&record](std::unique_ptr<core::RoomLink> link) -> std::unique_ptr<seams::DlpGuest> {
        return std::make_unique<RecordedGuest>(record, std::move(link));
      },
  };
}

}  // namespace velmor::app::testing
