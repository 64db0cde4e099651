/*
 * Finds a newer release, downloads its archive and swaps it into the install folder.
 * check_for_update yields a manifest that the caller hands to download_and_install, which holds
 * the whole archive in memory, verifies it and passes the bytes to install_archive. Both network
 * steps go through fetch, which applies the URL rule, the size limit and the status check. Errors
 * travel up as texts.
 */
#include "infra/updater/updater.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "infra/web/http_get.h"
#include "util/url.h"

extern char** environ;

namespace tarn_agent::infra::updater {
namespace {

namespace fs = std::filesystem;
namespace url = zor_core::url;

bool is_loopback(const web::IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) return (v4->value >> 24) == 127;
  const auto& v6 = std::get<url::Ipv6Address>(address);
  for (int i = 0; i < 7; ++i) {
    if (v6.pieces[i] != 0) return false;
  }
  return v6.pieces[7] == 1;
}

// What an http address may reach: loopback only. https: any.
web::AddressRule address_rule(std::string_view text) {
  auto parsed = url::parse_url(text);
  // The URL test accepts the name localhost without knowing its address; this rule judges the
  // address itself.
  if (parsed && parsed->scheme == "http") return is_loopback;
  return {};
}

// The body of one GET, refused when it goes past `limit` (named as `what`).
zor_core::Result<std::string, std::string> fetch(const std::string& address,
                                                 std::chrono::milliseconds timeout, size_t limit,
                                                 std::string_view what,
                                                 const DownloadEvents* events,
                                                 std::stop_token stop) {
  if (!is_allowed_update_url(address)) return "not an https address: " + address;
  long status = 0;
  web::GetRequest request;
  request.url = address;
  request.timeout = timeout;
  request.body_limit = limit;
  request.allow_address = address_rule(address);
  request.on_head = [&](const web::ResponseHead& head) {
    status = head.status;
    if (events != nullptr && events->started && head.status == 200) {
      // Stays empty when the header is missing or is not a number, so a listener must cope with an
      // unknown length.
      std::optional<std::uint64_t> length;
      if (auto text = head.header("content-length")) {
        try {
          length = std::stoull(*text);
        } catch (const std::exception&) {
        }
      }
      events->started(length);
    }
    // Any status but 200 ends the request at its head, so the body of an error page is not
    // collected.
    return head.status == 200 ? web::Flow::kContinue : web::Flow::kEnd;
  };
  if (events != nullptr && events->chunk) request.on_bytes = events->chunk;
  auto got = web::http_get(request, stop);
  if (!got) return got.error().text;
  // Tested before whole, so an HTTP error is reported as such and not as an overlong body.
  if (status != 200) return "HTTP " + std::to_string(status) + ": " + address;
  if (!got->whole) return fmt::format("the {} is longer than {} bytes", what, limit);
  // A bare text would be taken as the error: fill the value in place.
  zor_core::Result<std::string, std::string> body;
  *body = std::move(got->body);
  return body;
}

zor_core::Result<void, std::string> run_tar(const fs::path& archive, const fs::path& into) {
  std::vector<std::string> args = {"tar", "-xzf",        archive.string(),
                                   "-C",  into.string(), "--no-same-owner"};
  // argv points into the strings of args, so args must not change or go away before the spawn. No
  // shell is involved, so spaces in paths need no quoting.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number directly, which is why rc and not errno is turned into
  // text.
  if (const int rc = posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ); rc != 0) {
    return std::string("tar could not be started: ") + std::strerror(rc);
  }
  int status = 0;
  // A signal can interrupt the wait while tar still runs, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::string("the update archive could not be unpacked");
  }
  return {};
}

}  // namespace

bool is_allowed_update_url(std::string_view text) {
  auto parsed = url::parse_url(text);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http" || !parsed->host) return false;
  const auto& host = *parsed->host;
  // A domain passes by exact name only, with no lookup; literal addresses go through is_loopback.
  if (host.kind == url::HostKind::kDomain) return host.text == "localhost";
  if (host.kind == url::HostKind::kIpv4) return is_loopback(host.ipv4);
  if (host.kind == url::HostKind::kIpv6) return is_loopback(host.ipv6);
  return false;
}

