// tarn-agent: starts logging, makes sure the data folder exists, says where it is, and exits.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "infra/data_dir.h"
#include "infra/logging.h"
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
  zor_core::log::info(kTarget, "started", {zor_core::log::display("version", ZOR_VERSION)});
  std::printf("tarn-agent %s\ndata folder: %s\n", ZOR_VERSION, data_dir.c_str());
  return 0;
}
