/*
 * Resolves a project root to a canonical folder, builds the local settings path on that result,
 * and checks task ids by their shape alone. A root that cannot be resolved passes its error text
 * on unchanged.
 */
#include "infra/file_locations.h"

#include <fmt/format.h>

#include <system_error>

namespace tarn_agent::infra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootUnopenable = "プロジェクトルートを開けません: {}";
constexpr std::string_view kRootNotFolder = "プロジェクトルートはフォルダである必要があります";

}  // namespace

bool is_ulid(std::string_view text) {
  constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Twenty-six characters of 5 bits hold 130 bits, two more than a ULID's 128, so a first
  // character above '7' would overflow.
  if (text.size() != 26 || text[0] > '7') return false;
  for (char c : text) {
    if (kCrockford.find(c) == std::string_view::npos) return false;
  }
  return true;
}

zor_core::Result<fs::path, std::string> project_root_dir(std::string_view root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(root)), ec);
  if (ec) return fmt::format(fmt::runtime(kRootUnopenable), ec.message());
  if (!fs::is_directory(canonical, ec)) return std::string(kRootNotFolder);
  return canonical;
}

zor_core::Result<fs::path, std::string> local_settings_path(std::string_view root) {
  TRY(fs::path canonical, project_root_dir(root));
  return canonical / kLocalSettingsFolder / kLocalSettingsFile;
}

}  // namespace tarn_agent::infra
