#include "tools/search_files.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/args/file_args.h"
#include "tools/documents/cache.h"
#include "tools/documents/document.h"
#include "tools/line_search.h"
#include "tools/regex_prefilter.h"
#include "tools/text_blocks.h"
#include "tools/walk.h"
#include "util/mutex.h"
#include "util/sync.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDefaultContext = 2;
constexpr size_t kMaxContext = 10;
constexpr uint64_t kMaxDocumentBytes = 33554432;
constexpr size_t kListedItems = 10;
// Plain files are searched on helper threads once there are this many; the helpers run at most
// this many files ahead of the one whose results are taken next.
constexpr size_t kFilesBeforeHelpers = 8;
constexpr size_t kFilesAhead = 64;
// How many files a helper takes at once.
constexpr size_t kBatchFiles = 8;
constexpr unsigned kMaxSearchThreads = 8;

constexpr const char* kBadPattern = "検索パターン `{}` を正規表現として解釈できません: {}";
constexpr const char* kNoMatch = "マッチはありませんでした";
constexpr const char* kHeader = "{}件マッチ（{}ファイル）";
constexpr const char* kBudgetNote =
    "\n…（出力上限のため {} 件で打ち切りました。context_lines を下げるか glob で絞ってください）";
constexpr const char* kManyNote =
    "\n…（マッチが多いため {} 件で打ち切りました。pattern を絞るか glob で対象を減らしてください）";
constexpr const char* kWalkNote = "\n…（走査対象が {} 件を超えたため一部のフォルダは見ていません）";
constexpr const char* kTooLargeNote =
    "\n…（大きいため中身を検索していません: {}）\n   これらを検索するには path "
    "にファイルを直接指定してください";
constexpr const char* kTimedOutNote =
    "\n…（{} 秒を超えたため中身を検索していません: {}）\n   これらを検索するには path "
    "にファイルを直接指定してください";
constexpr const char* kUnreadableNote = "\n…（中身を読み切れなかったファイル: {}）";

constexpr std::string_view kWordClass = "\\p{L}\\p{N}\\p{M}\\p{Pc}";
constexpr std::string_view kSpaceClass = "\\s\\p{Z}\\x{85}";

ToolError failed(std::string text) { return ToolError::tool_failed(std::move(text)); }

std::string list_text(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kListedItems; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kListedItems) out += fmt::format(" ほか{}件", items.size() - kListedItems);
  return out;
}

// A file to search. Its path stays a string until the file is opened: a std::filesystem::path
// splits itself into components when made, a cost the walk's order would pay on one thread.
struct Target {
  std::string path;
  std::string rel_path;
  std::optional<DocumentKind> document;
};

// Searches one plain file; the error of opening or reading it (what was found before stays).
// Before a lossy re-read, what the first reading recorded is dropped.
std::error_code search_plain_file(FileBlocks& file, const Target& target,
                                  const LineSearcher& searcher, SearchTally& tally) {
  const size_t records = tally.records.size();
  const size_t matches = tally.matches;
  const size_t spent = tally.spent;
  std::optional<LineSearch> search(std::in_place, searcher, tally, target.rel_path, "");
  const auto restart = [&] {
    tally.records.erase(tally.records.begin() + static_cast<ptrdiff_t>(records),
                        tally.records.end());
    tally.matches = matches;
    tally.spent = spent;
    search.emplace(searcher, tally, target.rel_path, "");
  };
  return file.feed_text(
      target.path, [&](std::string_view text, bool last) { return search->feed(text, last); },
      restart);
}

std::string display_name(const fs::path& path) {
  return text::lossy_utf8(path.filename().string());
}

struct SearchPlan {
  std::vector<Target> targets;
  std::vector<std::string> walk_errors;
  bool walk_truncated = false;
  std::optional<Clock::time_point> deadline;  // folder mode only
  Clock::duration document_time{};
  DocumentReader* documents = nullptr;
  std::stop_token stop;           // the turn's
  std::stop_token document_stop;  // the turn's, or the deadline's: ends a running extraction
};

