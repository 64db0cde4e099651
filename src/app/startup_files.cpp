/*
 * Runs two set-up steps in a fixed order, skills before workspace folders, and reports no result
 * to the caller.
 */
#include "app/startup_files.h"

#include "infra/help/help_install.h"
#include "infra/runtime_workspace/runtime_workspace.h"

namespace tarn_agent::app {

void prepare_data_folder(const infra::DataPaths& paths) {
  infra::help::install_builtin_skills(paths);
  infra::runtime_workspace::RuntimeWorkspace(paths.runtime_root()).ensure();
}

}  // namespace tarn_agent::app
