// The background neighbours the application record keeps: mod manager, rooms, updater, rich
// presence and recompile jobs. The shell only holds and drops them at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::core {
class RoomLink;
}

namespace velmor::app::seams {

// One event of the mod workers, drained once per update.
struct ModEvent {
  enum class Kind : std::uint8_t { installed, catalog_updated, catalog_failed, status, error };
  Kind kind = Kind::status;
  std::string text;
};

class ModManager {
 public:
  virtual ~ModManager() = default;
  virtual std::vector<ModEvent> poll() = 0;
};

class NoModManager final : public ModManager {
 public:
  std::vector<ModEvent> poll() override { return {}; }
};

// A room this computer hosts, a room joined, a Download Play guest: dropping one leaves it.
class RoomHost {
 public:
  virtual ~RoomHost() = default;
  [[nodiscard]] virtual std::uint16_t port() const = 0;
};

class RoomClient {
 public:
  virtual ~RoomClient() = default;
  // Queues a text item for the room; the running game's name, or empty when none runs.
  virtual void send_text(std::string text) = 0;
  // A new link of a System to this room.
  [[nodiscard]] virtual std::unique_ptr<core::RoomLink> link() = 0;
};

class DlpGuest {
 public:
  virtual ~DlpGuest() = default;
  virtual void leave() = 0;
};

// The updater's front-end state.
struct Updater {
  bool checking = false;
  bool downloading = false;
  bool installing = false;
  bool installed = false;
  std::optional<std::string> new_program;
};

// The handle of the rich-presence thread; the stand-in publishes nothing.
class RichPresence {
 public:
  virtual ~RichPresence() = default;
  virtual void clear_activity() = 0;
};

class NoRichPresence final : public RichPresence {
 public:
  void clear_activity() override {}
};

// What a recompile reads of a game-library entry; also the recompile that waits for the user's
// consent to download a compiler.
struct RecompileRequest {
  std::filesystem::path dump{};
  std::string name{};
  std::optional<std::filesystem::path> update{};
  std::uint64_t title_id = 0;
};

// One recompilation of a library title on its own worker.
class RecompileJob {
 public:
  virtual ~RecompileJob() = default;
  [[nodiscard]] virtual std::uint64_t id() const = 0;
  virtual void cancel() = 0;
  // Done or failed: its status never changes again.
  [[nodiscard]] virtual bool finished() const = 0;
};

}  // namespace velmor::app::seams
