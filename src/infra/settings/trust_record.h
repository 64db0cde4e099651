// What the user trusted of the files a repository may bring along: a working-folder vault's
// files, project and task settings files, and the `.env` of start-up. Each kind has its own
// record file in the standard vault (never in a vault of the working folder), a JSON object
// replaced whole (a rename) and readable by its owner only (0600), so a reader needs no lock
// (read_file). The application state owns one TrustRecord and hands it down with the settings
// services: every change of a record goes through it, under its lock, so two trust actions never
// lose each other's entries; it also keeps what the last start-up load of the settings found
// (LoadMemory), which the next save of that file follows.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infra/data_paths.h"
#include "util/mutex.h"
#include "util/result.h"

namespace tarn_agent::infra::settings {

enum class TrustKind {
  kVault,    // vault-settings-trust.json: vault folder -> member -> fingerprint
  kProject,  // project-settings-trust.json: project root or task folder -> member -> fingerprint
  kDotenv,   // dotenv-trust.json: `.env` file as found -> SHA-256 of its bytes
};

// What the last start-up load of the settings found, for the next save: whether the file could
// not be read (the save then sets it aside), and what it put in force in place of a
// working-folder vault's untrusted members (the save writes the file's values back).
struct LoadMemory {
  std::filesystem::path file;  // the settings file that load read; empty: no such load
  std::optional<std::string> unreadable;
  nlohmann::json held_values = nlohmann::json::object();  // the members as the file had them
  nlohmann::json substitutes = nlohmann::json::object();  // the same members as put in force
};

class TrustRecord {
 public:
  explicit TrustRecord(DataPaths paths) : paths_(std::move(paths)) {}
  TrustRecord(const TrustRecord&) = delete;
  TrustRecord& operator=(const TrustRecord&) = delete;

  const DataPaths& paths() const { return paths_; }
  static std::filesystem::path file(const DataPaths& paths, TrustKind kind);

  // The record as it is on disk; an empty object when the file is missing or does not read.
  static nlohmann::json read_file(const DataPaths& paths, TrustKind kind);
  nlohmann::json read(TrustKind kind) const { return read_file(paths_, kind); }

  // fn(record) changes the record read from disk under the lock; the record is written back when
  // fn returns success. The error is fn's or the write's (the system's text).
  zor_core::Result<void, std::string> update(
      TrustKind kind,
      const std::function<zor_core::Result<void, std::string>(nlohmann::json&)>& fn);

  // Sets every record file there is to its owner only (0600): one an earlier version wrote
  // readable by others is not left so until its next change.
  void keep_owner_only() const;

  // Whether the `.env` file (by its path as found, a link not followed) is trusted with the
  // SHA-256 of its bytes.
  bool dotenv_trusted(const std::filesystem::path& dotenv, std::string_view sha256) const;
  // Records the SHA-256 of the bytes the user trusted for that file.
  zor_core::Result<void, std::string> trust_dotenv(const std::filesystem::path& dotenv,
                                                   std::string_view sha256);

  // Runs fn(LoadMemory&) under the lock of that state, which a load replaces and a save reads
  // and trims; update() may be called inside (this lock is always taken first).
  template <typename Fn>
  decltype(auto) with_load_memory(Fn&& fn) {
    zor_core::MutexLock lock(load_mu_);
    return std::forward<Fn>(fn)(load_);
  }

 private:
  const DataPaths paths_;
  mutable zor_core::Mutex load_mu_ ACQUIRED_BEFORE(mu_);
  LoadMemory load_ GUARDED_BY(load_mu_);
  mutable zor_core::Mutex mu_ ACQUIRED_AFTER(load_mu_);  // held for one read-change-write
};

}  // namespace tarn_agent::infra::settings
