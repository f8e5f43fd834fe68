// The background neighbours the application record keeps: mod manager, rooms, updater, rich
// presence and recompile jobs, as the per-redraw update polls them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor/src/app/seams/node_info.hpp"
#include "velmor/src/app/seams/rich_presence.hpp"
#include "velmor/src/mod_manager/catalog.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/recompile/recompile_status.hpp"

namespace velmor::core {
class RoomLink;
}

namespace velmor::app::seams {

// One event of the mod workers, drained once per update.
struct ModEvent {
  enum class Kind : std::uint8_t { installed, catalog_updated, catalog_failed, status, error };
  Kind kind = Kind::status;
  std::string text{};  // the installed mod's name, or the message
  // Of an installed mod: its file count and what it holds.
  std::uint64_t files = 0;
  bool has_textures = false;
  bool has_romfs = false;
  bool has_code = false;
};

// What the mods page draws of the mod manager: the mod site's catalogue entries, the mod a link
// resolved to with its files, and the job lane's state with its progress.
using CatalogEntry = mod_manager::CatalogEntry;
using ResolvedMod = mod_manager::ResolvedMod;
using RemoteFile = mod_manager::RemoteFile;
using ModProgress = mod_manager::ModProgress;
using ModJob = mod_manager::ModJob;

class ModManager {
 public:
  virtual ~ModManager() = default;
  virtual std::vector<ModEvent> poll() = 0;
  // The install the mods page shows as under way is over.
  virtual void clear_current_install() = 0;

  // The mods page's work, each on the manager's own workers; results come through `poll`.
  // An archive or folder imported as a mod of the title.
  virtual void start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                            const std::filesystem::path& source) = 0;
  // A mod link resolved and downloaded.
  virtual void start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                std::string link) = 0;
  // The item's file at the index downloaded and installed; an index past its files is refused.
  virtual void start_catalog_install(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                     ResolvedMod item, std::uint64_t index) = 0;
  // The catalogue's next page, unless one is loading.
  virtual void request_catalog_page() = 0;
  // The resolved mod whose file the user is to choose; none when none is open.
  [[nodiscard]] virtual const ResolvedMod* open_item() const = 0;
  virtual void close_item() = 0;
  // Sets the cancel flag of a running item fetch; nothing when none runs.
  virtual void cancel_item_fetch() = 0;

  // What the mods page reads; a manager without a job lane or catalogue answers empty.
  [[nodiscard]] virtual const ModJob& job() const {
    static const ModJob idle{};
    return idle;
  }
  [[nodiscard]] virtual const std::optional<std::vector<CatalogEntry>>& catalog() const {
    static const std::optional<std::vector<CatalogEntry>> none{};
    return none;
  }
  [[nodiscard]] virtual const std::optional<std::string>& catalog_error() const {
    static const std::optional<std::string> none{};
    return none;
  }
  [[nodiscard]] virtual bool catalog_loading() const { return false; }
  // The link field's text and the mod whose removal awaits confirmation, as the page edits them.
  [[nodiscard]] virtual std::string& link_input() = 0;
  [[nodiscard]] virtual std::optional<std::string>& pending_removal() = 0;
  // At start-up: what downloads killed on the way left in the data folder's mods folders goes.
  virtual void remove_download_leftovers(const std::filesystem::path& /*data_dir*/) {}
};

class NoModManager final : public ModManager {
 public:
  std::vector<ModEvent> poll() override { return {}; }
  void clear_current_install() override {}
  void start_import(const std::filesystem::path&, std::uint64_t,
                    const std::filesystem::path&) override {}
  void start_link_fetch(const std::filesystem::path&, std::uint64_t, std::string) override {}
  void start_catalog_install(const std::filesystem::path&, std::uint64_t, ResolvedMod,
                             std::uint64_t) override {}
  void request_catalog_page() override {}
  [[nodiscard]] const ResolvedMod* open_item() const override { return nullptr; }
  void close_item() override {}
  void cancel_item_fetch() override {}
  [[nodiscard]] std::string& link_input() override { return link_input_; }
  [[nodiscard]] std::optional<std::string>& pending_removal() override { return pending_removal_; }

 private:
  std::string link_input_;
  std::optional<std::string> pending_removal_;
};

// A room this computer hosts, a room joined, a Download Play guest: dropping one leaves it.
class RoomHost {
 public:
  virtual ~RoomHost() = default;
  [[nodiscard]] virtual std::uint16_t port() const = 0;
};

