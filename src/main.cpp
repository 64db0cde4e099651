// tarn-agent: starts logging, makes sure the data folder exists, opens (and migrates) the store,
// says where the data folder is, and exits.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "infra/data_dir.h"
#include "infra/logging.h"
#include "infra/vault_paths.h"
#include "store/db.h"
#include "store/vault.h"
#include "tools/documents/office.h"
#include "util/log.h"

namespace {
constexpr const char* kTarget = "tarn_agent::main";
}

int main() {
  namespace logging = tarn_agent::infra::logging;
  logging::LoggingHandles handles = logging::init_logging();

  const std::filesystem::path data_dir = tarn_agent::infra::app_data_dir();
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) {
    zor_core::log::error(kTarget, "cannot create the data folder",
                         {zor_core::log::text("path", data_dir.string()),
                          zor_core::log::text("error", error.message())});
    return 1;
  }
  // The store lives in the vault folder; opening it migrates it to the current schema and fills
  // an empty mirror from the database.
  auto store = zor_core::store::open_store_and_vault(tarn_agent::infra::store_db_path(),
                                                     tarn_agent::infra::vault_dir());
  if (!store) {
    zor_core::log::error(kTarget, "cannot open the store",
                         {zor_core::log::text("path", tarn_agent::infra::store_db_path().string()),
                          zor_core::log::text("error", store.error().display())});
    return 1;
  }
  // One document reader for the process; every agent the session host makes is handed it.
  [[maybe_unused]] const std::shared_ptr<zor_core::tools::DocumentReader> documents =
      zor_core::tools::office_document_reader();
  zor_core::log::info(kTarget, "started", {zor_core::log::display("version", ZOR_VERSION)});
  std::printf("tarn-agent %s\ndata folder: %s\n", ZOR_VERSION, data_dir.c_str());
  return 0;
}
