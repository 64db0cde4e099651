/*
 * Reads and rewrites the JSON records of what the user trusted, one file for each TrustKind.
 * Readers take no lock and parse the file afresh on every call; a change goes through update(),
 * which holds mu_ from the read to the write. The `.env` functions sit on top of these two paths
 * and keep one SHA-256 per file path.
 */
#include "infra/settings/trust_record.h"

#include <sys/stat.h>

#include <system_error>

#include "infra/settings/settings_file.h"
#include "util/file_read.h"
#include "util/json/text_reader.h"

namespace tarn_agent::infra::settings {

namespace fs = std::filesystem;

namespace {

// Anything but a JSON object (no file, bad JSON, an array) gives an empty object, so nothing
// counts as trusted and callers can look up keys without checking the type first.
nlohmann::json read_record_file(const fs::path& file) {
  auto text = zor_core::files::read_small_file(file);
  if (!text) return nlohmann::json::object();
  auto value = zor_core::json::parse_value(*text);
  if (!value || !value->is_object()) return nlohmann::json::object();
  return std::move(*value);
}

// A `.env` is named as it was found, links not followed: a link to a file trusted elsewhere is
// another entry, trusted on its own.
std::string dotenv_key(const fs::path& dotenv) {
  std::error_code ec;
  return fs::absolute(dotenv, ec).lexically_normal().string();
}

}  // namespace

fs::path TrustRecord::file(const DataPaths& paths, TrustKind kind) {
  switch (kind) {
    case TrustKind::kVault:
      return paths.vault_trust_path();
    case TrustKind::kProject:
      return paths.project_trust_path();
    case TrustKind::kDotenv:
      break;
  }
  return paths.dotenv_trust_path();
}

nlohmann::json TrustRecord::read_file(const DataPaths& paths, TrustKind kind) {
  return read_record_file(file(paths, kind));
}

// The record is read again inside the lock, so fn sees what another thread's update has just
// written. When fn fails, TRY_VOID returns before the write and the file stays as it was.
zor_core::Result<void, std::string> TrustRecord::update(
    TrustKind kind, const std::function<zor_core::Result<void, std::string>(nlohmann::json&)>& fn) {
  zor_core::MutexLock lock(mu_);
  nlohmann::json record = read_record_file(file(paths_, kind));
  TRY_VOID(fn(record));
  return write_trust_file(file(paths_, kind), record);
}

void TrustRecord::keep_owner_only() const {
  zor_core::MutexLock lock(mu_);
  for (TrustKind kind : {TrustKind::kVault, TrustKind::kProject, TrustKind::kDotenv}) {
    const fs::path path = file(paths_, kind);
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link at the record's path is skipped.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::chmod(path.c_str(), 0600);
  }
}

bool TrustRecord::dotenv_trusted(const fs::path& dotenv, std::string_view sha256) const {
  const nlohmann::json record = read(TrustKind::kDotenv);
  auto it = record.find(dotenv_key(dotenv));
  return it != record.end() && it->is_string() && *it == sha256;
}

zor_core::Result<void, std::string> TrustRecord::trust_dotenv(const fs::path& dotenv,
                                                              std::string_view sha256) {
  return update(TrustKind::kDotenv,
                [&](nlohmann::json& record) -> zor_core::Result<void, std::string> {
                  // Replaces an earlier hash of the same path: only the bytes trusted last count.
                  record[dotenv_key(dotenv)] = std::string(sha256);
                  return {};
                });
}

}  // namespace tarn_agent::infra::settings
