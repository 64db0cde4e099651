/*
 * Mirrors conversations and issues as plain files and reads them back into a snapshot. open_vault
 * makes the folders and names the journal; an operation notes its ids there before it changes
 * anything, then replaces, appends or removes files. At a clean end the journal syncs the files
 * behind those ids and goes; otherwise read_journal gives the next start the ids to look at.
 * Reading runs from raw bytes through normalize_text to the record decoders, whose errors become a
 * VaultError. complete_conversation_log joins the two sides: it reads a log to find which messages
 * still have to be appended.
 */
#include "store/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "util/file_read.h"
#include "util/file_replace.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zor_core::store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kConversations = "conversations";
constexpr std::string_view kIssues = "issues";
constexpr std::string_view kMeta = "meta.json";
constexpr std::string_view kLog = "log.local.jsonl";
constexpr std::string_view kTraces = "traces.local.jsonl";
constexpr std::string_view kMigratedExtension = ".jsonl.migrated";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kJournal = "vault-mirror.pending";

// Atomic, since the hook may be set on one thread while another is changing files.
std::atomic<void (*)()> g_change_hook{nullptr};

// Read in both directions: note_all writes these words and read_journal looks them up. Changing a
// word makes read_journal pass over lines already on the disk under the old one.
constexpr std::pair<MirrorEntry, std::string_view> kJournalEntries[] = {
    {MirrorEntry::kConversation, "conversation"},
    {MirrorEntry::kDeletedConversation, "deleted-conversation"},
    {MirrorEntry::kIssue, "issue"},
    {MirrorEntry::kDeletedIssue, "deleted-issue"},
};

// An entry without a row in the table gives an empty word; its line would begin with the space and
// match nothing in read_journal, so a new entry needs a row above.
std::string_view entry_text(MirrorEntry entry) {
  for (const auto& [e, text] : kJournalEntries) {
    if (e == entry) return text;
  }
  return {};
}

void before_change() {
  // Loaded once, so the pointer tested is the pointer called even if the hook is cleared in
  // between.
  if (auto* hook = g_change_hook.load()) hook();
}

VaultError io_error(const std::error_code& ec, const fs::path& path) {
  return VaultError{VaultError::Kind::kIo, fmt::format("{}: {}", path.string(), ec.message()), 0};
}
// Takes errno as it stands, so call it straight after the failing call, before a close or another
// call can change it.
VaultError io_errno(const fs::path& path) {
  return io_error(std::error_code(errno, std::generic_category()), path);
}

fs::path conversation_folder(const Vault& vault, std::string_view id) {
  return vault.root / kConversations / std::string(id);
}

// A working-folder vault comes with the repository, so a FIFO or a link to a device may stand
// where a file should: those are refused without blocking, and a file past the cap is not read.
constexpr size_t kVaultFileCap = size_t{256} * 1024 * 1024;

VaultResult<std::string> read_whole(const fs::path& path) {
  auto read = files::read_small_file(path, kVaultFileCap);
  if (read) return std::move(read).value();
  const files::ReadError& error = read.error();
  // These two kinds carry an errno value, which gives the system's own message; the rest are
  // worded by the reader's display().
  if (error.kind == files::ReadError::Kind::kMissing || error.kind == files::ReadError::Kind::kIo) {
    return io_error(std::error_code(error.error, std::generic_category()), path);
  }
  return VaultError{VaultError::Kind::kIo, fmt::format("{}: {}", path.string(), error.display()),
                    0};
}

// The mirror holds every prompt and answer: folders it makes are 0700, files 0600.
VaultResult<void> create_folder(const fs::path& folder) {
  // Runs even when the folder is already there, so the hook may fire with nothing left to make.
  before_change();
  auto made = files::create_owner_only_folders(folder);
  if (!made) return io_error(made.error(), folder);
  return {};
}

