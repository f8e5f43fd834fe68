// The core's room and room client behind the seam's RoomHost and RoomClient.
#include "velmor/src/app/room_services.hpp"

#include <memory>
#include <string>
#include <utility>

#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_server.hpp"

namespace velmor::app {
namespace {

class HostedRoom final : public seams::RoomHost {
 public:
  explicit HostedRoom(std::unique_ptr<core::room::Room> room) : room_(std::move(room)) {}
  [[nodiscard]] std::uint16_t port() const override { return room_->port(); }

 private:
  std::unique_ptr<core::room::Room> room_;
};

class JoinedRoom final : public seams::RoomClient {
 public:
  explicit JoinedRoom(std::unique_ptr<core::room::RoomClient> client)
      : client_(std::move(client)) {}
  void send_text(std::string text) override { client_->send_text(std::move(text)); }
  [[nodiscard]] std::unique_ptr<core::RoomLink> link() override { return client_->link(); }
  [[nodiscard]] bool connected() const override { return client_->connected(); }

 private:
  std::unique_ptr<core::room::RoomClient> client_;
};

}  // namespace

seams::RoomServices room_services() {
  seams::RoomServices services = seams::stand_in_room_services();
  services.open_room = [](std::uint16_t port, std::string_view name, std::string_view password,
                          std::uint32_t member_limit) -> seams::RoomHostResult {
    auto room = core::room::Room::open(port, name, password, member_limit);
    if (!room) return std::unexpected(std::move(room.error()));
    return std::make_unique<HostedRoom>(std::move(*room));
  };
  services.join_room = [](std::string_view address, std::string_view nickname,
                          std::string_view password) -> seams::RoomClientResult {
    auto client = core::room::RoomClient::join(address, nickname, password);
    if (!client) return std::unexpected(std::move(client.error()));
    return std::make_unique<JoinedRoom>(std::move(*client));
  };
  // The Download Play guest keeps its stand-in.
  return services;
}

}  // namespace velmor::app