zor_core::Result<std::optional<UpdateManifest>, std::string> check_for_update(
    const UpdaterConfig& config, std::stop_token stop) {
  // Remains the answer when the endpoint list is empty, as the loop then never replaces it.
  std::string last_error(kNoUpdateSource);
  for (const std::string& endpoint : config.endpoints) {
    auto fetched =
        fetch(endpoint, config.timeout, kManifestLimit, "update manifest", nullptr, stop);
    // Only a failed fetch moves on to the next endpoint. Once one answers, a bad manifest or an
    // unreadable version ends the check with an error.
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    auto manifest = read_update_manifest(*fetched);
    if (!manifest) return manifest.error();
    auto newer = is_newer_version(manifest->version, config.current_version);
    if (!newer) return "the update manifest's version does not read: " + manifest->version;
    // Success with an empty optional means up to date, which is distinct from an error.
    if (!*newer) return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(*manifest));
  }
  return last_error;
}

zor_core::Result<void, std::string> download_and_install(const UpdaterConfig& config,
                                                         const UpdateManifest& update,
                                                         const DownloadEvents& events,
                                                         std::stop_token stop) {
  // Refused before any download, since nothing could be verified without a key.
  if (config.pubkey.empty()) return std::string("no update key is configured");
  auto fetched = fetch(update.url, config.timeout, kArchiveLimit, "update archive", &events, stop);
  if (!fetched) return fetched.error();
  // Signals that all bytes have arrived; verification and installation can still fail after it.
  if (events.finished) events.finished();
  // Nothing touches the disk before the signature holds.
  if (auto verified = verify_minisign(config.pubkey, update.signature, *fetched); !verified) {
    return "the update's signature was refused: " + verified.error();
  }
  return install_archive(config.install_dir, *fetched);
}

// Does not check the archive itself: the caller must have verified the bytes. install_dir needs a
// last component, because a trailing slash would leave its filename empty and move the work files
// inside it.
zor_core::Result<void, std::string> install_archive(const fs::path& install_dir,
                                                    const std::string& archive) {
  const std::string suffix = "." + std::to_string(::getpid());
  const fs::path parent = install_dir.parent_path();
  const std::string name = install_dir.filename().string();
  // For /opt/app and process 42 the names are app.update.42.tar.gz, app.new.42 and app.old.42, all
  // in /opt. Staying in one parent lets the swap be plain renames, which do not work across file
  // systems.
  const fs::path file = parent / (name + ".update" + suffix + ".tar.gz");
  const fs::path fresh = parent / (name + ".new" + suffix);
  const fs::path old = parent / (name + ".old" + suffix);
  std::error_code error;
  // Leaves the old folder out on purpose: until the swap is done it may be the sole copy of the
  // installation.
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove_all(fresh, ignored);
  };
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    // Flushing brings out errors of buffered writes, such as a full disk. The enclosing block
    // closes the file before tar opens it.
    if (!out.flush()) {
      cleanup();
      return "the update could not be written beside " + install_dir.string();
    }
  }
  fs::create_directories(fresh, error);
  if (error) {
    cleanup();
    return "the update could not be unpacked: " + error.message();
  }
  if (auto unpacked = run_tar(file, fresh); !unpacked) {
    cleanup();
    return unpacked.error();
  }
  // Until the second rename succeeds, nothing stands at install_dir.
  fs::rename(install_dir, old, error);
  if (error) {
    cleanup();
    return "the install folder could not be set aside: " + error.message();
  }
  fs::rename(fresh, install_dir, error);
  if (error) {
    std::error_code ignored;
    // Puts the previous installation back; the error reported below is still that of the failed
    // swap.
    fs::rename(old, install_dir, ignored);
    cleanup();
    return "the update could not be put in place: " + error.message();
  }
  cleanup();
  // The new version is already in place, so a failure to delete the old folder is not reported.
  fs::remove_all(old, error);
  return {};
}

}  // namespace tarn_agent::infra::updater
