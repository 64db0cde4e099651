/*
 * Puts an unpacked file or folder in the place of an older one by renaming. The order of steps
 * matters: the source is checked, the parent made, the old entry renamed to a sibling, the source
 * renamed in, and only then the old entry deleted. Until the source is in, the old entry is still
 * whole and can be renamed back.
 */
#include "infra/packages/move_into_place.h"

#include <system_error>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/log.h"
#include "util/ulid.h"

namespace tarn_agent::infra::packages {
namespace {

namespace fs = std::filesystem;
namespace log = zor_core::log;
using runtime_workspace::path_text;

constexpr std::string_view kLogTarget = "tarn_agent::infra::packages";
constexpr std::string_view kSourceMissing = "展開結果が見つかりません: ";
constexpr std::string_view kCannotMakeParent = " を作れません: ";
constexpr std::string_view kCannotMove = " へ移動できません: ";

// Looks at the entry itself, so a dangling link at the destination counts as present and is moved
// aside too. A failed lookup counts as absent.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string cannot_move(const fs::path& destination, const std::error_code& ec) {
  return path_text(destination) + std::string(kCannotMove) + ec.message();
}

}  // namespace

zor_core::Result<void, std::string> move_into_place(const fs::path& source,
                                                    const fs::path& destination) {
  if (!exists_no_follow(source)) return std::string(kSourceMissing) + path_text(source);
  std::error_code ec;
  if (fs::path parent = destination.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return path_text(parent) + std::string(kCannotMakeParent) + ec.message();
  }

  fs::path aside;
  if (exists_no_follow(destination)) {
    aside = destination;
    // A sibling name keeps this rename on one file system, and the fresh ULID avoids leftovers of
    // earlier moves.
    aside += ".old-" + zor_core::new_ulid();
    fs::rename(destination, aside, ec);
    if (ec) return cannot_move(destination, ec);
  }
  fs::rename(source, destination, ec);
  if (ec) {
    const std::string failure = cannot_move(destination, ec);
    if (!aside.empty()) {
      std::error_code restore;
      fs::rename(aside, destination, restore);
    }
    return failure;
  }
  if (!aside.empty()) {
    // The replacement is already in place, so a failed deletion is only logged and the move still
    // succeeds.
    fs::remove_all(aside, ec);
    if (ec) {
      log::warn(kLogTarget, "old copy left beside its replacement",
                {log::text("path", path_text(aside)), log::text("error", ec.message())});
    }
  }
  return {};
}

}  // namespace tarn_agent::infra::packages
