// The installation against the tests' HTTP server on 127.0.0.1 with the real curl, signed with a
// key pair of the test's own; zips made by the real zip; the swap's faults; the relaunch of a
// program of the tests' own through the host spawner.
#include "velmor/src/updater/install.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/sha256.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::updater::install_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as no bytes, so a comparison with expected content fails the
// test without an exception.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the caller goes on. An existing file is truncated in place and keeps its mode.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A 600 KiB ELF file: the start of a program the tests built, padded.
Bytes elf_payload(std::uint8_t fill = 0) {
  // 614400 bytes, above the 524288 that download_update demands. Payloads with different fills
  // differ only after the probe's last byte, so the tests that tell them apart need a probe
  // shorter than this.
  Bytes bytes(600 * 1024, fill);
  std::ifstream in(VELMOR_RELAUNCH_PROBE, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // If the probe could not be read, byte 0 still holds the fill and this check fails.
  EXPECT_EQ(bytes[0], 0x7F);
  return bytes;
}

// An Ed25519 key pair of the test's own, signing SHA-256 digests as the release does.
class SigningKey {
 public:
  // The object owns the key and frees it once, hence no copies. A failed generation leaves null,
  // which public_hex() turns into an empty text and SetUp then stops on.
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey() { EVP_PKEY_free(key_); }

  [[nodiscard]] std::string public_hex() const {
    std::array<std::uint8_t, 32> raw{};
    std::size_t length = raw.size();
    if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, raw.data(), &length) != 1) return {};
    return base::to_hex(raw);
  }

  // What is signed is the 32-byte SHA-256 digest, not the file's own bytes, so the verifying side
  // has to hash the download before it checks the 64-byte signature.
  [[nodiscard]] Bytes sign(const Bytes& file) const {
    const base::Sha256Digest digest = base::Sha256::of(file);
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest algorithm, so that argument stays null, and the signature
    // is made in one call. The result is kept so that the context is freed before the expectation.
    const bool signed_ok =
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(context, signature.data(), &length, digest.data(), digest.size()) == 1;
    EVP_MD_CTX_free(context);
    EXPECT_TRUE(signed_ok);
    return signature;
  }

 private:
  EVP_PKEY* key_;
};

// Compared byte for byte with the record, so the two-space indent, the order of the fields and the
// missing final newline all count.
const std::string EXPECTED_RECORD = "{\n  \"tag\": \"1.4.0\",\n  \"asset_updated_at\": \"\"\n}";
const Bytes PREVIOUS_BUILD = text_bytes("the previous build");

// Renames as the host does them, but the one moving the new file in is refused.
class RefusingMoveIn final : public UpdateFileOperations {
 public:
  explicit RefusingMoveIn(fs::path executable) : executable_(std::move(executable)) {}
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Both conditions are needed: velmor.new to velmor is refused, while velmor to velmor.old and
    // the way back from velmor.old to velmor still work, so a rollback can succeed.
    if (to == executable_ && from.extension() == ".new") {
      return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  }

 private:
  fs::path executable_;
};

// Runs a tool the tests need in `folder`; true when it exited with 0.
bool run_tool(const std::string& program, const std::vector<std::string>& arguments,
              const fs::path& folder) {
  auto child = base::ChildProcess::start(
      program, arguments, {.folder = folder, .empty_input = true, .discard_output = true});
  if (!child) return false;
  // No exit reported within 60 seconds counts as a failure, and so does an end by a signal.
  const std::optional<base::ChildExit> exit = child->wait_for(std::chrono::seconds(60));
  return exit && exit->code == 0 && exit->signal == 0;
}

