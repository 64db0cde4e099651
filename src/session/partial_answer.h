// The text of an answer while it streams, kept on disk so that a crash, a kill or a store that
// refused the answer does not lose what the user already read: one file per turn in
// <vault>/partial-answers, named "<conversation id>.<answer id>" (the answer id is the message id
// the answer is stored under), holding the model id, a line feed, then the text streamed so far;
// a file is never larger than kPartialAnswerMaxBytes (a longer text keeps its beginning). begin()
// writes it with no text when the turn starts, so that a turn cut off before its first piece is
// kept, or whose pieces could not be written, still leaves its mark; it is replaced whole
// (write_file_atomically_at, in the folder opened without following a link) at the first piece
// and then at most every kPartialAnswerInterval by the store's clock. stored() removes it, synced
// with its folder, right after the answer is in the store; keep() writes the whole text once more
// and leaves the file for the next start when the store refused it; finish() removes any other
// file at the turn's end.
//
// At the next start recover_partial_answers reads what is left: only when the folder is a real
// folder (not a link), only regular files (opened with O_NOFOLLOW | O_NONBLOCK, so a link, a FIFO
// or a device is skipped and left, and a start never waits on one), only up to
// kPartialAnswerMaxBytes (a larger file is left and logged, never read). The text, made valid
// UTF-8 without NUL, is stored as the answer under its answer id, followed by the error row
// kAnswerInterrupted (only the row when no text was streamed); an answer id already in the store is
// an answer stored by a process cut off before removing its file, and stores nothing. A file of an
// older build named by the conversation id alone is stored under a new id. A failed write is
// logged at WARN once per turn and the turn goes on. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.h"
#include "util/mutex.h"
#include "util/time.h"

namespace tarn_agent::session {

inline constexpr std::chrono::seconds kPartialAnswerInterval{2};
inline constexpr std::string_view kPartialAnswersFolder = "partial-answers";
// No model's output limit comes near it: 128k tokens of text are well under one MiB.
inline constexpr size_t kPartialAnswerMaxBytes = size_t{4} << 20;
// The same words as a scheduled run an earlier process left unfinished.
inline constexpr std::string_view kAnswerInterrupted = "前回の終了時に中断されました";
inline constexpr std::string_view kPartialAnswerWriteFailed = "partial answer not kept on disk";
inline constexpr std::string_view kPartialAnswerRecoveryFailed =
    "interrupted answer not restored; its file stays for the next start";
inline constexpr std::string_view kPartialAnswersNotAFolder =
    "partial answers folder is not a folder of its own; left unread";
inline constexpr std::string_view kPartialAnswerNotAFile =
    "partial answer entry is not a regular file; left unread";
inline constexpr std::string_view kPartialAnswerTooLarge =
    "partial answer file larger than any answer written there; left unread";

std::filesystem::path partial_answers_dir(const std::filesystem::path& vault_dir);

class PartialAnswer {
 public:
  // answer_id: the id the turn's answer is stored under (store::new_id).
  PartialAnswer(std::filesystem::path folder, std::string conv_id, std::string answer_id,
                std::string model, const zor_core::time::Clock& clock);

  const std::string& answer_id() const { return answer_id_; }
  // The file's name in the folder.
  const std::string& file_name() const { return name_; }

  // The turn starts: the file with no text yet.
  void begin();
  // Whether the text is to be written now: at the first call, then once the interval has passed
  // since the last write. A true answer counts as the write.
  bool due();
  void write(std::string_view text);
  // The answer is in the store: the file goes, and the removal is on disk before this returns.
  void stored();
  // The store refused the answer: the whole text is written once more (best effort) and the file
  // stays for the next start.
  void keep(std::string_view text);
  // The turn's outcome is recorded: the file goes unless keep() left it.
  void finish();

 private:
  void write_bytes(std::string_view text);
  void remove_file();

  const std::filesystem::path folder_;
  const std::string answer_id_;
  const std::string name_;
  const std::string model_;
  const zor_core::time::Clock& clock_;
  zor_core::Mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_write_ GUARDED_BY(mu_);
  bool write_failed_ GUARDED_BY(mu_) = false;
  bool kept_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;  // stored or kept: a late piece writes nothing
};

// Stores each answer an earlier process left in the folder, as the header says, and removes its
// file; a conversation that is gone drops its file. A store failure keeps the file (logged at
// WARN). Answers how many conversations were given a row.
size_t recover_partial_answers(zor_core::store::Store& store,
                               const std::filesystem::path& vault_dir);

}  // namespace tarn_agent::session