// An id read from a file names a folder: it must be one plain path component.
bool is_plain_component(std::string_view id) {
  // Refused, for example, are the empty id, \"..\" and \"a/b\"; \"a.b\" passes. A NUL is refused
  // because it would end the path early once it is handed to the system as a C string.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

VaultResult<void> replace_whole(const fs::path& target, std::string_view bytes) {
  before_change();
  auto written = files::write_file_atomically(target, bytes, {.owner_only = true});
  if (!written) return io_error(written.error(), target);
  return {};
}

// Loops because write may take fewer bytes than offered: of 100 bytes with 60 taken, the next
// round offers the last 40. A failure leaves the bytes already taken in the file, so a line may
// end up without its line end; the readers of the journal and the log deal with that.
VaultResult<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return io_errno(path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Syncs a file or folder to the disk.
VaultResult<void> sync_path(const fs::path& path, bool missing_is_fine) {
  // Read-only is enough for fsync and is the only way a folder can be opened. A link as the last
  // component fails here instead of having its target synced.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && missing_is_fine) return {};
    return io_errno(path);
  }
  const int synced = ::fsync(fd);
  // Kept before close, which may set errno itself.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return io_error(std::error_code(error, std::generic_category()), path);
  return {};
}

}  // namespace

std::string VaultError::display() const {
  switch (kind) {
    case Kind::kIo:
      return fmt::format("io: {}", message);
    case Kind::kIssueFile:
      return fmt::format("issue file: {}", message);
    case Kind::kConversationLog:
      return fmt::format("conversation log: {}", message);
    case Kind::kToolTrace:
      return fmt::format("tool trace: {}", message);
    case Kind::kEncode:
      return fmt::format("encode: {}", message);
    case Kind::kDecode:
      return fmt::format("decode: {}", message);
    // The one kind that shows the version number; its message is left empty.
    case Kind::kMetaVersionUnsupported:
      return fmt::format("meta version unsupported: {}", version);
  }
  return message;
}

VaultResult<void> MirrorJournal::note(MirrorEntry entry, std::string_view id) {
  return note_all({JournalLine{entry, std::string(id)}});
}

