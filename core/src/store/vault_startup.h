// How the store starts with its vault: the database opened with the vault (legacy traces
// imported), and the vault filled from the database when it is found empty.
#pragma once

#include <filesystem>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// Store operations: without a vault they succeed at once (vault_is_empty answers true).
// export_vault writes the mirror of every conversation and issue, named in the journal first and
// synced at the end, so a power cut part way is finished by the next start's repair.
StoreResult<void> export_vault(Store& store);
// True when `conversations` holds no folder and `issues` no ".md" file. Stops at the first such
// entry and reads no file, so its cost does not grow with the vault; a broken folder or file
// counts as present, so nothing is exported over it. A folder that cannot be listed is kIo.
StoreResult<bool> vault_is_empty(Store& store);

// After a crash: rewrites from the database the mirror's files of every conversation and issue
// the vault's journal names (meta record, missing log lines and the issue file; the folder or file
// of one the database no longer has is removed, unless an archive database holds it), syncs them
// and then clears the journal. Returns how many were repaired. A start after a clean end finds no
// journal and reads nothing else; the first failure ends the repair and keeps the journal for the
// next start.
StoreResult<size_t> repair_vault_mirror(Store& store);
// At a clean end, once nothing writes to the store any more: clears the journal unless a mirror
// write failed during the run (the next start then repairs what it names). True when cleared.
bool end_vault_mirror(Store& store);

// The start-up sequence: open_vault, the store opened with it (legacy import included),
// vault_is_empty, and export_vault when the vault is empty and the database holds at least one
// conversation, else repair_vault_mirror (a failed repair is logged, not fatal). Any other error
// ends start-up.
StoreResult<Store> open_store_and_vault(const std::filesystem::path& db_path,
                                        const std::filesystem::path& vault_root);

}  // namespace zor_core::store