// A member of the room as the room last listed it.
struct RoomMemberEntry {
  std::string nickname{};
  std::uint64_t mac = 0;  // as a node address: its six bytes little-endian
  std::string game{};     // the text it sent: the running game's name, or empty
};

class RoomClient {
 public:
  virtual ~RoomClient() = default;
  // The room's name and its members, as the room last said.
  [[nodiscard]] virtual std::string room_name() const { return {}; }
  [[nodiscard]] virtual std::vector<RoomMemberEntry> members() const { return {}; }
  // Queues a text item for the room; the running game's name, or empty when none runs.
  virtual void send_text(std::string text) = 0;
  // A new link of a System (or of the Download Play guest) to this room.
  [[nodiscard]] virtual std::unique_ptr<core::RoomLink> link() = 0;
  // The connection to the room is up; false once it closed or was lost.
  [[nodiscard]] virtual bool connected() const = 0;
};

// A Download Play host's offer, as the guest last heard it.
struct DlpOffer {
  std::uint64_t title_id = 0;
  // The host's node address (its MAC), low half first.
  std::array<std::uint32_t, 2> node{};
  std::uint32_t guests = 0;
  std::uint32_t guest_limit = 0;
  std::vector<std::uint8_t> smdh{};  // the offered title's SMDH block
  bool decrypted = false;            // the host holds a decrypted copy
};

// How far the guest's Download Play session has come.
enum class DlpStage : std::uint8_t { asking, joined, downloading, ready, starting };
// The session ended without a game, and why.
struct DlpStopped {
  std::string reason{};
  bool operator==(const DlpStopped&) const = default;
};
// The host started the game: its CIA bytes, or none when this console has its own copy.
struct DlpGameArrived {
  std::optional<std::vector<std::uint8_t>> cia{};
  std::array<std::uint8_t, 16> host_details{};
  bool operator==(const DlpGameArrived&) const = default;
};
using DlpOutcome = std::variant<DlpStage, DlpStopped, DlpGameArrived>;
// How much of the game has come while the session downloads it.
struct DlpProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool operator==(const DlpProgress&) const = default;
};

class DlpGuest {
 public:
  virtual ~DlpGuest() = default;
  // Advances the session over the room; its latest outcome is kept.
  virtual void poll() = 0;
  // The latest outcome; none without a session.
  [[nodiscard]] virtual const std::optional<DlpOutcome>& outcome() const = 0;
  // Takes the latest outcome out, leaving none.
  virtual std::optional<DlpOutcome> take_outcome() = 0;
  [[nodiscard]] virtual const std::vector<DlpOffer>& offers() const = 0;
  // Leaves any earlier session, then asks the host at `host` (its node address) to take this
  // console in; `has_local_copy` spares the host sending the program.
  virtual void ask_to_join(std::uint64_t host, const NodeInfo& node, bool has_local_copy) = 0;
  virtual void leave() = 0;
  // Of the latest outcome, while it is the downloading stage; zeroes otherwise.
  [[nodiscard]] virtual DlpProgress progress() const { return {}; }
};

// What a recompile reads of a game-library entry; also the recompile that waits for the user's
// consent to download a compiler.
struct RecompileRequest {
  std::filesystem::path dump{};
  std::string name{};
  std::optional<std::filesystem::path> update{};
  std::uint64_t title_id = 0;
};

// A recompile's status as the update reports it.
struct RecompileOutcome {
  enum class Kind : std::uint8_t { running, done, failed };
  Kind kind = Kind::running;
  std::string text{};  // of a failure; "cancelled" when the user cancelled the job
};

// One recompilation of a library title on its own worker.
class RecompileJob {
 public:
  virtual ~RecompileJob() = default;
  [[nodiscard]] virtual std::uint64_t id() const = 0;
  virtual void cancel() = 0;
  // Done or failed: its status never changes again.
  [[nodiscard]] virtual bool finished() const = 0;
  // The status, read under the job's lock.
  [[nodiscard]] virtual RecompileOutcome outcome() const = 0;
  // One copy of the whole status, taken under the job's lock once.
  [[nodiscard]] virtual recompile::RecompileStatus status() const = 0;
  // Since the start, until the end once there is one.
  [[nodiscard]] virtual std::chrono::steady_clock::duration elapsed() const = 0;

  std::string name;       // the game's display name
  bool reported = false;  // the application has reported the end
};

}  // namespace velmor::app::seams