// A stop token that fires with `outer` or at `deadline`, whichever comes first: a document's
// extraction is cut at the deadline, not only the next one skipped.
class DeadlineStop {
 public:
  DeadlineStop(const std::stop_token& outer, Clock::time_point deadline)
      : forward_(outer, [this] { source_.request_stop(); }),
        timer_([this, deadline](std::stop_token done) {
          zor_core::Mutex mu;
          std::condition_variable_any cv;
          zor_core::MutexLock lock(mu);
          cv.wait_until(lock, done, deadline, [] { return false; });
          if (!done.stop_requested()) source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
  std::jthread timer_;
};

void search_document(const Target& target, DocumentKind kind, const SearchPlan& plan,
                     const LineSearcher& searcher, SearchTally& tally) {
  if (plan.deadline) {
    std::error_code ec;
    const uint64_t size = fs::file_size(target.path, ec);
    if (!ec && size > kMaxDocumentBytes) {
      tally.too_large.emplace_back(target.rel_path, size);
      return;
    }
    if (Clock::now() > *plan.deadline) {
      tally.timed_out.push_back(target.rel_path);
      return;
    }
  }
  auto document = read_document(plan.documents, kind, target.path, plan.document_stop);
  if (!document) {
    if (plan.deadline && Clock::now() > *plan.deadline && !plan.stop.stop_requested()) {
      tally.timed_out.push_back(target.rel_path);
      return;
    }
    tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, document.error()));
    return;
  }
  for (const auto& note : (*document)->notes)
    tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, note));
  for (const auto& section : (*document)->sections) {
    if (tally.full()) return;
    searcher.search(section.text, tally, target.rel_path, section.label);
  }
}

std::string answer_text(const SearchTally& tally, const SearchPlan& plan) {
  std::string out;
  if (tally.records.empty()) {
    out = kNoMatch;
  } else {
    size_t files = 0;
    for (size_t i = 0; i < tally.records.size(); ++i)
      if (i == 0 || tally.records[i].source != tally.records[i - 1].source) ++files;
    out = fmt::format(fmt::runtime(kHeader), tally.matches, files);
    for (size_t i = 0; i < tally.records.size(); ++i) {
      const SearchRecord& r = tally.records[i];
      const SearchRecord* previous = i > 0 ? &tally.records[i - 1] : nullptr;
      if (!previous || previous->source != r.source || previous->label != r.label)
        out += "\n" + (r.label.empty() ? r.source : r.source + "#" + r.label);
      else if (r.line_number != previous->line_number + 1)
        out += "\n   ---";
      out += fmt::format("\n{:>5}{} {}", r.line_number, r.is_match ? ":" : "-", r.text);
    }
  }
  if (tally.matches < kSearchMaxMatches && tally.spent >= tally.budget)
    out += fmt::format(fmt::runtime(kBudgetNote), tally.matches);
  if (tally.matches >= kSearchMaxMatches)
    out += fmt::format(fmt::runtime(kManyNote), kSearchMaxMatches);
  if (plan.walk_truncated) out += fmt::format(fmt::runtime(kWalkNote), kSearchWalkLimit);
  if (!tally.too_large.empty()) {
    std::vector<std::string> items;
    for (const auto& [path, size] : tally.too_large)
      items.push_back(fmt::format("{} ({}MB)", path, size / 1048576));
    out += fmt::format(fmt::runtime(kTooLargeNote), list_text(items));
  }
  if (!tally.timed_out.empty())
    out += fmt::format(fmt::runtime(kTimedOutNote),
                       std::chrono::ceil<std::chrono::seconds>(plan.document_time).count(),
                       list_text(tally.timed_out));
  if (!tally.unreadable.empty())
    out += fmt::format(fmt::runtime(kUnreadableNote), list_text(tally.unreadable));
  return out;
}

// What one plain file gave when searched on its own, from the tally's state when it was taken.
struct FileOutcome {
  SearchTally tally;
  std::error_code error;
};

// Takes over a file's records as the one tally would have recorded them: the same lines, until
// it is full. A file searched alone from an earlier state of the tally stops no sooner than it
// would have here, so its records hold all that this tally takes.
void take_outcome(FileOutcome& outcome, const Target& target, SearchTally& tally) {
  for (SearchRecord& record : outcome.tally.records) {
    if (tally.full()) break;
    if (record.is_match) ++tally.matches;
    tally.spent += text::char_count(record.text) + 8;
    tally.records.push_back(std::move(record));
  }
  if (outcome.error)
    tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, outcome.error.message()));
}

