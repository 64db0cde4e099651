#include "session/partial_answer.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "session/turn_context.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/tool_events.h"
#include "util/file_replace.h"
#include "util/log.h"
#include "util/mutex.h"

namespace tarn_agent::session {

namespace fs = std::filesystem;
namespace log = zor_core::log;
namespace store = zor_core::store;

namespace {

// Conversation ids are ULIDs; any other name in the folder is not ours to read.
bool is_conversation_id(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The answer, then the mark that it was cut off; false when the conversation is gone.
store::StoreResult<bool> restore_answer(store::Store& store, const std::string& conv_id,
                                        const std::string& model, const std::string& text) {
  auto conversation = store::conversation_by_id(store, conv_id);
  if (!conversation) {
    if (conversation.error().kind == store::StoreError::Kind::kNotFound) return false;
    return conversation.error();
  }
  TRY(store::Message stored,
      store::add_message(store, conv_id, store::Author::kAssistant, text,
                         model.empty() ? std::nullopt : std::optional<std::string_view>(model)));
  (void)stored;  // only that the answer was written counts
  TRY_VOID(store::insert_error_event(store, conv_id, kAnswerInterrupted));
  return true;
}

}  // namespace

fs::path partial_answers_dir(const fs::path& vault_dir) {
  return vault_dir / kPartialAnswersFolder;
}

PartialAnswer::PartialAnswer(fs::path folder, std::string conv_id, std::string model,
                             const zor_core::time::Clock& clock)
    : file_(std::move(folder) / conv_id), model_(std::move(model)), clock_(clock) {}

bool PartialAnswer::due() {
  const auto now = clock_.steady_now();
  zor_core::MutexLock lock(mu_);
  if (last_write_ && now - *last_write_ < kPartialAnswerInterval) return false;
  last_write_ = now;
  return true;
}

void PartialAnswer::write(std::string_view text) {
  std::error_code ignored;  // the write below reports what matters
  fs::create_directories(file_.parent_path(), ignored);
  std::string bytes = model_;
  bytes += '\n';
  bytes += text;
  auto written = zor_core::files::write_file_atomically(file_, bytes);
  if (written) return;
  {
    zor_core::MutexLock lock(mu_);
    if (std::exchange(write_failed_, true)) return;
  }
  log::warn(kSessionLogTarget, kPartialAnswerWriteFailed,
            {log::text("path", file_.string()), log::text("error", written.error().message())});
}

void PartialAnswer::finish() {
  std::error_code ignored;  // absent when nothing was streamed
  fs::remove(file_, ignored);
}

size_t recover_partial_answers(store::Store& store, const fs::path& vault_dir) {
  const fs::path folder = partial_answers_dir(vault_dir);
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  size_t restored = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string conv_id = entry.path().filename().string();
    if (!is_conversation_id(conv_id) || !entry.is_regular_file(error)) continue;
    auto bytes = read_whole(entry.path());
    if (!bytes) continue;
    const size_t line_end = bytes->find('\n');
    const std::string model = bytes->substr(0, line_end);
    const std::string text = line_end == std::string::npos ? "" : bytes->substr(line_end + 1);
    if (!text.empty()) {
      auto kept = restore_answer(store, conv_id, model, text);
      if (!kept) {
        log::warn(kSessionLogTarget, kPartialAnswerRecoveryFailed,
                  {log::text("conv_id", conv_id), log::text("error", kept.error().display())});
        continue;
      }
      if (kept.value()) ++restored;
    }
    fs::remove(entry.path(), error);
  }
  return restored;
}

}  // namespace tarn_agent::session
