// The picture's thread owns its sender; the App keeps only the newest receiver, so the result of
// a load that was replaced or cleared finds nobody and is dropped.
#include "velmor/src/menus/library/background.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velmor/src/camera/picture_decode.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/menus/library/bmp.hpp"
#include "velmor/src/menus/library/ico.hpp"

namespace velmor::menus::library {
namespace {

using gpu::pack::RgbaPicture;

// Splits the work between a blocking half and a half that runs once a frame.
// `load_library_background` picks a reader from the first bytes or the name, decodes the file,
// fits the picture and turns failures into text; it runs on the worker's thread.
// `update_library_background` compares the setting with `background_path`, starts that worker, and
// polls the channel without waiting. The two share no data but the channel, and the texture is
// made on the polling side. The App's path, receiver and texture carry the state from one frame to
// the next.
enum class FileKind : std::uint8_t { Decoder, Bmp, Ico, Unknown };

// Content goes before the name, so a BMP named `a.png` is still read as a BMP. The name decides
// only when the first bytes say nothing, which lets an empty `.bmp` fail with the BMP reader's own
// message instead of as an unknown file.
FileKind library_file_kind(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  if (camera::picture_kind(head) != camera::PictureKind::Other) return FileKind::Decoder;
  if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::Bmp;
  if (is_icon_file(head)) return FileKind::Ico;
  std::string extension = path.extension().string();
  // Only ASCII letters are lowered, so the result does not hang on the locale.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == ".bmp") return FileKind::Bmp;
  if (extension == ".ico") return FileKind::Ico;
  if (extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp") {
    return FileKind::Decoder;
  }
  return FileKind::Unknown;
}

base::Result<std::vector<std::uint8_t>, std::string> read_picture_bytes(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("it cannot be read"));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(std::string("it cannot be read"));
  return bytes;
}

base::Result<RgbaPicture, std::string> decode_library_picture(const std::filesystem::path& path) {
  std::array<std::uint8_t, 12> head{};
  std::size_t got = 0;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("it cannot be read"));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A file shorter than 12 bytes ends the read early, which is no error here. The count keeps
    // the zeros that fill the rest of `head` out of the check: `hello` and a newline give a span
    // of 6.
    got = static_cast<std::size_t>(in.gcount());
  }
  switch (library_file_kind(path, std::span<const std::uint8_t>(head.data(), got))) {
    case FileKind::Decoder:
      return camera::decode_picture_file(path);
    case FileKind::Bmp: {
      auto bytes = read_picture_bytes(path);
      if (!bytes) return std::unexpected(bytes.error());
      return read_bmp(*bytes);
    }
    case FileKind::Ico: {
      auto bytes = read_picture_bytes(path);
      if (!bytes) return std::unexpected(bytes.error());
      return read_ico(*bytes);
    }
    case FileKind::Unknown:
      break;
  }
  return std::unexpected(std::string("it is no PNG, JPEG, WebP, BMP or ICO picture"));
}

}  // namespace

app::LibraryPictureResult load_library_background(const std::filesystem::path& path) {
  auto decoded = decode_library_picture(path);
  // A failed decode passes through unchanged, so one check below serves the errors of both the
  // decoding and the fitting.
  auto picture =
      decoded ? camera::fit_picture(std::move(*decoded), MAX_BACKGROUND_SIDE) : std::move(decoded);
  if (!picture) {
    return std::unexpected(fmt::format("could not open {}, {}", path.string(), picture.error()));
  }
  return picture;
}

void library_background_worker(base::Sender<app::LibraryPictureResult> sender,
                               std::filesystem::path path) {
  (void)sender.send(load_library_background(path));
}

std::expected<void, std::string> start_unnamed_thread(std::move_only_function<void()> body) {
  try {
    // Nobody joins the thread, so the body must own all it uses. The constructor throws when the
    // system has no thread to give, and that becomes the returned text.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message());
  }
  return {};
}

std::optional<ShownPicture> update_library_background(app::App& app, kit::TextureStore& textures,
                                                      const std::function<void()>& request_redraw,
                                                      const StartThread& start) {
  const settings::OptionalPath& setting = app.settings.background;
  // Paths compare element by element, letter case counting.
  if (setting != app.background_path) {
    // The path is noted before the load has succeeded, so a file that fails is tried once and not
    // again on every frame.
    app.background_path = setting;
    app.background_texture.reset();
    if (!setting) {
      app.background_receiver.reset();
    } else {
      auto [sender, receiver] = base::channel<app::LibraryPictureResult>();
      // The path is copied into the body because the setting may change while the thread runs. The
      // lambda is mutable so that it can move both captures on to the worker.
      auto started = start([sender = std::move(sender), path = *setting]() mutable {
        library_background_worker(std::move(sender), std::move(path));
      });
      // The older load loses its receiver even when the new thread was refused, so its picture
      // cannot turn up under the new setting.
      app.background_receiver.reset();
      if (started) {
        app.background_receiver.emplace(std::move(receiver));
      } else {
        app.ui.notice = fmt::format("could not open {}, {}", setting->string(), started.error());
      }
    }
  }
  if (app.background_receiver) {
    auto result = app.background_receiver->try_receive();
    if (!result) {
      if (result.error() == base::TryReceiveError::Empty) {
        // Nothing has come yet, so another frame is asked for; otherwise an idle screen might not
        // poll again.
        if (request_redraw) request_redraw();
      } else {
        // The sender went away without a result, so there is nothing left to poll for.
        app.background_receiver.reset();
      }
    } else {
      app.background_receiver.reset();
      if (*result) {
        app.background_texture.reset();
        kit::UiTexture texture =
            textures.load((*result)->width, (*result)->height, (*result)->pixels, 1);
        // The store may refuse the picture with an empty handle. That one is not kept, so a set
        // `background_texture` has a real key.
        if (texture) app.background_texture.emplace(std::move(texture));
      } else {
        app.ui.notice = std::move(result->error());
      }
    }
  }
  if (!app.background_texture) return std::nullopt;
  return ShownPicture{.key = app.background_texture->key(),
                      .width = app.background_texture->width(),
                      .height = app.background_texture->height()};
}

}  // namespace velmor::menus::library