// Each test gets its own scratch folder and key pair: app/ holds the program to be replaced, data/
// receives the updates folder, and web/served/ is what the server hands out. Tests change context
// before they call install().
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    fs::create_directories(app());
    write_bytes(executable(), PREVIOUS_BUILD);
    fs::permissions(executable(), fs::perms(0755));
    context.executable = executable();
    context.arguments = {"--portable"};
    context.public_key = key.public_hex();
    // 32 raw bytes make 64 hex digits. With an empty key each installation would end at the
    // missing-key check, and the tests would fail far from the cause.
    ASSERT_EQ(context.public_key.size(), 64U);
  }
  void TearDown() override {
    // The server hands out files from inside folder_, so it is stopped before the folder is
    // deleted.
    server_.reset();
    fs::remove_all(folder_);
  }

  [[nodiscard]] fs::path served() const { return folder_ / "web" / "served"; }
  [[nodiscard]] fs::path data() const { return folder_ / "data"; }
  [[nodiscard]] fs::path app() const { return folder_ / "app"; }
  [[nodiscard]] fs::path executable() const { return app() / "velmor"; }
  [[nodiscard]] fs::path updates() const { return data() / "updates"; }

  std::string url(const std::string& path) {
    // The server starts with the first address asked for, so tests that call the swap directly
    // open no port.
    if (!server_) server_.emplace(served());
    return server_->url(path);
  }

  // The file and its signature on the server; the offer for it.
  UpdateOffer serve(const std::string& name, const Bytes& bytes, const Bytes& signature) {
    write_bytes(served() / name, bytes);
    write_bytes(served() / (name + ".sig"), signature);
    // A size of 0 turns off the comparison with the offered size in download_update; a test of
    // that comparison sets its own. The initializers also call url(), by which time both files are
    // already written.
    return UpdateOffer{.tag = "1.4.0",
                       .title = "1.4.0",
                       .asset_name = name,
                       .download_url = url("/" + name),
                       .signature_url = url("/" + name + ".sig"),
                       .asset_updated_at = "",
                       .notes = "",
                       .size = 0,
                       .test_build = false};
  }
  UpdateOffer serve_signed(const std::string& name, const Bytes& bytes) {
    return serve(name, bytes, key.sign(bytes));
  }

  base::Result<InstalledUpdate, std::string> install(const UpdateOffer& offer) {
    return download_update(offer, data(), progress, context);
  }

  // A zip made by the real zip in a folder of its own from the files given (a value beginning
  // with "->" is a symbolic link to the rest), entries stored in the order given.
  fs::path make_zip(const std::string& name,
                    const std::vector<std::pair<std::string, Bytes>>& files, bool links = false) {
    // Names must differ within one test: the zip tool adds to an archive that already exists, and
    // a symbolic link cannot be created twice in the same source folder.
    const fs::path source = folder_ / ("zip-" + name);
    // Entries are stored uncompressed with -0. The padding would otherwise shrink, and an archive
    // of the 614400-byte payload could fall below the smallest accepted download.
    std::vector<std::string> arguments = {"-q", "-0", "-X"};
    if (links) arguments.emplace_back("--symlinks");
    const fs::path archive = folder_ / name;
    arguments.push_back(archive.string());
    for (const auto& [entry, bytes] : files) {
      const std::string text(bytes.begin(), bytes.end());
      fs::create_directories((source / entry).parent_path());
      // The two marker characters are cut off, so "->target" becomes a link to "target" beside it.
      // Without --symlinks zip would follow the link and store the content.
      if (text.starts_with("->")) {
        fs::create_symlink(text.substr(2), source / entry);
      } else {
        write_bytes(source / entry, bytes);
      }
      arguments.push_back(entry);
    }
    // The tool runs inside the source folder, so the relative names given are also the names in
    // the archive.
    EXPECT_TRUE(run_tool("zip", arguments, source));
    return archive;
  }

  // No files of an installation beside the executable but the executable itself.
  void expect_executable_untouched() {
    // Only holds where no installation has succeeded before in the same folder, as a successful
    // one leaves velmor.old behind. Tests that mix both outcomes must clear it first.
    EXPECT_EQ(read_bytes(executable()), PREVIOUS_BUILD);
    EXPECT_FALSE(fs::exists(app() / "velmor.old"));
    EXPECT_FALSE(fs::exists(app() / "velmor.new"));
  }

  SigningKey key;
  InstallContext context;
  DownloadProgress progress = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  velmor::storage::testing::ScratchFolder scratch_;
  fs::path folder_;
  std::optional<velmor::testing::HttpServer> server_;
};