// Gathers the lines not noted yet into one buffer, then appends and syncs them under the lock, so
// a second caller with the same id cannot return before the line is on the disk. The keys enter
// noted_ only after everything succeeded: after a failure the same ids are written again by the
// next call. That can leave a line twice in the file, which read_journal reduces to one.
VaultResult<void> MirrorJournal::note_all(const std::vector<JournalLine>& lines) {
  zor_core::MutexLock lock(mu_);
  std::string text;
  std::vector<std::pair<MirrorEntry, std::string>> keys;
  for (const JournalLine& line : lines) {
    // No row has such an id, so the operation changes nothing the mirror holds.
    if (!is_plain_component(line.id) || line.id.find('\n') != std::string::npos) continue;
    // The entry is part of the key, so changing and then deleting one conversation gives two
    // lines.
    auto key = std::pair(line.entry, line.id);
    if (noted_.contains(key)) continue;
    // kIssue with the id i7 becomes \"issue i7\" and a line end.
    text += fmt::format("{} {}\n", entry_text(line.entry), line.id);
    keys.push_back(std::move(key));
  }
  // Everything was noted before or skipped, so there is no hook call and no sync to pay for.
  if (text.empty()) return {};
  before_change();
  // Appending keeps the lines an earlier run left behind; they stay until the file is removed.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return io_errno(file_);
  auto written = write_all(fd, text, file_);
  // The lines must be on the disk before the store or the mirror changes: a power cut may
  // otherwise keep the change and lose the only record that the next start must look at it.
  if (written && ::fsync(fd) != 0) written = io_errno(file_);
  ::close(fd);
  // Syncing a new file does not promise that its name in the folder is on the disk too, so the
  // folder is synced once per journal file. If that fails the flag stays false and the next new
  // line tries again.
  if (written && !folder_synced_) {
    written = sync_path(file_.parent_path(), /*missing_is_fine=*/false);
    folder_synced_ = written.has_value();
  }
  if (written)
    noted_.insert(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  return written;
}

void MirrorJournal::note_failure() {
  zor_core::MutexLock lock(mu_);
  // Stays set until clear(); a later successful write does not take it back.
  failed_ = true;
}

// The lock is held from the copy of noted_ to the removal, so no line can be added in between and
// deleted without its files having been synced.
bool MirrorJournal::clear_after_clean_end() {
  zor_core::MutexLock lock(mu_);
  // The file stays as it is, for the next start to read.
  if (failed_) return false;
  std::vector<JournalLine> lines;
  for (const auto& [entry, id] : noted_) lines.push_back(JournalLine{entry, id});
  // Appended log lines and new or removed folders are not synced as they are written; the
  // record may go only once they are on the disk.
  if (!sync_mirror_files(file_.parent_path(), lines)) return false;
  std::error_code ec;
  // Removing a missing file is no error, so a run that noted nothing ends cleanly too.
  fs::remove(file_, ec);
  if (ec) return false;
  noted_.clear();
  folder_synced_ = false;  // a later line makes the file anew
  return true;
}

// Unlike clear_after_clean_end this syncs nothing and drops a noted failure, so it fits only once
// the mirror is known to match the store. If the removal fails, the noted ids and the flags stay
// as they were.
VaultResult<void> MirrorJournal::clear() {
  zor_core::MutexLock lock(mu_);
  std::error_code ec;
  fs::remove(file_, ec);
  if (ec) return io_error(ec, file_);
  noted_.clear();
  failed_ = false;
  folder_synced_ = false;
  return {};
}

// Collects which of the two top folders are touched and syncs each of them once at the end. For an
// issue i1 and a changed conversation c1 it syncs c1's log, c1's folder, then conversations and
// issues. The first failure ends it, and the journal then keeps its file.
VaultResult<void> sync_mirror_files(const fs::path& root, const std::vector<JournalLine>& lines) {
  bool conversations = false;
  bool issues = false;
  for (const JournalLine& line : lines) {
    if (line.entry == MirrorEntry::kIssue || line.entry == MirrorEntry::kDeletedIssue) {
      issues = true;  // an issue file is synced as it is replaced; its removal is the folder's
      continue;
    }
    conversations = true;
    // A deleted conversation has no folder left to sync; its removal is a change to the
    // conversations folder, handled below.
    if (line.entry == MirrorEntry::kDeletedConversation || !is_plain_component(line.id)) continue;
    const fs::path folder = root / kConversations / line.id;
    TRY_VOID(sync_path(folder / kLog, /*missing_is_fine=*/true));
    TRY_VOID(sync_path(folder, /*missing_is_fine=*/true));
  }
  // Must exist, as open_vault makes both top folders; a missing one is an error here.
  if (conversations) TRY_VOID(sync_path(root / kConversations, /*missing_is_fine=*/false));
  if (issues) TRY_VOID(sync_path(root / kIssues, /*missing_is_fine=*/false));
  return {};
}

VaultResult<std::vector<JournalLine>> read_journal(const Vault& vault) {
  if (!vault.journal) return std::vector<JournalLine>{};
  std::error_code ec;
  // Looks at the entry itself, so a dangling link counts as present and goes to read_whole instead
  // of passing for a missing journal.
  if (!fs::exists(fs::symlink_status(vault.journal->file(), ec))) {
    return std::vector<JournalLine>{};
  }
  TRY(std::string bytes, read_whole(vault.journal->file()));
  std::vector<JournalLine> lines;
  // Holds views into bytes, which must stay unchanged while the loop runs.
  std::set<std::string_view> seen;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a line cut short by the crash
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // Splits at the first space: \"issue i7\" gives the word \"issue\" and the id \"i7\". An id
    // may therefore hold spaces itself.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view id = line.substr(space + 1);
    const auto* known =
        std::find_if(std::begin(kJournalEntries), std::end(kJournalEntries),
                     [&](const auto& e) { return e.second == line.substr(0, space); });
    if (known == std::end(kJournalEntries) || !is_plain_component(id)) continue;
    // Compares the whole line, so a repeat is dropped at its later place while the same id under
    // another entry stays.
    if (!seen.insert(line).second) continue;
    lines.push_back(JournalLine{known->first, std::string(id)});
  }
  return lines;
}

void set_vault_change_hook(void (*hook)()) { g_change_hook.store(hook); }

namespace {

// Opens a folder of the vault itself, never what a link in its place names.
int open_own_folder(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Sets the folder's regular files to 0600 and, with depth, its folders likewise, then the
// folder itself to 0700; links and other entries are left alone.
void set_owner_only(int folder, int depth) {
  // closedir closes the descriptor the listing was opened on. The caller still owns folder, and it
  // is needed for openat and the last fchmod, so the listing gets a copy.
  const int listed = ::dup(folder);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry is opened first and then examined through its descriptor, so the mode is changed
    // on the very file that was checked. A link fails to open, and O_NONBLOCK keeps a FIFO without
    // a writer from holding up the start.
    const int fd =
        ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      // Only group and other bits make a file need work, and the mask keeps the owner's bits: 0644
      // becomes 0600, while 0755 becomes 0700.
      if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        (void)::fchmod(fd, st.st_mode & 0700);
      } else if (S_ISDIR(st.st_mode) && depth > 0) {
        // The depth falls by one per level. Conversations start at 1, so each conversation's
        // folder is entered with 0 and folders inside it are left alone.
        set_owner_only(fd, depth - 1);
      }
    }
    ::close(fd);
  }
  ::closedir(dir);
  (void)::fchmod(folder, 0700);
}

