// The release host's answer through curl or wget, with the updater's own arguments and texts.
#include "velmor/src/updater/release_fetch.hpp"

namespace velmor::updater {

base::Result<std::string, std::string> fetch_release_answer(std::string_view url) {
  // A redirect may never leave https; the first request's scheme is checked before. Without a
  // terminal curl would write its progress meter into the error text the user reads.
  return http::fetch_text({
      .curl_arguments = {"-fSL", "--connect-timeout", "15", "--max-time", "20", "-H",
                         "Accept: application/vnd.github+json", "-H",
                         "User-Agent: VigilantRurodiriro-Updater", "--proto", "=https,http",
                         "--proto-redir", "=https", "--no-progress-meter", std::string(url)},
      .wget_arguments = {"--quiet", "--timeout=15", "--user-agent=VigilantRurodiriro-Updater",
                         "--header=Accept: application/vnd.github+json", "-O", "-",
                         std::string(url)},
      .wget_failure = "Release check failed ({})",
  });
}

}  // namespace velmor::updater