// One search thread's own regular expressions (RE2 objects shared between threads contend on
// their caches) and file buffer.
struct SearchWorker {
  SearchWorker(const std::string& pattern, const RE2::Options& options,
               const RegexPrefilter* prefilter, size_t context, size_t block_bytes,
               const std::atomic<bool>* cancel)
      : regex(pattern, options),
        whole_text(whole_text_regex(pattern, options)),
        searcher{regex, whole_text.get(), context, prefilter},
        file(block_bytes, cancel) {}

  const RE2 regex;
  const std::unique_ptr<RE2> whole_text;
  const LineSearcher searcher;
  FileBlocks file;
};

// The plain files searched on several threads, their results taken in the walk's order by the
// caller's thread, which also searches the documents (their time limit runs on its clock).
// Helpers take files in batches and each file is claimed by whoever starts it first, so the
// threads meet on the lock about once a batch, not once a file.
class ParallelSearch {
 public:
  ParallelSearch(const SearchPlan& plan, const std::string& pattern, const RE2::Options& options,
                 const RegexPrefilter* prefilter, size_t context, size_t block_bytes)
      : plan_(plan),
        pattern_(pattern),
        options_(options),
        prefilter_(prefilter),
        context_(context),
        block_bytes_(block_bytes),
        slots_(plan.targets.size()) {
    for (size_t i = 0; i < plan.targets.size(); ++i)
      slots_[i].document = plan.targets[i].document.has_value();
  }
  ~ParallelSearch() { stop(); }

