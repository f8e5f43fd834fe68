// The requests the menus hand back to the shell, one variant each, carried out by
// App::dispatch_action in the order the menus produced them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace velmor::app {

namespace action {

// Gives each request a menu can make a type of its own, gathered in the variant UiAction. The held
// alternative tells which request it is, so a struct has fields only when more than that is
// needed, and many are empty. Every struct defaults its comparison because std::variant's equality
// asks it of each alternative; two actions are equal when they hold the same type and equal
// fields. A new request needs a struct, a place in the variant and a new count in the assertion
// after it.
struct BootPath {
  // A default-constructed UiAction lands here too: a variant starts out with its first
  // alternative, so an action that was never filled in reads as a BootPath with an empty path.
  std::filesystem::path path;
  bool operator==(const BootPath&) const = default;
};
// An entry of the game library, by its index.
struct Recompile {
  // An index names the same entry only while the library keeps its order between the menu's
  // drawing and the carrying out of the action.
  std::uint64_t index = 0;
  bool operator==(const Recompile&) const = default;
};
// Carries the same field as Recompile; only the type sets the two apart, so index 3 in one and
// index 3 in the other are different actions once held in a UiAction.
struct RecompileWithDownload {
  std::uint64_t index = 0;
  bool operator==(const RecompileWithDownload&) const = default;
};
struct OpenModsFolderFor {
  // The title's id, not a library index: both are 64-bit integers, so the compiler does not notice
  // one passed for the other.
  std::uint64_t title_id = 0;
  bool operator==(const OpenModsFolderFor&) const = default;
};
struct CancelRecompile {
  std::uint64_t job_id = 0;
  bool operator==(const CancelRecompile&) const = default;
};
struct ChooseGamesFolder {
  // With no members to compare, the defaulted comparison is true for two values of this type, so
  // empty requests differ by type alone.
  bool operator==(const ChooseGamesFolder&) const = default;
};
struct ChooseLibraryPicture {
  bool operator==(const ChooseLibraryPicture&) const = default;
};
struct ChooseCameraPicture {
  bool operator==(const ChooseCameraPicture&) const = default;
};
struct SaveState {
  bool operator==(const SaveState&) const = default;
};
struct LoadState {
  bool operator==(const LoadState&) const = default;
};
struct OpenRoom {
  bool operator==(const OpenRoom&) const = default;
};
struct JoinRoom {
  bool operator==(const JoinRoom&) const = default;
};
struct LeaveRoom {
  bool operator==(const LeaveRoom&) const = default;
};
// An offer of the Download Play guest, by its index.
struct JoinDownloadPlay {
  std::uint64_t index = 0;
  bool operator==(const JoinDownloadPlay&) const = default;
};
struct LeaveDownloadPlay {
  bool operator==(const LeaveDownloadPlay&) const = default;
};
struct RescanLibrary {
  bool operator==(const RescanLibrary&) const = default;
};
struct Resume {
  bool operator==(const Resume&) const = default;
};
struct ResetGame {
  bool operator==(const ResetGame&) const = default;
};
struct LeaveGame {
  bool operator==(const LeaveGame&) const = default;
};
// Holds no wanted state, unlike SetPortable, so the action alone does not tell which mode results.
struct ToggleFullscreen {
  bool operator==(const ToggleFullscreen&) const = default;
};
// The first dump of the setup screen.
struct ChooseRom {
  bool operator==(const ChooseRom&) const = default;
};
// A dump in place of the running one.
struct ChangeRom {
  bool operator==(const ChangeRom&) const = default;
};
struct RebuildCache {
  bool operator==(const RebuildCache&) const = default;
};
struct ChooseSaveFiles {
  bool operator==(const ChooseSaveFiles&) const = default;
};
struct ChooseSaveFolder {
  bool operator==(const ChooseSaveFolder&) const = default;
};
struct ChooseExportFolder {
  bool operator==(const ChooseExportFolder&) const = default;
};
struct OpenSaveFolder {
  bool operator==(const OpenSaveFolder&) const = default;
};
struct SetPortable {
  bool portable = false;
  bool operator==(const SetPortable&) const = default;
};
struct OpenDataFolder {
  bool operator==(const OpenDataFolder&) const = default;
};
struct MeasureStorage {
  bool operator==(const MeasureStorage&) const = default;
};
// The two flags are separate choices, and a default value asks neither for copying nor for
// removing.
struct SwitchStorage {
  bool copy_files = false;
  bool remove_old = false;
  bool operator==(const SwitchStorage&) const = default;
};
struct CleanLeftovers {
  bool operator==(const CleanLeftovers&) const = default;
};
struct CheckForUpdates {
  bool operator==(const CheckForUpdates&) const = default;
};
struct InstallUpdate {
  bool operator==(const InstallUpdate&) const = default;
};
struct RelaunchAfterUpdate {
  bool operator==(const RelaunchAfterUpdate&) const = default;
};
struct CalibrateGyro {
  bool operator==(const CalibrateGyro&) const = default;
};
struct CopyReport {
  bool operator==(const CopyReport&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct ApplySettings {
  bool operator==(const ApplySettings&) const = default;
};
// The software keyboard's text and the index of the button pressed.
struct KeyboardAnswer {
  // A string the action owns, so the answer does not depend on the window's edit buffer when it is
  // carried out later.
  std::string text;
  std::uint64_t button = 0;
  bool operator==(const KeyboardAnswer&) const = default;
};
// A cheat of the running title, by its index.
struct SetCheatEnabled {
  std::uint64_t index = 0;
  bool enabled = false;
  bool operator==(const SetCheatEnabled&) const = default;
};
struct AddCheat {
  std::string name;
  std::string code;
  bool operator==(const AddCheat&) const = default;
};
struct ReloadCheats {
  bool operator==(const ReloadCheats&) const = default;
};
struct OpenCheatsFolder {
  bool operator==(const OpenCheatsFolder&) const = default;
};
struct ChooseModArchive {
  bool operator==(const ChooseModArchive&) const = default;
};
struct ChooseModFolder {
  bool operator==(const ChooseModFolder&) const = default;
};
struct FetchModLink {
  std::string link;
  bool operator==(const FetchModLink&) const = default;
};
// A file of the open catalogue item, by its index.
struct InstallCatalogMod {
  std::uint64_t index = 0;
  bool operator==(const InstallCatalogMod&) const = default;
};
struct CloseModDetails {
  bool operator==(const CloseModDetails&) const = default;
};
struct LoadCatalogPage {
  bool operator==(const LoadCatalogPage&) const = default;
};
// Three requests have nearly the same name: this one carries nothing, OpenModFolder names a mod by
// its string id, and OpenModsFolderFor names a title by its number.
struct OpenModsFolder {
  bool operator==(const OpenModsFolder&) const = default;
};
struct OpenModFolder {
  std::string id;
  bool operator==(const OpenModFolder&) const = default;
};
struct SetModEnabled {
  // A string id, unlike an index, does not change its meaning when a MoveMod earlier in the list
  // has changed the order.
  std::string id;
  bool enabled = false;
  bool operator==(const SetModEnabled&) const = default;
};
struct MoveMod {
  std::string id;
  std::uint64_t position = 0;
  bool operator==(const MoveMod&) const = default;
};
struct RemoveMod {
  std::string id;
  bool operator==(const RemoveMod&) const = default;
};
struct MoveLooseMods {
  bool operator==(const MoveLooseMods&) const = default;
};
struct OpenModsPage {
  bool operator==(const OpenModsPage&) const = default;
};

}  // namespace action

// The variant order is the action's number; it means nothing outside the program.
using UiAction = std::variant<
    action::BootPath, action::Recompile, action::RecompileWithDownload, action::OpenModsFolderFor,
    action::CancelRecompile, action::ChooseGamesFolder, action::ChooseLibraryPicture,
    action::ChooseCameraPicture, action::SaveState, action::LoadState, action::OpenRoom,
    action::JoinRoom, action::LeaveRoom, action::JoinDownloadPlay, action::LeaveDownloadPlay,
    action::RescanLibrary, action::Resume, action::ResetGame, action::LeaveGame,
    action::ToggleFullscreen, action::ChooseRom, action::ChangeRom, action::RebuildCache,
    action::ChooseSaveFiles, action::ChooseSaveFolder, action::ChooseExportFolder,
    action::OpenSaveFolder, action::SetPortable, action::OpenDataFolder, action::MeasureStorage,
    action::SwitchStorage, action::CleanLeftovers, action::CheckForUpdates, action::InstallUpdate,
    action::RelaunchAfterUpdate, action::CalibrateGyro, action::CopyReport, action::Quit,
    action::ApplySettings, action::KeyboardAnswer, action::SetCheatEnabled, action::AddCheat,
    action::ReloadCheats, action::OpenCheatsFolder, action::ChooseModArchive,
    action::ChooseModFolder, action::FetchModLink, action::InstallCatalogMod,
    action::CloseModDetails, action::LoadCatalogPage, action::OpenModsFolder, action::OpenModFolder,
    action::SetModEnabled, action::MoveMod, action::RemoveMod, action::MoveLooseMods,
    action::OpenModsPage>;

// Adding or dropping an alternative changes the count and stops the build until this number is
// changed too: BootPath is 0 and OpenModsPage is 56, which makes 57. Only the count is checked;
// two alternatives that trade places still pass although their index() values change.
static_assert(std::variant_size_v<UiAction> == 57);

}  // namespace velmor::app
