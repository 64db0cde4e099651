#include "session/partial_answer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "infra/file_locations.h"
#include "session/turn_context.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/tool_events.h"
#include "util/file_replace.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace tarn_agent::session {

namespace fs = std::filesystem;
namespace log = zor_core::log;
namespace store = zor_core::store;

namespace {

// The program's conversation and message ids are ULIDs; a name of any other form in the folder is
// not one it wrote.
struct EntryName {
  std::string conv_id;
  std::string answer_id;
};

std::optional<EntryName> parse_entry_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view conv_id = name.substr(0, dot);
  const std::string_view answer_id = name.substr(dot + 1);
  if (!infra::is_ulid(conv_id) || !infra::is_ulid(answer_id)) return std::nullopt;
  return EntryName{std::string(conv_id), std::string(answer_id)};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// The longest start of `text` within `limit` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// What is stored comes from a file anyone who can write the vault may have put there.
std::string clean_text(std::string_view bytes) {
  std::string text = zor_core::text::lossy_utf8(bytes);
  std::erase(text, '\0');
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The folder itself, never what a link in its place names.
Fd open_folder(const fs::path& folder) {
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  const int listed = ::dup(folder);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // answer ids are ULIDs: a conversation's oldest first
  return names;
}

enum class ReadOutcome { kRead, kNotAFile, kTooLarge, kFailed };

// The bytes of a regular file in the folder, read only up to the bound.
ReadOutcome read_entry(int folder, const std::string& name, std::string& bytes) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::kNotAFile;
  if (static_cast<uintmax_t>(st.st_size) > kPartialAnswerMaxBytes) return ReadOutcome::kTooLarge;
  // The name may have been swapped since the look above: the open neither follows a link nor
  // waits on a FIFO, and what it opened is looked at again.
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return errno == ELOOP ? ReadOutcome::kNotAFile : ReadOutcome::kFailed;
  if (::fstat(fd.get(), &st) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::kNotAFile;
  bytes.clear();
  char buffer[65536];
  while (bytes.size() <= kPartialAnswerMaxBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::kFailed;
    if (n == 0) return ReadOutcome::kRead;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return ReadOutcome::kTooLarge;  // it grew past the bound while being read
}

enum class Restored { kRow, kNothing };

// The answer under its id, then the mark that it was cut off. Nothing when the conversation is
// gone or the answer is already in the store.
store::StoreResult<Restored> restore_answer(store::Store& store, const EntryName& name,
                                            const std::string& model, const std::string& text) {
  auto conversation = store::conversation_by_id(store, name.conv_id);
  if (!conversation) {
    if (conversation.error().kind == store::StoreError::Kind::kNotFound) return Restored::kNothing;
    return conversation.error();
  }
  TRY(bool in_store, store::message_exists(store, name.answer_id));
  if (in_store) return Restored::kNothing;
  if (!zor_core::text::is_blank(text)) {
    const auto model_view = model.empty() ? std::nullopt : std::optional<std::string_view>(model);
    TRY(store::Message stored,
        store::add_message_with_id(store, name.answer_id, name.conv_id, store::Author::kAssistant,
                                   text, model_view, false));
    (void)stored;  // only that the answer was written counts
  }
  TRY_VOID(store::insert_error_event(store, name.conv_id, kAnswerInterrupted));
  return Restored::kRow;
}

// Makes the folder (its parents too) its owner's only and opens it, never through a link.
zor_core::Result<Fd, std::error_code> make_folder(const fs::path& folder) {
  if (auto made = zor_core::files::create_owner_only_folders(folder, /*sync_made=*/true); !made) {
    return made.error();
  }
  Fd fd = open_folder(folder);
  if (!fd.ok()) return last_error();
  return fd;
}

// The removal of a name is on the disk only once its folder is synced.
void remove_synced(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) (void)::fsync(folder);
}

int write_all_at(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return 0;
}

std::atomic<bool> g_unreserved_logged{false};

}  // namespace

fs::path partial_answers_dir(const fs::path& vault_dir) {
  return vault_dir / kPartialAnswersFolder;
}

fs::path answer_records_dir(const fs::path& data_dir) { return data_dir / kAnswerRecordsFolder; }

PartialAnswer::PartialAnswer(const infra::DataPaths& paths, std::string conv_id,
                             std::string answer_id, std::string model,
                             const zor_core::time::Clock& clock)
    : folder_(partial_answers_dir(paths.vault_dir())),
      records_(answer_records_dir(paths.data_dir())),
      answer_id_(std::move(answer_id)),
      name_(conv_id + "." + answer_id_),
      model_(std::move(model)),
      clock_(clock) {}

PartialAnswer::~PartialAnswer() {
  zor_core::MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
}

zor_core::Result<void, std::error_code> PartialAnswer::begin() {
  zor_core::MutexLock lock(mu_);
  std::error_code error;
  // The record first: a file without one is never read back.
  if (auto records = make_folder(records_); !records) {
    error = records.error();
  } else if (Fd record(::openat(records->get(), name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
             !record.ok()) {
    error = last_error();
  } else if (::fsync(records->get()) != 0) {
    error = last_error();
  } else if (auto folder = make_folder(folder_); !folder) {
    error = folder.error();
  } else if (fd_ = ::openat(folder->get(), name_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
             fd_ < 0) {
    error = last_error();
  } else {
    // Blocks beyond the end, the size left at the text's end: what a later write adds needs no
    // free space.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(kPartialAnswerMaxBytes)) != 0) {
      if (errno != EOPNOTSUPP) return last_error();
      if (!g_unreserved_logged.exchange(true)) {
        log::warn(kSessionLogTarget, kPartialAnswerUnreserved,
                  {log::text("path", folder_.string())});
      }
    }
    std::string header = model_;
    header += '\n';
    header = std::string(cut_to_bytes(header, kPartialAnswerMaxBytes));
    if (const int failed = write_all_at(fd_, header, 0); failed != 0) {
      error = std::error_code(failed, std::generic_category());
    } else if (::fdatasync(fd_) != 0 || ::fsync(folder->get()) != 0) {
      error = last_error();
    } else {
      on_disk_ = std::move(header);
      return {};
    }
  }
  warn_once(error);
  return error;
}

bool PartialAnswer::due() {
  const auto now = clock_.steady_now();
  zor_core::MutexLock lock(mu_);
  if (last_write_ && now - *last_write_ < kPartialAnswerInterval) return false;
  last_write_ = now;
  return true;
}

void PartialAnswer::write(std::string_view text) {
  zor_core::MutexLock lock(mu_);
  if (ended_) return;
  write_bytes(text);
}

void PartialAnswer::write_bytes(std::string_view text) {
  if (fd_ < 0) return;  // begin() failed and said so
  std::string bytes = model_;
  bytes += '\n';
  bytes +=
      cut_to_bytes(text, kPartialAnswerMaxBytes - std::min(bytes.size(), kPartialAnswerMaxBytes));
  if (bytes == on_disk_) return;
  std::error_code error;
  if (bytes.starts_with(on_disk_)) {
    // Into the space begin() reserved; the synced size ends the text a power cut leaves.
    const std::string_view added = std::string_view(bytes).substr(on_disk_.size());
    if (const int failed = write_all_at(fd_, added, static_cast<off_t>(on_disk_.size()));
        failed != 0) {
      error = std::error_code(failed, std::generic_category());
    } else if (::fdatasync(fd_) != 0) {
      error = last_error();
    } else {
      on_disk_ = std::move(bytes);
      return;
    }
  } else if (Fd folder = open_folder(folder_); !folder.ok()) {
    // Only keep() brings a text other than the streamed one: the file is replaced whole.
    error = last_error();
  } else if (auto replaced = zor_core::files::write_file_atomically_at(folder.get(), name_, bytes,
                                                                       {.owner_only = true});
             !replaced) {
    error = replaced.error();
    // No room for a second copy: the one in place, rewritten within its own space.
    if (write_all_at(fd_, bytes, 0) == 0 &&
        ::ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0 && ::fdatasync(fd_) == 0) {
      on_disk_ = std::move(bytes);
      return;
    }
  } else {
    on_disk_ = std::move(bytes);
    return;
  }
  warn_once(error);
}

void PartialAnswer::warn_once(const std::error_code& error) {
  if (std::exchange(write_failed_, true)) return;
  log::warn(kSessionLogTarget, kPartialAnswerWriteFailed,
            {log::text("path", (folder_ / name_).string()), log::text("error", error.message())});
}

void PartialAnswer::remove_file() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Until the file's removal is on the disk its record must stay: a power cut may bring the file
  // back, which only a record lets the next start read.
  if (Fd folder = open_folder(folder_); folder.ok()) remove_synced(folder.get(), name_);
  if (Fd records = open_folder(records_); records.ok()) remove_synced(records.get(), name_);
}

void PartialAnswer::stored() {
  zor_core::MutexLock lock(mu_);
  ended_ = true;
  remove_file();
}

void PartialAnswer::keep(std::string_view text) {
  zor_core::MutexLock lock(mu_);
  ended_ = true;
  kept_ = true;
  write_bytes(text);
}

void PartialAnswer::finish() {
  zor_core::MutexLock lock(mu_);
  ended_ = true;
  if (kept_) {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return;
  }
  remove_file();
}

namespace {

// The names in the records folder; none when it cannot be opened.
std::set<std::string> record_names(const Fd& records) {
  std::set<std::string> names;
  if (!records.ok()) return names;
  for (std::string& name : entry_names(records.get())) names.insert(std::move(name));
  return names;
}

}  // namespace

size_t recover_partial_answers(store::Store& store, const infra::DataPaths& paths) {
  const fs::path folder_path = partial_answers_dir(paths.vault_dir());
  Fd records = open_folder(answer_records_dir(paths.data_dir()));
  std::set<std::string> recorded = record_names(records);
  Fd folder = open_folder(folder_path);
  if (!folder.ok()) {
    if (errno != ENOENT) {
      log::warn(kSessionLogTarget, kPartialAnswersNotAFolder,
                {log::text("path", folder_path.string()),
                 log::text("error", std::generic_category().message(errno))});
      return 0;
    }
  } else {
    // An earlier version made it readable by others.
    (void)::fchmod(folder.get(), 0700);
  }
  size_t restored = 0;
  bool removed = false;
  std::string bytes;
  std::set<std::string> present;   // every name in the folder
  std::set<std::string> consumed;  // restored, or found stored or of a conversation that is gone
  for (const std::string& entry :
       folder.ok() ? entry_names(folder.get()) : std::vector<std::string>{}) {
    present.insert(entry);
    const fs::path path = folder_path / entry;
    const auto name = parse_entry_name(entry);
    if (!name || !recorded.contains(entry)) {
      log::warn(kSessionLogTarget, kPartialAnswerNotOurs, {log::text("path", path.string())});
      continue;
    }
    switch (read_entry(folder.get(), entry, bytes)) {
      case ReadOutcome::kRead:
        break;
      case ReadOutcome::kNotAFile:
        log::warn(kSessionLogTarget, kPartialAnswerNotAFile, {log::text("path", path.string())});
        continue;
      case ReadOutcome::kTooLarge:
        log::warn(
            kSessionLogTarget, kPartialAnswerTooLarge,
            {log::text("path", path.string()), log::display("limit", kPartialAnswerMaxBytes)});
        continue;
      case ReadOutcome::kFailed:
        continue;
    }
    const size_t line_end = bytes.find('\n');
    const std::string model = clean_text(std::string_view(bytes).substr(0, line_end));
    const std::string text = line_end == std::string::npos
                                 ? std::string()
                                 : clean_text(std::string_view(bytes).substr(line_end + 1));
    auto kept = restore_answer(store, *name, model, text);
    if (!kept) {
      log::warn(kSessionLogTarget, kPartialAnswerRecoveryFailed,
                {log::text("conv_id", name->conv_id), log::text("error", kept.error().display())});
      continue;
    }
    if (kept.value() == Restored::kRow) ++restored;
    // The name still is the regular file read above or, swapped since, a link: unlinkat removes
    // the entry, never what it names.
    if (::unlinkat(folder.get(), entry.c_str(), 0) == 0) {
      removed = true;
      consumed.insert(entry);
    }
  }
  if (removed) (void)::fsync(folder.get());
  if (!records.ok()) return restored;
  // A record goes with its file; one without a file is of a turn that got no further than the
  // record or had removed its file, unless the conversation is not this store's (another vault's).
  bool dropped = false;
  for (const std::string& record : recorded) {
    bool drop = consumed.contains(record);
    if (!drop && !present.contains(record)) {
      const auto name = parse_entry_name(record);
      drop = name && store::conversation_by_id(store, name->conv_id).has_value();
    }
    if (drop && ::unlinkat(records.get(), record.c_str(), 0) == 0) dropped = true;
  }
  if (dropped) (void)::fsync(records.get());
  return restored;
}

}  // namespace tarn_agent::session