  void run(SearchTally& tally) {
    budget_ = tally.budget;
    const unsigned threads = std::min(zor_core::sync::hardware_threads(), kMaxSearchThreads);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { helper_loop(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the caller searches what they do not
      }
    }
    SearchWorker own(pattern_, options_, prefilter_, context_, block_bytes_, nullptr);
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (tally.full()) break;
      const Target& target = plan_.targets[i];
      if (slots_[i].document) {
        search_document(target, *target.document, plan_, own.searcher, tally);
      } else {
        FileOutcome outcome = take(i, own, tally);
        take_outcome(outcome, target, tally);
      }
      bool wake = false;  // room for a batch ahead, and a helper waits for it
      {
        zor_core::MutexLock lock(mu_);
        taken_ = i + 1;
        matches_ = tally.matches;
        spent_ = tally.spent;
        wake = helpers_waiting_ > 0 && !wake_sent_ && batch_fits();
        if (wake) wake_sent_ = true;
      }
      if (wake) work_cv_.notify_one();
    }
    stop();
  }

 private:
  enum class State : uint8_t { kOpen, kRunning, kDone };
  struct Slot {
    bool document = false;
    std::atomic<State> state{State::kOpen};
    FileOutcome outcome;  // written before the state turns kDone
  };

  bool claim(Slot& slot) {
    State open = State::kOpen;
    return slot.state.compare_exchange_strong(open, State::kRunning);
  }

  // The outcome of file `i`: searched here when no helper has started it, else awaited; while a
  // helper searches it, this thread searches an open file further ahead rather than sleep.
  FileOutcome take(size_t i, SearchWorker& worker, const SearchTally& tally) {
    Slot& slot = slots_[i];
    if (claim(slot)) return search_one(i, worker, tally.matches, tally.spent);
    while (slot.state.load() != State::kDone) {
      const size_t j = claim_ahead(i);
      if (j == kNoneAwaited) break;
      slots_[j].outcome = search_one(j, worker, tally.matches, tally.spent);
      slots_[j].state.store(State::kDone);
    }
    if (slot.state.load() != State::kDone) {
      zor_core::MutexLock lock(mu_);
      awaited_.store(i);
      done_cv_.wait(lock, [&] { return slot.state.load() == State::kDone; });
      awaited_.store(kNoneAwaited);
    }
    return std::move(slot.outcome);
  }

  // Claims the furthest open plain file within the window after `i` (helpers go forward from
  // the near end); kNoneAwaited when there is none.
  size_t claim_ahead(size_t i) {
    const size_t end = std::min(slots_.size(), i + kFilesAhead);
    for (size_t j = end; j > i + 1; --j) {
      Slot& slot = slots_[j - 1];
      if (!slot.document && claim(slot)) return j - 1;
    }
    return kNoneAwaited;
  }

  FileOutcome search_one(size_t i, SearchWorker& worker, size_t matches, size_t spent) const {
    FileOutcome outcome;
    outcome.tally.budget = budget_;
    outcome.tally.matches = matches;
    outcome.tally.spent = spent;
    outcome.error =
        search_plain_file(worker.file, plan_.targets[i], worker.searcher, outcome.tally);
    return outcome;
  }

  // A whole batch (or the rest of the files) fits in the window ahead.
  bool batch_fits() const REQUIRES(mu_) {
    const size_t want = std::min(kBatchFiles, slots_.size() - next_);
    return next_ + want <= taken_ + kFilesAhead;
  }

  void helper_loop() {
    std::optional<SearchWorker> worker;
    zor_core::MutexLock lock(mu_);
    while (true) {
      ++helpers_waiting_;
      work_cv_.wait(
          lock, [&]() REQUIRES(mu_) { return stopped_ || next_ >= slots_.size() || batch_fits(); });
      --helpers_waiting_;
      wake_sent_ = false;
      if (stopped_ || next_ >= slots_.size()) return;
      const size_t begin = next_;
      const size_t end = std::min(slots_.size(), begin + kBatchFiles);
      next_ = end;
      const size_t matches = matches_;
      const size_t spent = spent_;
      lock.unlock();
      for (size_t i = begin; i < end; ++i) {
        if (cancel_.load(std::memory_order_relaxed)) break;
        Slot& slot = slots_[i];
        if (slot.document || !claim(slot)) continue;
        if (!worker)
          worker.emplace(pattern_, options_, prefilter_, context_, block_bytes_, &cancel_);
        slot.outcome = search_one(i, *worker, matches, spent);
        slot.state.store(State::kDone);
        // The caller sets awaited_ before it looks at the state, so one of the two sees the
        // other's store; the lock orders this wake-up after its wait began.
        if (awaited_.load() == i) {
          zor_core::MutexLock wake(mu_);
          done_cv_.notify_one();
        }
      }
      lock.lock();
    }
  }

  void stop() {
    cancel_.store(true, std::memory_order_relaxed);
    {
      zor_core::MutexLock lock(mu_);
      stopped_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }

  static constexpr size_t kNoneAwaited = static_cast<size_t>(-1);
  const SearchPlan& plan_;
  const std::string& pattern_;
  const RE2::Options& options_;
  const RegexPrefilter* const prefilter_;
  const size_t context_;
  const size_t block_bytes_;
  size_t budget_ = 0;
  std::atomic<bool> cancel_{false};  // files being searched end early: no result is taken
  zor_core::Mutex mu_;
  std::condition_variable_any work_cv_;  // helpers: room for a batch ahead, or stop
  std::condition_variable_any done_cv_;  // the caller: the file it waits for is done
  std::vector<Slot> slots_;
  std::atomic<size_t> awaited_{kNoneAwaited};  // the file the caller waits for
  size_t next_ GUARDED_BY(mu_) = 0;            // The next file to hand out.
  size_t taken_ GUARDED_BY(mu_) = 0;           // Files whose results are taken.
  size_t matches_ GUARDED_BY(mu_) = 0;         // The tally's state after them.
  size_t spent_ GUARDED_BY(mu_) = 0;           // The tally's spent bytes after them.
  bool stopped_ GUARDED_BY(mu_) = false;
  // One helper is woken when a batch fits and one waits, not one a file.
  size_t helpers_waiting_ GUARDED_BY(mu_) = 0;
  bool wake_sent_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> helpers_;
};

// Searches the plan's targets in order into the tally: on the caller's thread alone when they
// are few, else with helper threads.
void search_targets(const SearchPlan& plan, const std::string& pattern, const RE2::Options& options,
                    const RegexPrefilter* prefilter, size_t context, size_t block_bytes,
                    SearchTally& tally) {
  if (plan.targets.size() >= kFilesBeforeHelpers) {
    ParallelSearch(plan, pattern, options, prefilter, context, block_bytes).run(tally);
    return;
  }
  SearchWorker own(pattern, options, prefilter, context, block_bytes, nullptr);
  for (const auto& target : plan.targets) {
    if (tally.full()) break;
    if (target.document) {
      search_document(target, *target.document, plan, own.searcher, tally);
      continue;
    }
    const std::error_code error = search_plain_file(own.file, target, own.searcher, tally);
    if (error)
      tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, error.message()));
  }
}

}  // namespace