// An earlier version left the mirror readable by others. The top folder is set last, so a
// folder already 0700 was set whole (or made so) and the start reads nothing below it.
void keep_owner_only(const fs::path& root) {
  // The root may itself be a link, as O_NOFOLLOW is not given; the two folders inside it may not.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return;
  // Conversations hold one level of folders with files in them; issues hold their files directly.
  for (const auto& [name, depth] : {std::pair(kConversations, 1), std::pair(kIssues, 0)}) {
    const int fd = open_own_folder(root_fd, std::string(name).c_str());
    if (fd < 0) continue;
    struct stat st {};
    // 0755 has bits within 077 and starts the walk; 0700 has none and is passed over.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) set_owner_only(fd, depth);
    ::close(fd);
  }
  ::close(root_fd);
}

}  // namespace

// The folders come first because keep_owner_only opens them. The journal object only names its
// file, which appears with the first noted line.
VaultResult<Vault> open_vault(const fs::path& root) {
  TRY_VOID(create_folder(root / kIssues));
  TRY_VOID(create_folder(root / kConversations));
  keep_owner_only(root);
  return Vault{root, std::make_shared<MirrorJournal>(root / kJournal)};
}

fs::path issue_file_path(const Vault& vault, std::string_view issue_id) {
  return vault.root / kIssues / fmt::format("{}.md", issue_id);
}
fs::path conversation_log_path(const Vault& vault, std::string_view conversation_id) {
  return conversation_folder(vault, conversation_id) / kLog;
}
fs::path legacy_traces_path(const Vault& vault, std::string_view conversation_id) {
  return conversation_folder(vault, conversation_id) / kTraces;
}

// Replaces the meta on every call but creates the log only when nothing stands in its place, so a
// conversation without messages still has an empty log.
VaultResult<void> write_conversation_meta(const Vault& vault, const Conversation& conversation) {
  const fs::path folder = conversation_folder(vault, conversation.id);
  TRY_VOID(create_folder(folder));
  TRY_VOID(replace_whole(folder / kMeta, encode_conversation_meta(conversation)));
  std::error_code ec;
  const fs::path log = folder / kLog;
  if (!fs::exists(fs::symlink_status(log, ec))) {
    before_change();
    // No O_TRUNC: if an append creates the log after the check above, its lines survive this open.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return io_errno(log);
    ::close(fd);
  }
  return {};
}

VaultResult<void> append_log_record(const Vault& vault, const Message& message) {
  // Encoded before anything is touched, so a message that cannot be encoded leaves no folder or
  // partial line.
  auto line = encode_log_record(message);
  if (!line) {
    return VaultError{VaultError::Kind::kConversationLog, line.error().display(), 0};
  }
  TRY_VOID(create_folder(conversation_folder(vault, message.conversation_id)));
  const fs::path log = conversation_log_path(vault, message.conversation_id);
  const std::string bytes = line.value() + "\n";
  before_change();
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return io_errno(log);
  auto written = write_all(fd, bytes, log);
  ::close(fd);
  return written;
}

VaultResult<void> write_issue_markdown(const Vault& vault, const Issue& issue,
                                       const std::vector<SummaryEntry>& history,
                                       const std::vector<store::MessageLink>& links) {
  // Rendered in full first; a failure here leaves the issue's present file in place.
  auto text = store::render_issue_file(issue, history, links);
  if (!text) return VaultError{VaultError::Kind::kIssueFile, text.error().display(), 0};
  return replace_whole(issue_file_path(vault, issue.id), text.value());
}

VaultResult<void> remove_issue_file(const Vault& vault, std::string_view issue_id) {
  std::error_code ec;
  const fs::path path = issue_file_path(vault, issue_id);
  before_change();
  // A file already gone is no error, so the removal can be repeated.
  fs::remove(path, ec);
  if (ec) return io_error(ec, path);
  return {};
}