TEST_F(UpdateInstall, SignedExecutableReplacesTheProgramAndIsRecorded) {
  const Bytes payload = elf_payload();
  // The whole path runs here: fetch, size checks, signature, final rename, swap and record.
  const auto installed = install(serve_signed(std::string(LINUX_ASSET_NAME), payload));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed,
            (InstalledUpdate{
                .tag = "1.4.0",
                .message = "Installed 1.4.0 \u2014 click Restart Now to launch the new build.",
                .relaunch_target = executable()}));
  EXPECT_EQ(read_bytes(executable()), payload);
  EXPECT_EQ(read_bytes(app() / "velmor.old"), PREVIOUS_BUILD);
  // The relaunch executes this file directly, so the downloaded bytes need execute permission once
  // they are in place.
  EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(app() / "velmor.new"));
  EXPECT_EQ(read_text(updates() / "installed.json"), EXPECTED_RECORD);
  // The completion value replaces the byte count. It is stored after the download's final rename
  // but before the swap, so it tells that the download has ended, not that the installation
  // succeeded.
  EXPECT_EQ(progress->load(), std::numeric_limits<std::uint64_t>::max());
  // Installed, the download is gone with its partial and signature files.
  EXPECT_FALSE(fs::exists(updates() / LINUX_ASSET_NAME));
  const std::string asset(LINUX_ASSET_NAME);
  EXPECT_FALSE(fs::exists(updates() / (asset + ".part")));
  EXPECT_FALSE(fs::exists(updates() / (asset + ".sig.part")));

  // A second installation moves the file the program started as, replacing the old copy.
  const Bytes second = elf_payload(1);
  const auto again = install(serve_signed(asset, second));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_bytes(executable()), second);
  // One generation is kept: velmor.old now holds the first update and the original build is gone.
  EXPECT_EQ(read_bytes(app() / "velmor.old"), payload);
}

TEST_F(UpdateInstall, DownloadsOfTheWrongSizeAreRefusedAndDeleted) {
  struct Case {
    std::size_t served;
    std::uint64_t offered;
    std::string text;
  };
  // 524287 is one byte under the minimum, and its offered size of 0 leaves the comparison out.
  // 999999 passes the minimum and is one byte short of the 1000000 offered.
  const std::vector<Case> cases = {
      {524287, 0, "Downloaded file is unexpectedly small (524287 bytes)."},
      {999999, 1000000, "Download size mismatch (999999 of 1000000 bytes)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes bytes = elf_payload();
    // The 614400-byte payload is cut for the first case and extended with zeros for the second. It
    // is signed only afterwards, so the signature fits and the size alone is the reason for the
    // refusal.
    bytes.resize(c.served);
    UpdateOffer offer = serve_signed("sized", bytes);
    offer.size = c.offered;
    const auto installed = install(offer);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.text);
    EXPECT_FALSE(fs::exists(updates() / "sized.part"));
    EXPECT_FALSE(fs::exists(updates() / "sized"));
    // fetch_file measures the file once more after the client has ended, so the count is exact.
    // The completion value is not stored, because the refusal comes before it.
    EXPECT_EQ(progress->load(), c.served);
    expect_executable_untouched();
  }
}

