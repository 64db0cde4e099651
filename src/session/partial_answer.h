// The text of an answer while it streams, kept on disk so that a crash or a kill does not lose
// what the user already read: one file per conversation in <vault>/partial-answers, named by the
// conversation id, holding the model id, a line feed, then the text streamed so far. It is
// replaced whole (write_file_atomically) at the first piece and then at most every
// kPartialAnswerInterval by the store's clock, and removed once the turn has stored its outcome.
// A file still there at the next start is an answer an earlier process was cut off in:
// recover_partial_answers stores it as the answer, followed by the error row
// kAnswerInterrupted, and removes it. A failed write is logged at WARN once per turn and the
// turn goes on. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.h"
#include "util/mutex.h"
#include "util/time.h"

namespace tarn_agent::session {

inline constexpr std::chrono::seconds kPartialAnswerInterval{2};
inline constexpr std::string_view kPartialAnswersFolder = "partial-answers";
// The same words as a scheduled run an earlier process left unfinished.
inline constexpr std::string_view kAnswerInterrupted = "前回の終了時に中断されました";
inline constexpr std::string_view kPartialAnswerWriteFailed = "partial answer not kept on disk";
inline constexpr std::string_view kPartialAnswerRecoveryFailed =
    "interrupted answer not restored; its file stays for the next start";

std::filesystem::path partial_answers_dir(const std::filesystem::path& vault_dir);

class PartialAnswer {
 public:
  PartialAnswer(std::filesystem::path folder, std::string conv_id, std::string model,
                const zor_core::time::Clock& clock);

  // Whether the text is to be written now: at the first call, then once the interval has passed
  // since the last write. A true answer counts as the write.
  bool due();
  void write(std::string_view text);
  // The turn's outcome is stored: the file goes.
  void finish();

 private:
  const std::filesystem::path file_;
  const std::string model_;
  const zor_core::time::Clock& clock_;
  zor_core::Mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_write_ GUARDED_BY(mu_);
  bool write_failed_ GUARDED_BY(mu_) = false;
};

// Stores each answer an earlier process left in the folder (skipping an empty text), then the
// error row, and removes its file; a conversation that is gone drops its file. A store failure
// keeps the file (logged at WARN). Answers how many were restored.
size_t recover_partial_answers(zor_core::store::Store& store,
                               const std::filesystem::path& vault_dir);

}  // namespace tarn_agent::session
