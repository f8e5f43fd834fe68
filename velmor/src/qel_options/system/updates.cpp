// The UPDATES section.
#include "velmor/src/qel_options/system/updates.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <variant>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/updater/status.hpp"

namespace velmor::qel_options {
namespace {

namespace look = menus::look;
namespace kit = menus::kit;
using S = updater::UpdateStatus;

constexpr kit::TextStyle UPDATE_SMALL{menus::TextFace::regular, 11.0F};
constexpr kit::TextStyle UPDATE_SMALL_BOLD{menus::TextFace::bold, 11.0F};
constexpr kit::TextStyle UPDATE_SMALL_OBLIQUE{menus::TextFace::oblique, 11.0F};
constexpr double MIB = 1024.0 * 1024.0;

std::string version_text(std::string_view version) {
  return fmt::format("v{}", version);
}

void download_bar(const std::string& name, std::uint64_t done, std::uint64_t total) {
  const double done_mib = static_cast<double>(done) / MIB;
  float fraction = 0.0F;
  std::string text;
  if (total > 0) {
    fraction =
        static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    text = fmt::format("Downloading {} \u2014 {:.1f} / {:.1f} MiB ({:.0f}%)", name, done_mib,
                       static_cast<double>(total) / MIB, static_cast<double>(fraction) * 100);
  } else {
    text = fmt::format("Downloading {} \u2014 {:.1f} MiB", name, done_mib);
  }
  ImGui::ProgressBar(fraction, ImVec2(280, 0), text.c_str());
  kit::note_item(text);
  kit::note_item(fmt::format("update bar {:.3f}", static_cast<double>(fraction)));
}

void status_element(const UpdateView& view) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::NotChecked>) {
          page_text("Not checked yet.", look::MUTED, UPDATE_SMALL);
        } else if constexpr (std::is_same_v<T, S::Checking>) {
          page_text("Checking GitHub Releases...", look::MUTED, UPDATE_SMALL_OBLIQUE);
        } else if constexpr (std::is_same_v<T, S::UpToDate>) {
          page_text(s.text, SUCCESS_COLOUR, UPDATE_SMALL_BOLD, true);
        } else if constexpr (std::is_same_v<T, S::Available>) {
          page_text(fmt::format("{} available: {} ({:.1f} MiB)",
                                s.offer.test_build ? "Test build" : "Release", s.offer.tag,
                                static_cast<double>(s.offer.size) / MIB),
                    WARNING_COLOUR, UPDATE_SMALL_BOLD, true);
          if (!s.offer.notes.empty()) page_text(s.offer.notes, look::MUTED, UPDATE_SMALL, true);
        } else if constexpr (std::is_same_v<T, S::Downloading>) {
          download_bar(s.offer.tag, view.done, view.total);
        } else if constexpr (std::is_same_v<T, S::Installing>) {
          page_text(fmt::format("Installing {}...", s.tag), look::INK, UPDATE_SMALL_BOLD, true);
        } else if constexpr (std::is_same_v<T, S::Installed>) {
          page_text(s.update.message, SUCCESS_COLOUR, UPDATE_SMALL_BOLD, true);
        } else {
          page_text(s.text, ERROR_COLOUR, UPDATE_SMALL_BOLD, true);
        }
      },
      view.status.value);
}

std::string updates_hover() {
  const std::string repository = updater::ReleaseSource::default_release_repository();
  if (repository.empty()) {
    return "Check GitHub Releases and self-update in place. This build names no release "
           "repository to check.";
  }
  return fmt::format("Check GitHub Releases ({}) and self-update in place.", repository);
}

}  // namespace

void check_updates_button(app::seams::UiActions& actions) {
  if (look::flat_button("Check for Updates", 142, 28, false).clicked) {
    actions.emplace_back(app::action::CheckForUpdates{});
  }
}

void update_buttons_row(const UpdateView& view, app::seams::UiActions& actions) {
  auto row = kit::wrap_row(ImGui::GetContentRegionAvail().x);
  const std::string version = version_text(view.version);
  row.place(kit::text_size(kit::STRONG, version).x);
  ImGui::AlignTextToFramePadding();
  page_text(version, look::INK, kit::STRONG);
  ImGui::SameLine(0, 6);
  {
    const auto scope = kit::disabled_scope(view.busy);
    check_updates_button(actions);
  }
  if (std::holds_alternative<S::Available>(view.status.value)) {
    row.place(148);
    if (look::flat_button("Download & Install", 148, 28, true).clicked) {
      actions.emplace_back(app::action::InstallUpdate{});
    }
  } else if (const auto* installed = std::get_if<S::Installed>(&view.status.value);
             installed != nullptr && installed->update.relaunch_target) {
    row.place(120);
    if (look::flat_button("Restart Now", 120, 28, true).clicked) {
      actions.emplace_back(app::action::RelaunchAfterUpdate{});
    }
  }
}

void update_status_block(const UpdateView& view, app::seams::UiActions& actions) {
  update_buttons_row(view, actions);
  ImGui::Dummy(ImVec2(0, 4));
  status_element(view);
}

void updates_section(const app::UiState& ui, settings::Settings& settings, const SystemView& view,
                     const PageGeometry& geometry, app::seams::UiActions& actions) {
  system_header("UPDATES");
  if (view.launcher_managed) {
    const std::string version = version_text(view.version);
    const char* note = "\u2014 Portlight keeps this app up to date.";
    auto row = kit::wrap_row(ImGui::GetContentRegionAvail().x);
    row.place(kit::text_size(kit::STRONG, version).x);
    page_text(version, look::INK, kit::STRONG);
    row.place(kit::text_size(kit::BODY, note).x);
    page_text(note, look::MUTED);
    return;
  }
  const UpdateView update{.version = view.version,
                          .busy = ui.update_view.busy(),
                          .status = ui.update_view,
                          .done = view.update_done,
                          .total = view.update_total};
  const std::string hover = updates_hover();
  settings_grid("qel_sys_updates", geometry, [&] {
    setting_row("App updates", hover.c_str(), [&] { update_status_block(update, actions); });
    setting_row("Check on startup", "Silently check GitHub Releases a few seconds after launching.",
                [&] { (void)check_box("Check on startup", settings.check_updates_on_startup); });
    setting_row("Include pre-release test builds",
                "Also check snapshot / pre-release builds uploaded during testing.", [&] {
                  if (check_box("Include pre-release test builds", settings.update_prereleases) &&
                      !update.busy) {
                    actions.emplace_back(app::action::CheckForUpdates{});
                  }
                });
  });
}

}  // namespace velmor::qel_options
