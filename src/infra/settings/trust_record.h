// What the user trusted of the files a repository may bring along: a working-folder vault's
// files, project and task settings files, and the `.env` of start-up. Each kind has its own
// record file in the standard vault (never in a vault of the working folder), a JSON object
// written whole and readable by its owner only (0600). The settings service owns one TrustRecord
// and hands it down; every read and write of a record goes through it, under its one lock, so
// two trust actions never lose each other's entries. Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "infra/data_paths.h"
#include "util/mutex.h"
#include "util/result.h"

namespace tarn_agent::infra::settings {

enum class TrustKind {
  kVault,    // vault-settings-trust.json: vault folder -> member -> fingerprint
  kProject,  // project-settings-trust.json: project root or task folder -> member -> fingerprint
  kDotenv,   // dotenv-trust.json: `.env` file -> SHA-256 of its bytes
};

class TrustRecord {
 public:
  explicit TrustRecord(DataPaths paths) : paths_(std::move(paths)) {}
  TrustRecord(const TrustRecord&) = delete;
  TrustRecord& operator=(const TrustRecord&) = delete;

  std::filesystem::path file(TrustKind kind) const;

  // The record as it is on disk; an empty object when the file is missing or does not read.
  nlohmann::json read(TrustKind kind) const;

  // fn(record) changes the record read from disk under the lock; the record is written back when
  // fn returns success. The error is fn's or the write's (the system's text).
  zor_core::Result<void, std::string> update(
      TrustKind kind,
      const std::function<zor_core::Result<void, std::string>(nlohmann::json&)>& fn);

  // Whether the `.env` file (by its canonical path) is trusted with the SHA-256 of its bytes.
  bool dotenv_trusted(const std::filesystem::path& dotenv, std::string_view sha256) const;
  // Records the SHA-256 of the bytes the user trusted for that file.
  zor_core::Result<void, std::string> trust_dotenv(const std::filesystem::path& dotenv,
                                                   std::string_view sha256);

 private:
  const DataPaths paths_;
  mutable zor_core::Mutex mu_;  // held for one read or one read-change-write of a record file
};

}  // namespace tarn_agent::infra::settings
