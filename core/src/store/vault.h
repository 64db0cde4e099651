// The vault: the store's plain-file mirror. Layout under the root:
//   conversations/<id>/meta.json, log.local.jsonl (and a legacy traces.local.jsonl, renamed
//   traces.local.jsonl.migrated once imported), issues/<issue id>.md.
// Replaced files go through a uniquely named sibling temporary file and one rename, so a reader
// sees the old or the new content and concurrent writers never share a temporary file. A log
// line and its line end are appended in one write, so concurrent appends never interleave.
// The vault takes no lock of its own; the store calls it with its lock released (the issue-file
// removal of the issue deletion excepted). How the store opens with its vault is
// vault_startup.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/conversations.h"
#include "store/issue_file.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/vault_records.h"
#include "util/result.h"

namespace zor_core::store {

struct VaultError {
  enum class Kind {
    kIo,                      // "io: {}"
    kIssueFile,               // "issue file: {}"
    kConversationLog,         // "conversation log: {}"
    kToolTrace,               // "tool trace: {}"
    kEncode,                  // "encode: {}"
    kDecode,                  // "decode: {}"
    kMetaVersionUnsupported,  // "meta version unsupported: {}"
  };
  Kind kind = Kind::kIo;
  std::string message;  // the payload's own text
  uint32_t version = 0;
  std::string display() const;
};

template <typename T>
using VaultResult = Result<T, VaultError>;

struct VaultSnapshot {
  std::vector<std::pair<Conversation, std::vector<Message>>> conversations;
  std::vector<store::IssueFile> issues;
};

// Called for each conversation folder or issue file that cannot be read, with its path and the
// error; the scan then goes on instead of failing.
using UnreadableFile = std::function<void(const std::filesystem::path&, const VaultError&)>;

VaultResult<Vault> open_vault(const std::filesystem::path& root);
std::filesystem::path issue_file_path(const Vault& vault, std::string_view issue_id);
std::filesystem::path conversation_log_path(const Vault& vault, std::string_view conversation_id);
std::filesystem::path legacy_traces_path(const Vault& vault, std::string_view conversation_id);

VaultResult<void> write_conversation_meta(const Vault& vault, const Conversation& conversation);
// Recreates the conversation's folder when it has gone; the caller rewrites the meta after.
VaultResult<void> append_log_record(const Vault& vault, const Message& message);
VaultResult<void> write_issue_markdown(const Vault& vault, const Issue& issue,
                                       const std::vector<SummaryEntry>& history,
                                       const std::vector<store::MessageLink>& links);
VaultResult<void> remove_issue_file(const Vault& vault, std::string_view issue_id);
VaultResult<void> remove_conversation_folder(const Vault& vault, std::string_view conversation_id);

// Without on_unreadable the first failing folder or file ends the scan.
VaultResult<VaultSnapshot> scan_vault(const Vault& vault, const UnreadableFile& on_unreadable = {});
VaultResult<std::pair<Conversation, std::vector<Message>>> read_conversation_folder(
    const Vault& vault, const std::filesystem::path& folder);
VaultResult<store::IssueFile> read_issue_markdown(const std::filesystem::path& path);

std::vector<std::string> list_legacy_trace_conversations(const Vault& vault);
VaultResult<std::vector<LegacyTrace>> read_legacy_traces(const Vault& vault,
                                                         std::string_view conversation_id);
VaultResult<void> mark_traces_migrated(const Vault& vault, std::string_view conversation_id);

VaultResult<std::vector<std::filesystem::path>> list_dir_sorted(
    const std::filesystem::path& folder);
// Lossy UTF-8, one leading byte-order mark dropped, CR LF and lone CR made LF.
std::string normalize_text(std::string_view bytes);

}  // namespace zor_core::store
