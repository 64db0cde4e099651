// How the store starts with its vault: the database opened with the vault (legacy traces
// imported), and the vault filled from the database when it is found empty.
#pragma once

#include <filesystem>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// Store operations: without a vault they succeed at once (vault_is_empty answers true).
StoreResult<void> export_vault(Store& store);
// A conversation folder or issue file that cannot be read is logged at WARN (path and reason)
// and counts as present, so the vault is not taken for empty and nothing is overwritten.
StoreResult<bool> vault_is_empty(Store& store);

// The start-up sequence: open_vault, the store opened with it (legacy import included),
// vault_is_empty, and export_vault when the vault is empty and the database holds at least one
// conversation. Any error ends start-up.
StoreResult<Store> open_store_and_vault(const std::filesystem::path& db_path,
                                        const std::filesystem::path& vault_root);

}  // namespace zor_core::store
