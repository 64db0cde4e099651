#include "session/partial_answer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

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

// Conversation and message ids are ULIDs; any other name in the folder is not ours to read.
bool is_id(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

struct EntryName {
  std::string conv_id;
  std::optional<std::string> answer_id;  // none in a file of an older build
};

std::optional<EntryName> parse_entry_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (!is_id(name)) return std::nullopt;
    return EntryName{std::string(name), std::nullopt};
  }
  const std::string_view conv_id = name.substr(0, dot);
  const std::string_view answer_id = name.substr(dot + 1);
  if (!is_id(conv_id) || !is_id(answer_id)) return std::nullopt;
  return EntryName{std::string(conv_id), std::string(answer_id)};
}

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
  if (name.answer_id) {
    TRY(bool in_store, store::message_exists(store, *name.answer_id));
    if (in_store) return Restored::kNothing;
  }
  if (!zor_core::text::is_blank(text)) {
    const auto model_view = model.empty() ? std::nullopt : std::optional<std::string_view>(model);
    if (name.answer_id) {
      TRY(store::Message stored,
          store::add_message_with_id(store, *name.answer_id, name.conv_id,
                                     store::Author::kAssistant, text, model_view, false));
      (void)stored;  // only that the answer was written counts
    } else {
      TRY(store::Message stored,
          store::add_message(store, name.conv_id, store::Author::kAssistant, text, model_view));
      (void)stored;
    }
  }
  TRY_VOID(store::insert_error_event(store, name.conv_id, kAnswerInterrupted));
  return Restored::kRow;
}

}  // namespace

fs::path partial_answers_dir(const fs::path& vault_dir) {
  return vault_dir / kPartialAnswersFolder;
}

PartialAnswer::PartialAnswer(fs::path folder, std::string conv_id, std::string answer_id,
                             std::string model, const zor_core::time::Clock& clock)
    : folder_(std::move(folder)),
      answer_id_(std::move(answer_id)),
      name_(conv_id + "." + answer_id_),
      model_(std::move(model)),
      clock_(clock) {}

void PartialAnswer::begin() { write_bytes({}); }

bool PartialAnswer::due() {
  const auto now = clock_.steady_now();
  zor_core::MutexLock lock(mu_);
  if (last_write_ && now - *last_write_ < kPartialAnswerInterval) return false;
  last_write_ = now;
  return true;
}

void PartialAnswer::write(std::string_view text) {
  {
    zor_core::MutexLock lock(mu_);
    if (ended_) return;
  }
  write_bytes(text);
}

void PartialAnswer::write_bytes(std::string_view text) {
  std::string bytes = model_;
  bytes += '\n';
  bytes +=
      cut_to_bytes(text, kPartialAnswerMaxBytes - std::min(bytes.size(), kPartialAnswerMaxBytes));
  std::error_code error;
  fs::create_directories(folder_.parent_path(), error);
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
  } else if (Fd folder = open_folder(folder_); !folder.ok()) {
    error = std::error_code(errno, std::generic_category());
  } else if (auto written = zor_core::files::write_file_atomically_at(folder.get(), name_, bytes);
             !written) {
    error = written.error();
  } else {
    return;
  }
  {
    zor_core::MutexLock lock(mu_);
    if (std::exchange(write_failed_, true)) return;
  }
  log::warn(kSessionLogTarget, kPartialAnswerWriteFailed,
            {log::text("path", (folder_ / name_).string()), log::text("error", error.message())});
}

void PartialAnswer::remove_file() {
  Fd folder = open_folder(folder_);
  if (!folder.ok()) return;  // absent when nothing was written
  if (::unlinkat(folder.get(), name_.c_str(), 0) != 0) return;
  // Until the folder is synced a power cut may bring the file back beside the stored answer.
  (void)::fsync(folder.get());
}

void PartialAnswer::stored() {
  {
    zor_core::MutexLock lock(mu_);
    ended_ = true;
  }
  remove_file();
}

void PartialAnswer::keep(std::string_view text) {
  {
    zor_core::MutexLock lock(mu_);
    ended_ = true;
    kept_ = true;
  }
  write_bytes(text);
}

void PartialAnswer::finish() {
  {
    zor_core::MutexLock lock(mu_);
    ended_ = true;
    if (kept_) return;
  }
  remove_file();
}

size_t recover_partial_answers(store::Store& store, const fs::path& vault_dir) {
  const fs::path folder_path = partial_answers_dir(vault_dir);
  Fd folder = open_folder(folder_path);
  if (!folder.ok()) {
    if (errno != ENOENT) {
      log::warn(kSessionLogTarget, kPartialAnswersNotAFolder,
                {log::text("path", folder_path.string()),
                 log::text("error", std::generic_category().message(errno))});
    }
    return 0;
  }
  size_t restored = 0;
  bool removed = false;
  std::string bytes;
  for (const std::string& entry : entry_names(folder.get())) {
    const auto name = parse_entry_name(entry);
    if (!name) continue;
    const fs::path path = folder_path / entry;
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
    if (::unlinkat(folder.get(), entry.c_str(), 0) == 0) removed = true;
  }
  if (removed) (void)::fsync(folder.get());
  return restored;
}

}  // namespace tarn_agent::session