TEST_F(UpdateInstall, ATamperedFileOrSignatureInstallsNothing) {
  const Bytes payload = elf_payload();
  const Bytes signature = key.sign(payload);
  Bytes flipped_file = payload;
  // The length stays 614400, so both size checks pass and only the signature can reveal the
  // change.
  flipped_file[300000] ^= 0x01;
  Bytes flipped_signature = signature;
  flipped_signature[10] ^= 0x80;
  Bytes short_signature = signature;
  short_signature.pop_back();
  struct Case {
    std::string name;
    Bytes file;
    Bytes signature;
  };
  // The four cases fail at different steps. The first two reach the verification, 63 bytes are
  // refused by read_signature, and 5000 bytes exceed the 4096 limit in fetch_file, whose message
  // check_signature replaces with the mismatch text.
  const std::vector<Case> cases = {{"a flipped byte in the file", flipped_file, signature},
                                   {"a flipped byte in the signature", payload, flipped_signature},
                                   {"a signature one byte short", payload, short_signature},
                                   {"a signature of 5000 bytes", payload, Bytes(5000, 7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = install(serve("signed", c.file, c.signature));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The update's signature does not match; nothing was installed.");
    EXPECT_FALSE(fs::exists(updates() / "signed"));
    EXPECT_FALSE(fs::exists(updates() / "signed.part"));
    EXPECT_FALSE(fs::exists(updates() / "signed.sig.part"));
    // The record is written only after a successful swap, so its absence shows that the
    // installation was not noted as done.
    EXPECT_FALSE(fs::exists(updates() / "installed.json"));
    expect_executable_untouched();
  }
}

TEST_F(UpdateInstall, AnHttpErrorGivesCurlsLine) {
  UpdateOffer offer = serve_signed("present", elf_payload());
  // The signature's address stays valid, but it is not asked for: the file itself is fetched first
  // and its failure ends the installation.
  offer.download_url = url("/missing");
  const auto installed = install(offer);
  ASSERT_FALSE(installed);
  // curl exits with 22 for an HTTP error under -f. The rest of its line depends on the curl in
  // use, so only the beginning and the status number are compared.
  EXPECT_TRUE(installed.error().starts_with("Download failed: curl: (22) ")) << installed.error();
  EXPECT_NE(installed.error().find("404"), std::string::npos) << installed.error();
  EXPECT_FALSE(fs::exists(updates() / "present.part"));
  expect_executable_untouched();
}

TEST_F(UpdateInstall, WithoutAKeyNothingIsRequested) {
  // A listening socket of our own stands for the server: it must see no connection.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The kernel completes connections into the listen queue without an accept(), so a client's
  // attempt would make the socket readable.
  ASSERT_EQ(::listen(listener, 4), 0);
  // The port was left at 0 for the system to choose; it is read back here to build the addresses.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  context.public_key.clear();
  const auto installed = install(UpdateOffer{.tag = "1.4.0",
                                             .asset_name = std::string(LINUX_ASSET_NAME),
                                             .download_url = base + "/asset",
                                             .signature_url = base + "/asset.sig"});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "This build has no key to check updates with; nothing was installed.");
  pollfd waiting{.fd = listener, .events = POLLIN, .revents = 0};
  // A return of 0 means that the wait ran out. The installation has already returned, so a
  // connection it had made would be waiting in the queue.
  EXPECT_EQ(::poll(&waiting, 1, 200), 0);
  ::close(listener);
  // The key is checked before the updates folder is created, so even the folder must be missing.
  EXPECT_FALSE(fs::exists(updates()));
  expect_executable_untouched();
}

TEST_F(UpdateInstall, AddressesOutsideTheRuleStartNoClient) {
  const UpdateOffer good = serve_signed("asset", elf_payload());
  struct Case {
    std::string download;
    std::string signature;
    std::string refused;
  };
  // What a client would read or write through them are decoys of the scratch folder.
  const fs::path scratch = app().parent_path();
  write_bytes(scratch / "etc" / "passwd", Bytes{'d'});
  const std::string local_file = "file://" + (scratch / "etc" / "passwd").string();
  // Given to curl as its last argument, this text would be read as the option -o with a path, not
  // as an address.
  const std::string written = "-o" + (scratch / "elsewhere").string();
  // The last case has a good download address and a bad signature address. Both are checked before
  // anything is created or fetched, so the first file is not downloaded either.
  const std::vector<Case> cases = {
      {local_file, good.signature_url, local_file},
      {"http://example.com/asset", good.signature_url, "http://example.com/asset"},
      {good.download_url, written, written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    UpdateOffer offer = good;
    offer.download_url = c.download;
    offer.signature_url = c.signature;
    const auto installed = install(offer);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Unsupported update address: " + c.refused);
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
  }
}

// The clients on a search path of the test's own: wget alone takes over, and without either
// nothing is left behind.
TEST_F(UpdateInstall, WgetServesWhenCurlCannotStart) {
  const fs::path only_wget = app().parent_path() / "only-wget";
  const fs::path no_client = app().parent_path() / "no-client";
  fs::create_directories(no_client);
  fs::create_directories(only_wget);
  // The search path will hold this one link and no curl. The test needs wget at this very path.
  fs::create_symlink("/usr/bin/wget", only_wget / "wget");
  const Bytes payload = elf_payload();
  // The offer is served before PATH changes, so only the installation itself runs with the reduced
  // search path.
  const UpdateOffer offer = serve_signed(std::string(LINUX_ASSET_NAME), payload);
  const std::string part = std::string(LINUX_ASSET_NAME) + ".part";
  {
    const velmor::testing::ScopedEnv path("PATH", no_client.c_str());
    const auto installed = install(offer);
    ASSERT_FALSE(installed);
    // ENOENT is the error for a program found in none of the PATH folders, here for curl and wget
    // alike.
    EXPECT_EQ(installed.error(),
              "Could not start downloader (curl/wget): " + std::string(std::strerror(ENOENT)));
    // fetch_file creates the partial file before it starts a client, so its absence shows that the
    // failed start removed it.
    EXPECT_FALSE(fs::exists(updates() / part));
  }
  const velmor::testing::ScopedEnv path("PATH", only_wget.c_str());
  const auto installed = install(offer);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(executable()), payload);
}

TEST_F(UpdateInstall, ZippedExecutableDownloadsAndInstalls) {
  const Bytes payload = elf_payload();
  const fs::path archive = make_zip("update.zip", {{"velmor", payload}});
  // The signature covers the archive as downloaded, not the executable inside it.
  const auto installed = install(serve_signed("update.zip", read_bytes(archive)));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(executable()), payload);
  EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));
  EXPECT_EQ(read_bytes(app() / "velmor.old"), PREVIOUS_BUILD);
  EXPECT_EQ(read_text(updates() / "installed.json"), EXPECTED_RECORD);
}

