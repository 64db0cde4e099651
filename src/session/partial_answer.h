// The text of an answer while it streams, kept on disk so that a crash, a kill or a store that
// refused the answer does not lose what the user already read: one file per turn in
// <vault>/partial-answers, named "<conversation id>.<answer id>" (the answer id is the message id
// the answer is stored under), holding the model id, a line feed, then the text streamed so far;
// a file is never larger than kPartialAnswerMaxBytes (a longer text keeps its beginning).
//
// A vault may come with a repository, so a file there proves nothing: begin() first records the
// pair in <data folder>/answers-in-progress (an empty file of that name, synced with its folder),
// and only a file with such a record is ever restored. begin() then makes the file with no text
// yet (so that a turn cut off before its first piece still leaves its mark) and reserves its
// whole bound on the disk, so a disk that fills later cannot cut it; a failure of either is the
// turn's to report, and the turn does not run. The text is written in place into that space, at
// the first piece and then at most every kPartialAnswerInterval by the store's clock, each write
// synced; the streamed text only grows, so a write adds bytes after the last ones and a power cut
// leaves the text of the last synced write. stored() removes the file, synced with its folder,
// right after the answer is in the store, then its record; keep() writes the whole text once more
// and leaves both for the next start when the store refused it; finish() removes any other file
// and record at the turn's end. Files and folders are their owner's only (0600, 0700).
//
// At the next start recover_partial_answers reads what is left: only when the folder is a real
// folder (not a link), only files named by two ULIDs with a record (any other entry is left and
// logged once), only regular files (opened with O_NOFOLLOW | O_NONBLOCK, so a link, a FIFO or a
// device is skipped and left, and a start never waits on one), only up to kPartialAnswerMaxBytes
// (a larger file is left and logged, never read). The text, made valid UTF-8 without NUL, is
// stored as the answer under its answer id, followed by the error row kAnswerInterrupted (only
// the row when no text was streamed); an answer id already in the store is an answer stored by a
// process cut off before removing its file, and stores nothing. A failed write is logged at WARN
// once per turn and the turn goes on. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "infra/data_paths.h"
#include "store/db.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/time.h"

namespace tarn_agent::session {

inline constexpr std::chrono::seconds kPartialAnswerInterval{2};
inline constexpr std::string_view kPartialAnswersFolder = "partial-answers";
inline constexpr std::string_view kAnswerRecordsFolder = "answers-in-progress";
// No model's output limit comes near it: 128k tokens of text are well under one MiB.
inline constexpr size_t kPartialAnswerMaxBytes = size_t{4} << 20;
// The same words as a scheduled run an earlier process left unfinished.
inline constexpr std::string_view kAnswerInterrupted = "前回の終了時に中断されました";
// What the turn that could not begin its file says; {} is the system's error text.
inline constexpr std::string_view kPartialAnswerNoRoom =
    "応答をディスクに書き留める場所を確保できないため、送信しませんでした: {}";
inline constexpr std::string_view kPartialAnswerWriteFailed = "partial answer not kept on disk";
inline constexpr std::string_view kPartialAnswerUnreserved =
    "the file system cannot reserve a partial answer's space; it is written without";
inline constexpr std::string_view kPartialAnswerRecoveryFailed =
    "interrupted answer not restored; its file stays for the next start";
inline constexpr std::string_view kPartialAnswersNotAFolder =
    "partial answers folder is not a folder of its own; left unread";
inline constexpr std::string_view kPartialAnswerNotOurs =
    "partial answer entry this program was not writing; left unread";
inline constexpr std::string_view kPartialAnswerNotAFile =
    "partial answer entry is not a regular file; left unread";
inline constexpr std::string_view kPartialAnswerTooLarge =
    "partial answer file larger than any answer written there; left unread";

std::filesystem::path partial_answers_dir(const std::filesystem::path& vault_dir);
// <data folder>/answers-in-progress: never in a vault, which a repository may bring.
std::filesystem::path answer_records_dir(const std::filesystem::path& data_dir);

class PartialAnswer {
 public:
  // answer_id: the id the turn's answer is stored under (store::new_id). The file goes into the
  // vault of `paths`, its record into its data folder.
  PartialAnswer(const infra::DataPaths& paths, std::string conv_id, std::string answer_id,
                std::string model, const zor_core::time::Clock& clock);
  ~PartialAnswer();
  PartialAnswer(const PartialAnswer&) = delete;
  PartialAnswer& operator=(const PartialAnswer&) = delete;

  const std::string& answer_id() const { return answer_id_; }
  // The file's name in the folder, and its record's in theirs.
  const std::string& file_name() const { return name_; }

  // The turn starts: the record, then the file with no text yet and its space reserved. The
  // error is the failing step's; finish() still removes what was made.
  zor_core::Result<void, std::error_code> begin();
  // Whether the text is to be written now: at the first call, then once the interval has passed
  // since the last write. A true answer counts as the write.
  bool due();
  void write(std::string_view text);
  // The answer is in the store: the file goes, then its record, each removal on disk before this
  // returns.
  void stored();
  // The store refused the answer: the whole text is written once more (best effort) and the file
  // stays for the next start.
  void keep(std::string_view text);
  // The turn's outcome is recorded: the file goes unless keep() left it.
  void finish();

 private:
  void write_bytes(std::string_view text) REQUIRES(mu_);
  void remove_file() REQUIRES(mu_);
  void warn_once(const std::error_code& error) REQUIRES(mu_);

  const std::filesystem::path folder_;
  const std::filesystem::path records_;
  const std::string answer_id_;
  const std::string name_;
  const std::string model_;
  const zor_core::time::Clock& clock_;
  zor_core::Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;          // the file, open from begin() to its end
  std::string on_disk_ GUARDED_BY(mu_);  // what the file holds as of its last synced write
  std::optional<std::chrono::steady_clock::time_point> last_write_ GUARDED_BY(mu_);
  bool write_failed_ GUARDED_BY(mu_) = false;
  bool kept_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;  // stored or kept: a late piece writes nothing
};

// Stores each answer an earlier process left in the vault's folder, as the header says, and
// removes its file and record; a conversation that is gone drops both. A record of a conversation
// of this store whose file is gone is dropped. A store failure keeps the file (logged at WARN).
// Answers how many conversations were given a row. Also makes the folder its owner's only, as an
// earlier version may not have.
size_t recover_partial_answers(zor_core::store::Store& store, const infra::DataPaths& paths);

}  // namespace tarn_agent::session
