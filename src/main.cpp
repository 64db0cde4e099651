// tarn-agent: starts logging, builds the application state (store, vault, settings, chat
// client), makes sure the initial project exists, and exits.
#include <memory>
#include <string>

#include "infra/app_state.h"
#include "infra/fatal.h"
#include "infra/logging.h"
#include "infra/secrets/libsecret_credential_store.h"
#include "util/log.h"

namespace {
constexpr const char* kTarget = "tarn_agent::main";
constexpr const char* kInitFailed = "zor 初期化に失敗";
}  // namespace

int main() {
  namespace infra = tarn_agent::infra;
  infra::logging::LoggingHandles handles = infra::logging::init_logging();

  auto state = infra::build_app_state(handles.sink,
                                      std::make_shared<infra::secrets::LibsecretCredentialStore>());
  if (!state) infra::fatal(std::string(kInitFailed) + ": " + state.error());
  infra::ensure_initial_project(**state);
  zor_core::log::info(kTarget, "started", {zor_core::log::display("version", ZOR_VERSION)});
  return 0;
}