// A signed download the swap refuses is deleted too: the updates folder keeps no copy.
TEST_F(UpdateInstall, ARefusedDownloadIsDeleted) {
  const fs::path archive = make_zip("refused.zip", {{"bin/velmor", elf_payload()}});
  // The signature is right, so the refusal comes from the swap. download_update deletes the
  // finished file whatever the swap answers.
  const auto installed = install(serve_signed("refused.zip", read_bytes(archive)));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Linux update archive did not contain velmor.");
  expect_executable_untouched();
  EXPECT_FALSE(fs::exists(updates() / "refused.zip"));
  EXPECT_FALSE(fs::exists(updates() / "installed.json"));
}

TEST_F(UpdateInstall, ZipArchivesGiveTheirTopLevelExecutable) {
  // Different fills make the two programs distinguishable, so the installed bytes tell which entry
  // was chosen.
  const Bytes velmor = elf_payload(1);
  const Bytes named = elf_payload(2);
  const std::string asset(LINUX_ASSET_NAME);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> files;
    bool links;
    std::optional<Bytes> installed;  // none: refused with the text
    std::string text;
  };
  // A top-level velmor wins even when the asset's name is stored before it; the asset's name
  // serves when there is no regular velmor. A link alone does not count, nor does an entry in a
  // subfolder, and 1000 letters x fail the check for an executable.
  const std::vector<Case> cases = {
      {"only in a subfolder",
       {{"bin/velmor", velmor}},
       false,
       {},
       "Linux update archive did not contain velmor."},
      {"both names", {{asset, named}, {"velmor", velmor}}, false, velmor, ""},
      {"the asset's name alone", {{asset, named}}, false, named, ""},
      {"velmor a symbolic link",
       {{asset, named}, {"velmor", text_bytes("->" + asset)}},
       true,
       named,
       ""},
      {"a link alone",
       {{"target", named}, {"velmor", text_bytes("->target")}},
       true,
       {},
       "Linux update archive did not contain velmor."},
      {"not an executable",
       {{"velmor", Bytes(1000, 'x')}},
       false,
       {},
       "Extracted Linux update is not a valid executable."},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = make_zip("case" + std::to_string(number++) + ".zip", c.files, c.links);
    // The swap is called directly, so neither server nor signature takes part and the small
    // archive of the last case meets no minimum size.
    const auto installed = swap_in_update(archive, UpdateOffer{.tag = "1.4.0"}, context);
    if (c.installed) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_bytes(executable()), *c.installed);
      // The next case may expect a refusal that leaves the previous build alone, so its content is
      // put back and the old copy is removed.
      write_bytes(executable(), PREVIOUS_BUILD);
      fs::remove(app() / "velmor.old");
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.text);
      expect_executable_untouched();
    }
  }
}

TEST_F(UpdateInstall, PortlightFileGoesBesideTheExecutable) {
  // Two entries share the file name at different depths; the check below fails if the deeper one
  // is written over the top-level one.
  const fs::path with = make_zip("with.zip", {{"velmor", elf_payload()},
                                              {"portlight.json", text_bytes("{\"new\": 1}")},
                                              {"sub/portlight.json", text_bytes("deeper")}});
  ASSERT_TRUE(expand_update_zip(with, app() / "velmor.new", executable(), app()));
  EXPECT_EQ(read_text(app() / "portlight.json"), "{\"new\": 1}");

  // Changed between the two expansions: an archive without the file must leave the one already
  // there as it is.
  write_bytes(app() / "portlight.json", text_bytes("kept"));
  const fs::path without = make_zip("without.zip", {{"velmor", elf_payload()}});
  ASSERT_TRUE(expand_update_zip(without, app() / "velmor.new", executable(), app()));
  EXPECT_EQ(read_text(app() / "portlight.json"), "kept");
  // velmor.new was still there from the first expansion, as nothing here moves it into place, so
  // an existing output file must not stop the second.
  EXPECT_EQ(read_bytes(app() / "velmor.new"), elf_payload());
}

