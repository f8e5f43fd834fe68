// Requests and mod downloads through curl, or wget when curl cannot be started, run as child
// processes; and the local names of downloaded files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"

namespace velmor::mod_manager {

inline constexpr std::string_view USER_AGENT = "VigilantRurodiriro/0.3.1";
// The local name of a file whose server-side name leaves nothing.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "mod-download.zip";

// A GET of the address, its body as text, with "Accept: {accept}" when given. Blocks until the
// client has exited (curl gives up after 20 s, wget after 15 s without data). The errors are the
// HTTP client's texts, or "Invalid UTF-8 in server response: {}".
[[nodiscard]] base::Result<std::string, std::string> fetch_url_text(
    std::string_view url, std::optional<std::string_view> accept);

// Downloads the file into a temporary of the title's mods folder, reporting progress every
// 150 ms and watching the cancel flag, then installs it with the resolved mod's metadata. The
// temporary is gone on every return; an installer's error comes back unchanged.
[[nodiscard]] base::Result<core::mods::ModEntry, std::string> download_mod(
    const std::filesystem::path& data_dir, std::uint64_t title_id, const ResolvedMod& mod,
    const RemoteFile& file, const ProgressSink& progress, const CancelFlag& cancel);

// Removes the ".download-" files that downloads killed on the way left in the titles' mods
// folders (<data>/mods/*), keeping those a running download holds; the number removed.
std::size_t remove_download_leftovers(const std::filesystem::path& data_dir);

// "%20", "%28", "%29" and "%2B" decoded (in that order, those alone), the characters no file
// name may hold removed, white space and then dots trimmed at both ends; "mod-download.zip"
// when nothing is left.
[[nodiscard]] std::string sanitize_download_name(std::string_view name);

// The text without NUL, '"', '*', '/', ':', '<', '>', '?', '\' and '|'.
[[nodiscard]] std::string strip_invalid_filename_chars(std::string_view name);

// ".download-{suffix}-{local name}", the local name cut at a UTF-8 boundary, its extension kept,
// so that the whole fits a file name's 255 bytes.
[[nodiscard]] std::string download_temp_name(std::string_view suffix, std::string_view local_name);

}  // namespace velmor::mod_manager