VaultResult<void> remove_conversation_folder(const Vault& vault, std::string_view conversation_id) {
  // With an empty id the path would be the conversations folder itself, and with \"..\" the
  // vault's root, and remove_all would delete everything below it. Such an id counts as nothing to
  // remove.
  if (!is_plain_component(conversation_id)) return {};
  std::error_code ec;
  const fs::path folder = conversation_folder(vault, conversation_id);
  before_change();
  fs::remove_all(folder, ec);
  if (ec) return io_error(ec, folder);
  return {};
}

// Works in three steps: cut off the torn end, collect the ids the whole lines hold, append the
// messages whose id is not among them. A missing log starts as empty bytes, so every message is
// appended. If an append fails the earlier ones stay, and a repeat goes on after them because
// their ids are then found.
VaultResult<void> complete_conversation_log(const Vault& vault, std::string_view conversation_id,
                                            const std::vector<Message>& messages) {
  const fs::path log = conversation_log_path(vault, conversation_id);
  std::string bytes;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(log, ec))) {
    TRY(bytes, read_whole(log));
  }
  // A line is written with its line end in one write, so bytes after the last one are a cut
  // write; left there, the next line would be glued to them.
  const size_t last_end = bytes.rfind('\n');
  // Counts raw file bytes, before normalize_text can change their number, since truncate needs an
  // offset in the file. A log of 6 bytes whose last line end is at index 3 is cut to 4; one
  // without a line end is cut to 0.
  const size_t whole = last_end == std::string::npos ? 0 : last_end + 1;
  if (whole < bytes.size()) {
    before_change();
    if (::truncate(log.c_str(), static_cast<off_t>(whole)) != 0) return io_errno(log);
    // The copy must lose the torn end too: if those bytes happened to decode, the id would count
    // as logged and the message would be missing from the file.
    bytes.resize(whole);
  }
  std::set<std::string> logged;
  const std::string text = normalize_text(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // A line that fails to decode or yields no message adds no id and does not stop the repair, so
    // its message is appended anew.
    auto decoded = decode_log_line(conversation_id, line, true);
    if (decoded && decoded.value()) logged.insert(decoded.value()->id);
  }
  for (const Message& message : messages) {
    if (!logged.contains(message.id)) TRY_VOID(append_log_record(vault, message));
  }
  return {};
}