// Every size field of the stored entry says 2 GiB; the content is small.
TEST_F(UpdateInstall, AStatedSizeIsNotTrusted) {
  const Bytes content = elf_payload();
  const fs::path archive = make_zip("stated.zip", {{"velmor", content}});
  Bytes bytes = read_bytes(archive);
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    // Zip fields are little-endian, so 0x80000000 is written as the bytes 00 00 00 80.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const auto get32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                      (bytes[at + 3] << 24));
  };
  constexpr std::uint32_t TWO_GIB = 0x80000000U;
  // The archive has to begin with the local header, as the offset 22 below counts from there; the
  // bytes 50 4B 03 04 read as this number.
  ASSERT_EQ(get32(0), 0x04034B50U);
  put32(22, TWO_GIB);  // the local header's uncompressed size
  // The central directory comes after the entry's content, so its position is searched for. It
  // repeats the uncompressed size, and both copies are changed so that they agree.
  const std::size_t central = std::string(bytes.begin(), bytes.end()).find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(central + 24, TWO_GIB);  // the central directory's
  write_bytes(archive, bytes);

  const auto expanded = expand_update_zip(archive, app() / "velmor.new", executable(), app());
  // libzip finds the entry shorter than stated once it has read what there is.
  ASSERT_FALSE(expanded);
  EXPECT_EQ(expanded.error(), "Could not extract Linux .zip update archive.");
  // A failed extraction must not leave its output, which could otherwise be taken for a staged
  // update.
  EXPECT_FALSE(fs::exists(app() / "velmor.new"));
}

// Makes the folder unwritable for root too (the immutable flag), or by its mode for anyone else;
// undone when the object goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    // Root passes over permission bits, so the mode is enough only for other users.
    if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms(0555));
      done_ = true;
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // done_ stays false here, and also when the file system or the process's rights do not allow
    // the flag; the test is then skipped.
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags are read first and one bit is added, so the folder's other attributes stay as
      // they were.
      flags |= FS_IMMUTABLE_FL;
      done_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  // Has to run before TearDown, because the files in a folder that is still read-only could not be
  // deleted.
  ~ReadOnlyFolder() {
    if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms(0755));
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  [[nodiscard]] bool done() const { return done_; }

 private:
  fs::path folder_;
  bool done_ = false;
};

TEST_F(UpdateInstall, AReadOnlyExecutableFolderStagesNothing) {
  const fs::path download = data() / "download";
  write_bytes(download, elf_payload());
  // Declared outside the block so that the result outlives read_only; the folder is writable again
  // before the checks and the cleanup.
  base::Result<InstalledUpdate, std::string> installed = std::unexpected(std::string());
  {
    const ReadOnlyFolder read_only(app());
    if (!read_only.done()) GTEST_SKIP() << "the folder could not be made read-only";
    installed = swap_in_update(download, UpdateOffer{.tag = "1.4.0"}, context);
  }
  ASSERT_FALSE(installed);
  // The system's reason stands between the parentheses and may differ between the immutable flag
  // and the mode, so only the text around it is compared.
  const std::string prefix = "Could not stage update next to " + executable().string() + " (";
  EXPECT_TRUE(installed.error().starts_with(prefix)) << installed.error();
  EXPECT_TRUE(installed.error().ends_with("). Try moving the app to a writable folder."))
      << installed.error();
  expect_executable_untouched();
}

TEST_F(UpdateInstall, ARefusedMoveInRollsBack) {
  const fs::path download = data() / "download";
  write_bytes(download, elf_payload());
  // Only the renames are replaced; staging beside the executable still runs on the real file
  // system.
  context.files = std::make_shared<RefusingMoveIn>(executable());
  const auto installed = swap_in_update(download, UpdateOffer{.tag = "1.4.0"}, context);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Could not swap updated executable (rolled back): " +
                                   std::make_error_code(std::errc::permission_denied).message());
  expect_executable_untouched();
  // A file renamed away and back keeps its mode, which a copy of its content alone would not
  // guarantee.
  EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));
}

