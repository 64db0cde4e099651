#include "help/help_index.h"

#include <fmt/format.h>

#include <array>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "util/panic.h"
#include "util/text.h"

namespace zor_core::help {
namespace {

constexpr std::string_view kSelectSection = "SELECT title, text FROM help_searchable WHERE id = ?1";
constexpr std::string_view kSelectTitles = "SELECT id, title FROM help_searchable ORDER BY id";
// {0} is the table name, from the closed set below only.
constexpr std::string_view kFtsTemplate =
    "SELECT s.id FROM {0} JOIN help_searchable s ON s.rowid = {0}.rowid WHERE {0} MATCH ?1 "
    "ORDER BY rank LIMIT 50";

const std::string& fts_sql(HelpFtsTable table) {
  static const std::array<std::string, 2> sql = {
      fmt::format(fmt::runtime(kFtsTemplate), "help_fts_trigram"),
      fmt::format(fmt::runtime(kFtsTemplate), "help_fts_lindera"),
  };
  return sql[table == HelpFtsTable::kTrigram ? 0 : 1];
}

HelpError help_error(const store::StoreError& error) { return HelpError{error.detail}; }

}  // namespace

// Holds the index's lock while it lives. The analysis does not follow a lock held by a member,
// so the constructor, which takes it before it reaches the connection, is not checked.
class HelpIndex::Locked {
 public:
  explicit Locked(HelpIndex& index) NO_THREAD_SAFETY_ANALYSIS
      : lock_(index.mu_),
        poison_(index.poisoned_, "help index mutex"),
        conn_(index.conn_) {}
  store::Connection* operator->() { return &conn_; }

 private:
  MutexLock lock_;
  PoisonGuard poison_;
  store::Connection& conn_;
};

HelpResult<std::shared_ptr<HelpIndex>> HelpIndex::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    HelpError error{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return error;
  }
  return std::make_shared<HelpIndex>(store::Connection(db));
}

HelpResult<std::optional<HelpSection>> HelpIndex::help_section_text(std::string_view id) {
  Locked conn(*this);
  auto section = conn->query_optional(
      kSelectSection,
      [&](store::Row& r) {
        return HelpSection{std::string(id), r.text(0), r.text(1)};
      },
      id);
  if (!section) return help_error(section.error());
  return std::move(section).value();
}

HelpResult<std::vector<std::pair<std::string, std::string>>> HelpIndex::help_section_titles() {
  Locked conn(*this);
  auto titles = conn->query_rows(kSelectTitles,
                                 [](store::Row& r) { return std::pair(r.text(0), r.text(1)); });
  if (!titles) return help_error(titles.error());
  return std::move(titles).value();
}

HelpResult<std::vector<std::string>> HelpIndex::help_fts_query(HelpFtsTable table,
                                                               std::string_view query) {
  if (text::is_blank(query)) return std::vector<std::string>();
  const std::string match = search::fts_match_expr(query);
  Locked conn(*this);
  auto ids = conn->query_rows(
      fts_sql(table), [](store::Row& r) { return r.text(0); }, match);
  if (!ids) return help_error(ids.error());
  return std::move(ids).value();
}

HelpResult<std::vector<HelpSection>> HelpIndex::help_search(std::string_view query, size_t limit,
                                                            std::stop_token stop) {
  // The cost of both indexes' queries grows fast with the query's length; a help question is
  // short.
  query = text::take_chars(query, kHelpQueryCap);
  std::array<std::vector<std::string>, 2> lists;
  if (text::char_count(query) > 2) {
    TRY(lists[0], help_fts_query(HelpFtsTable::kTrigram, query));
  }
  if (stop.stop_requested()) return HelpError{std::string(kHelpSearchStopped)};
  TRY(lists[1], help_fts_query(HelpFtsTable::kLindera, search::morpheme_tokenize(query)));
  if (stop.stop_requested()) return HelpError{std::string(kHelpSearchStopped)};
  const auto fused = search::rrf_merge(lists, search::kRrfK);

  std::vector<HelpSection> hits;
  Locked conn(*this);
  for (size_t i = 0; i < fused.size() && i < limit; ++i) {
    const std::string& id = fused[i].id;
    auto section = conn->query_one(
        kSelectSection,
        [&](store::Row& r) {
          return HelpSection{id, r.text(0), r.text(1)};
        },
        id);
    if (!section) return help_error(section.error());
    hits.push_back(std::move(section).value());
  }
  return hits;
}

}  // namespace zor_core::help