// Replaces invalid bytes first, then drops the mark, then rewrites line ends, so the decoders meet
// only LF. \"a\\r\\nb\\rc\" becomes three lines: a, b and c.
std::string normalize_text(std::string_view bytes) {
  std::string text = text::lossy_utf8(bytes);
  std::string_view view = text;
  if (view.starts_with(kBom)) view.remove_prefix(kBom.size());
  std::string out;
  out.reserve(view.size());
  for (size_t i = 0; i < view.size(); ++i) {
    if (view[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, which would otherwise add an empty line.
      if (i + 1 < view.size() && view[i + 1] == '\n') ++i;
    } else {
      out.push_back(view[i]);
    }
  }
  return out;
}

VaultResult<std::vector<fs::path>> list_dir_sorted(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return io_error(ec, folder);
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(ec, folder);
    paths.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own test; the error is caught here.
  if (ec) return io_error(ec, folder);
  // A directory lists its entries in no fixed order; sorting makes a scan repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The folder supplies only the meta. The id inside that record, not the folder's name, then
// decides which log is read, which is why it is checked before it becomes part of a path.
VaultResult<std::pair<Conversation, std::vector<Message>>> read_conversation_folder(
    const Vault& vault, const fs::path& folder) {
  TRY(std::string bytes, read_whole(folder / kMeta));
  auto meta = read_conversation_meta(normalize_text(bytes));
  if (!meta) return VaultError{VaultError::Kind::kDecode, meta.error().display(), 0};
  if (meta.value().v != kRecordVersion) {
    return VaultError{VaultError::Kind::kMetaVersionUnsupported, {}, meta.value().v};
  }
  const std::string& id = meta.value().id;
  if (!is_plain_component(id)) {
    return VaultError{VaultError::Kind::kDecode,
                      fmt::format("id `{}` is not a plain folder name", id), 0};
  }
  std::vector<Message> messages;
  const fs::path log = conversation_log_path(vault, id);
  std::error_code ec;
  // A missing log is no error: the conversation comes back with no messages.
  if (fs::exists(fs::status(log, ec))) {
    TRY(std::string log_bytes, read_whole(log));
    auto read = read_jsonl<Message, JsonlError>(normalize_text(log_bytes),
                                                [&id](std::string_view line, bool terminal) {
                                                  return decode_log_line(id, line, terminal);
                                                });
    if (!read) return VaultError{VaultError::Kind::kConversationLog, read.error().display(), 0};
    messages = std::move(read).value();
  }
  return std::pair{conversation_from_meta(meta.value()), std::move(messages)};
}

VaultResult<store::IssueFile> read_issue_markdown(const fs::path& path) {
  TRY(std::string bytes, read_whole(path));
  auto parsed = store::parse_issue_file(normalize_text(bytes));
  // A parse failure is kIssueFile, while a failed read above keeps its kIo.
  if (!parsed) return VaultError{VaultError::Kind::kIssueFile, parsed.error().display(), 0};
  return std::move(parsed).value();
}

// Reads the conversations, then the issues, in path order. on_unreadable covers single folders and
// files only; failing to list either top folder ends the scan with or without it.
VaultResult<VaultSnapshot> scan_vault(const Vault& vault, const UnreadableFile& on_unreadable) {
  VaultSnapshot snapshot;
  TRY(auto folders, list_dir_sorted(vault.root / kConversations));
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // Stray files beside the conversation folders are passed over without a report.
    if (!fs::is_directory(folder, ec)) continue;
    auto read = read_conversation_folder(vault, folder);
    if (!read) {
      if (!on_unreadable) return read.error();
      on_unreadable(folder, read.error());
      continue;
    }
    snapshot.conversations.push_back(std::move(read).value());
  }
  // Sorted again because the id comes from the meta and may differ from the folder name that set
  // the reading order.
  std::sort(snapshot.conversations.begin(), snapshot.conversations.end(),
            [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
  TRY(auto files, list_dir_sorted(vault.root / kIssues));
  for (const fs::path& file : files) {
    if (file.extension() != ".md") continue;
    auto read = read_issue_markdown(file);
    if (!read) {
      if (!on_unreadable) return read.error();
      on_unreadable(file, read.error());
      continue;
    }
    snapshot.issues.push_back(std::move(read).value());
  }
  return snapshot;
}

std::vector<std::string> list_legacy_trace_conversations(const Vault& vault) {
  std::vector<std::string> ids;
  // Every open asks every conversation folder: each file is looked up from the open folder,
  // not by its whole path, which halves the time at ten thousand conversations.
  struct CloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(opendir((vault.root / kConversations).c_str()));
  // A folder that cannot be opened gives an empty list, not an error. The deleter does not run on
  // a null pointer.
  if (dir == nullptr) return ids;
  std::string traces;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    traces.assign(name).append("/").append(kTraces);
    struct stat found {};
    // Looking below an entry that is not a folder simply fails, so no separate type test is
    // needed.
    if (fstatat(dirfd(dir.get()), traces.c_str(), &found, 0) == 0) ids.emplace_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

VaultResult<std::vector<LegacyTrace>> read_legacy_traces(const Vault& vault,
                                                         std::string_view conversation_id) {
  const fs::path path = legacy_traces_path(vault, conversation_id);
  std::error_code ec;
  // Also the case after mark_traces_migrated, which moves the file away from this name.
  if (!fs::exists(fs::status(path, ec))) return std::vector<LegacyTrace>{};
  TRY(std::string bytes, read_whole(path));
  auto read = read_jsonl<LegacyTrace, TraceJsonlError>(normalize_text(bytes), decode_trace_line);
  if (!read) return VaultError{VaultError::Kind::kToolTrace, read.error().display(), 0};
  return std::move(read).value();
}

// After the rename neither the listing nor read_legacy_traces finds the file, so call it only once
// the traces have been taken over.
VaultResult<void> mark_traces_migrated(const Vault& vault, std::string_view conversation_id) {
  const fs::path from = legacy_traces_path(vault, conversation_id);
  fs::path to = from;
  // Replaces just the last extension: traces.local.jsonl becomes traces.local.jsonl.migrated.
  to.replace_extension(kMigratedExtension);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return io_error(ec, from);
  return {};
}

}  // namespace zor_core::store