TEST(UpdateFiles, MagicOfShortAndMissingFiles) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path folder = scratch.path();
  struct Case {
    std::optional<Bytes> content;  // none: no file
    std::string text;              // empty: read
    std::uint16_t magic;
  };
  // The first two bytes make a little-endian number: 7F 45 gives 0x457F and 50 4B gives 0x4B50.
  // Fewer than two bytes are an error, and the magic in those rows is not looked at.
  const std::vector<Case> cases = {
      {{}, "Could not read {}: No such file or directory", 0},
      {Bytes{}, "Downloaded file truncated ({}): ", 0},
      {Bytes{0x7F}, "Downloaded file truncated ({}): ", 0},
      {Bytes{0x7F, 'E', 'L', 'F'}, "", 0x457F},
      {Bytes{'P', 'K', 3, 4}, "", 0x4B50},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path file = folder / std::to_string(i);
    if (cases[i].content) write_bytes(file, *cases[i].content);
    const auto magic = read_file_magic(file);
    if (cases[i].text.empty()) {
      ASSERT_TRUE(magic) << magic.error();
      EXPECT_EQ(*magic, cases[i].magic);
    } else {
      ASSERT_FALSE(magic);
      std::string expected = cases[i].text;
      // The path is known only at run time, so it replaces the braces here. Comparing just the
      // beginning leaves room for text after the colon.
      expected.replace(expected.find("{}"), 2, file.string());
      EXPECT_TRUE(magic.error().starts_with(expected)) << magic.error();
    }
  }
  fs::remove_all(folder);
}

TEST(UpdateFiles, InstalledRecordEscapesItsStrings) {
  EXPECT_EQ(installed_record_text(UpdateOffer{.tag = "1.4.0"}), EXPECTED_RECORD);
  EXPECT_EQ(installed_record_text(
                UpdateOffer{.tag = "a\"b\\c\nd\x01", .asset_updated_at = "2024-05-01T10:20:30Z"}),
            "{\n  \"tag\": \"a\\\"b\\\\c\\nd\\u0001\",\n  \"asset_updated_at\": "
            "\"2024-05-01T10:20:30Z\"\n}");
}

TEST(UpdateRelaunch, TheProgramStartsAgainWithItsOwnArguments) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path folder = scratch.path();
  const fs::path record = folder / "record";
  const fs::path stand_in = folder / "stand-in";
  // Its arguments, each ended by a NUL, written to a temporary then renamed: whole once seen.
  std::ofstream(stand_in) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                          << record.string() << ".new'\nmv '" << record.string() << ".new' '"
                          << record.string() << "'\n";
  fs::permissions(stand_in, fs::perms(0755));

  // Set before the probe starts, because a child receives its environment at its start.
  const velmor::testing::ScopedEnv target("VELMOR_RELAUNCH_TARGET", stand_in.c_str());
  auto probe = base::ChildProcess::start(VELMOR_RELAUNCH_PROBE, {"--portable", "x"},
                                         {.empty_input = true, .capture_error = true});
  ASSERT_TRUE(probe) << probe.error();
  // This waits for the probe alone. The program it relaunches runs on its own, so its result has
  // to be awaited separately.
  const std::optional<base::ChildExit> exit = probe->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << probe->error_text();
  // Up to 500 pauses of 10 ms, about 5 seconds. If the record never appears, the comparison below
  // fails with an empty text.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // 10 characters, a NUL, the x and another NUL make 13 bytes. The length is given because the
  // string would otherwise end at the first NUL.
  EXPECT_EQ(read_text(record), std::string("--portable\0x\0", 13));
  fs::remove_all(folder);
}

TEST(UpdateRelaunch, FailuresAreWorded) {
  auto processes = platform::host_platform().processes;
  InstallContext context;
  context.arguments = {"--portable"};
  // Neither a program nor a path from the start is given, so relaunch answers before it uses the
  // spawner.
  const auto unknown = relaunch(std::nullopt, context, *processes);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Could not locate executable: ")) << unknown.error();
  // A named program is tried even though the context has no executable. The spawner must report a
  // file that cannot be started, or relaunch would count it as a success.
  const auto missing = relaunch(fs::path("/nonexistent/velmor"), context, *processes);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not relaunch /nonexistent/velmor: "))
      << missing.error();
}

}  // namespace
}  // namespace velmor::updater::install_test
