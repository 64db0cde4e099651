// Language runtimes and packages: the last runtime detection and the lock that lets one package
// or runtime job run at a time. The detection has a lock of its own, held only to read or replace
// it; the job lock is held for a whole job and taken without waiting.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/locked.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/runtimes/runtime_detection.h"
#include "util/result.h"

namespace tarn_agent::app {

inline constexpr const char* kPackageJobBusy =
    "ほかの導入処理が実行中です。完了してからもう一度試してください";

class Runtimes {
 public:
  explicit Runtimes(infra::runtime_workspace::RuntimeWorkspace workspace)
      : workspace(std::move(workspace)), detected_("detected_runtimes lock") {}
  Runtimes(const Runtimes&) = delete;
  Runtimes& operator=(const Runtimes&) = delete;

  // Every folder the package managers and runtimes live in; an empty root when there is none.
  const infra::runtime_workspace::RuntimeWorkspace workspace;
  infra::TryLock package_job_lock;  // see take_package_job

  // The last detection; absent before the first.
  std::optional<std::vector<infra::runtimes::RuntimeInfo>> last_detection() const {
    return detected_.copy();
  }
  void remember_detection(std::vector<infra::runtimes::RuntimeInfo> found) {
    detected_.replace(std::move(found));
  }

 private:
  infra::Locked<std::optional<std::vector<infra::runtimes::RuntimeInfo>>> detected_;
};

// Holds the package and runtime job lock without waiting, or kPackageJobBusy.
zor_core::Result<infra::TryLock::Held, std::string> take_package_job(Runtimes& runtimes);

}  // namespace tarn_agent::app
