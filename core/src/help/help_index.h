// The read-only handle on the help database (help.db): one connection behind a mutex, shared by
// reference counting between the application state and every agent with the help tool.
//
// help.db holds one row per help section in help_searchable (id "<document>#<n>", title, text =
// title + "\n" + body, text_lindera = its morpheme token text) and the same two FTS5 indexes as
// the store's search: help_fts_trigram over text and help_fts_lindera over text_lindera. The file
// is opened read-only (no create, no URI names) and never changed; no pragma is run.
//
// Every operation locks the connection for its statements; help_search takes it up to three
// times and tokenizes outside it. Errors are the database library's own (HelpError). A poisoned
// mutex ends the process ("help index mutex poisoned").
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/db.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zor_core::help {

struct HelpError {
  std::string message;  // the database library's text
  const std::string& display() const { return message; }
};
template <typename T>
using HelpResult = Result<T, HelpError>;

inline constexpr size_t kHelpQueryCap = 1000;
inline constexpr std::string_view kHelpSearchStopped = "help search stopped";

struct HelpSection {
  std::string id;
  std::string title;
  std::string text;
  bool operator==(const HelpSection&) const = default;
};

enum class HelpFtsTable { kTrigram, kLindera };  // help_fts_trigram, help_fts_lindera

class HelpIndex {
 public:
  // Opens path read-only. A failure means the application runs without a help index.
  static HelpResult<std::shared_ptr<HelpIndex>> open(const std::filesystem::path& path);

  explicit HelpIndex(store::Connection conn) : conn_(std::move(conn)) {}
  HelpIndex(const HelpIndex&) = delete;
  HelpIndex& operator=(const HelpIndex&) = delete;

  // The section with this id, or nullopt.
  HelpResult<std::optional<HelpSection>> help_section_text(std::string_view id);
  // Every (id, title) in the text order of the ids ("x#10" before "x#2").
  HelpResult<std::vector<std::pair<std::string, std::string>>> help_section_titles();
  // Up to 50 section ids of one index, best first; a blank query gives nothing without locking.
  HelpResult<std::vector<std::string>> help_fts_query(HelpFtsTable table, std::string_view query);
  // The trigram list (queries of three characters or more) and the morpheme list fused by
  // rank; the first `limit` sections, best first. Only the first kHelpQueryCap characters of
  // the query are searched. A stop requested between the steps ends the search with
  // kHelpSearchStopped.
  HelpResult<std::vector<HelpSection>> help_search(std::string_view query, size_t limit,
                                                   std::stop_token stop = {});

 private:
  class Locked;
  Mutex mu_;
  std::atomic<bool> poisoned_{false};
  store::Connection conn_ GUARDED_BY(mu_);
};

}  // namespace zor_core::help
