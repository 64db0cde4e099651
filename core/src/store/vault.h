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
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/conversations.h"
#include "store/issue_file.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/vault_records.h"
#include "util/mutex.h"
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

struct JournalLine {
  MirrorEntry entry;
  std::string id;
};

// The vault's journal, root/vault-mirror.pending: one line "<entry> <id>" for each conversation or
// issue a store operation began to change or delete since the file was last cleared, each once per
// run; the entries are "conversation", "deleted-conversation", "issue" and "deleted-issue". The
// file exists only while something may be out of date: cleared at a clean end and after a start-up
// repair, so a start after a clean end reads one missing file. A line is synced to the disk (and
// the vault's folder, the first time in a run) before note returns, and the file goes only after
// the mirror files it names are synced, so a power cut never keeps a change without its line.
// Thread-safe.
class MirrorJournal {
 public:
  explicit MirrorJournal(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }
  // Appends the line unless this id was noted since the last clear.
  VaultResult<void> note(MirrorEntry entry, std::string_view id);
  // The same for many lines, written and synced at once.
  VaultResult<void> note_all(const std::vector<JournalLine>& lines);
  // A mirror write failed: the record is kept at the end so the next start repairs it.
  void note_failure();
  // Syncs the mirror files of what was noted (sync_mirror_files), then removes the file, unless a
  // mirror write or a sync failed; true when it went.
  bool clear_after_clean_end();
  // Removes the file and forgets what was noted.
  VaultResult<void> clear();

 private:
  std::filesystem::path file_;
  zor_core::Mutex mu_;
  std::set<std::pair<MirrorEntry, std::string>> noted_ GUARDED_BY(mu_);
  bool failed_ GUARDED_BY(mu_) = false;
  bool folder_synced_ GUARDED_BY(mu_) = false;
};

// Syncs to the disk what the mirror changed for these lines without a sync of its own: each named
// conversation's log and folder, and the conversations and issues folders (new and removed
// entries). Meta records and issue files are synced as they are replaced. A file already gone
// counts as synced.
VaultResult<void> sync_mirror_files(const std::filesystem::path& root,
                                    const std::vector<JournalLine>& lines);
// The journal's lines in file order, each once; a missing file is the empty list and a line that
// is not an entry and a plain id (a torn last line) is passed over.
VaultResult<std::vector<JournalLine>> read_journal(const Vault& vault);

// For crash tests: called before each change the vault makes to its files (a folder made, a file
// replaced, created, appended to or removed, a journal line). Null, the default, calls nothing.
void set_vault_change_hook(void (*hook)());

// Makes the root's folders and the vault's journal.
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

// Brings the conversation's log up to the given messages (the database's, oldest first): a torn
// last line is cut off, then every message whose id no line holds is appended in order. Lines are
// never rewritten, so a line of a message the database no longer has stays.
VaultResult<void> complete_conversation_log(const Vault& vault, std::string_view conversation_id,
                                            const std::vector<Message>& messages);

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