std::string unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      auto wrap = [&](std::string_view body, bool negate) {
        out += in_class ? std::string(body) : fmt::format("[{}{}]", negate ? "^" : "", body);
      };
      switch (e) {
        case 'd':
          out += "\\p{Nd}";
          break;
        case 'D':
          out += "\\P{Nd}";
          break;
        case 'w':
          wrap(kWordClass, false);
          break;
        case 's':
          wrap(kSpaceClass, false);
          break;
        case 'W':
        case 'S':
          if (in_class)
            out += {'\\', e};
          else
            wrap(e == 'W' ? kWordClass : kSpaceClass, true);
          break;
        default:
          out += {'\\', e};
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

ToolResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                         std::string_view argument_text, DocumentReader* documents,
                                         std::stop_token stop) {
  return search_files_run(policy, budget, argument_text, SearchFilesLimits{}, documents,
                          std::move(stop));
}

ToolResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                         std::string_view argument_text,
                                         const SearchFilesLimits& limits, DocumentReader* documents,
                                         std::stop_token stop) {
  TRY(const auto args, args::parse_search_files_args(argument_text));
  const size_t context =
      args.context_lines ? std::min<uint64_t>(*args.context_lines, kMaxContext) : kDefaultContext;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(args.case_sensitive.value_or(false));
  const std::string pattern = unicode_classes(args.pattern);
  const RE2 regex(pattern, options);
  if (!regex.ok())
    return failed(fmt::format(fmt::runtime(kBadPattern), args.pattern, regex.error()));

  auto resolved = resolve_tool_path(policy, args.path);
  if (!resolved) return failed(std::string(refusal_text(resolved.error())));
  SearchPlan plan;
  plan.documents = documents;
  plan.stop = std::move(stop);
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) {
    plan.targets.push_back({resolved->string(), display_name(*resolved), document_kind(*resolved)});
  } else {
    std::optional<size_t> depth;
    if (args.max_depth) depth = *args.max_depth;
    // Sizes are list_dir's; a search reads the files it keeps anyway.
    auto walked = walk_files(policy, *resolved, depth, args.glob, kSearchWalkLimit,
                             WalkEnvironment::from_process(), WalkDetail::kTypes);
    if (!walked) return failed(walked.error());
    plan.targets.reserve(walked->entries.size());
    for (auto& entry : walked->entries) {
      // Only regular files are read; a link is read at its target, when the guard allows it.
      if (!entry.is_regular()) continue;
      std::string path = walked->path_of(entry);
      if (entry.is_link()) {
        auto target = resolve_tool_path(policy, path);
        if (!target) continue;
        path = target->string();
      }
      // The kind is the final name's; the walk's paths end in a file's name.
      auto kind = document_kind(fs::path(std::string_view(path).substr(path.rfind('/') + 1)));
      plan.targets.push_back({std::move(path), std::string(entry.rel_path()), kind});
    }
    plan.walk_errors = std::move(walked->errors);
    plan.walk_truncated = walked->truncated;
    plan.deadline = Clock::now() + limits.document_time;
  }
  plan.document_time = limits.document_time;
  plan.document_stop = plan.stop;
  std::optional<DeadlineStop> deadline_stop;
  if (plan.deadline && std::any_of(plan.targets.begin(), plan.targets.end(),
                                   [](const Target& t) { return t.document.has_value(); })) {
    deadline_stop.emplace(plan.stop, *plan.deadline);
    plan.document_stop = deadline_stop->token();
  }

  const auto prefilter = limits.prefilter ? RegexPrefilter::make(pattern, options) : nullptr;
  SearchTally tally;
  tally.budget = budget;
  search_targets(plan, pattern, options, prefilter.get(), context, limits.block_bytes, tally);
  for (auto& error : plan.walk_errors) tally.unreadable.push_back(std::move(error));
  return answer_text(tally, plan);
}

}  // namespace zor_core::tools
