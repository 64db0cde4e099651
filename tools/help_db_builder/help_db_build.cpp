/*
 * Turns a folder of Markdown documents into one SQLite file with two full-text indexes. The parser
 * makes one pass over a document's lines, cutting it into sections; the builder sorts the files
 * and parses them all before it creates a database. It then writes the rows in one transaction to
 * a temporary file and renames that over the target. A failure returns an error text at once, so
 * the old target stays in place until the rename.
 */
#include "help_db_build.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "search/morpheme_index.h"
#include "store/db.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace help_db_builder {
namespace {

namespace fs = std::filesystem;
using zor_core::store::Connection;

// The page size has to come before the first table, because SQLite fixes it when the database is
// created. Both indexes are external-content tables: a row in them belongs to the help_searchable
// row with the same rowid, and that rowid is implicit because the primary key is text.
constexpr std::string_view kSchema = R"sql(
PRAGMA page_size = 4096;
CREATE TABLE help_searchable (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  text_lindera TEXT NOT NULL
);
CREATE VIRTUAL TABLE help_fts_trigram USING fts5(
  text, content='help_searchable', content_rowid='rowid', tokenize='trigram'
);
CREATE VIRTUAL TABLE help_fts_lindera USING fts5(
  text, content='help_searchable', content_rowid='rowid', tokenize='unicode61'
);)sql";

// Only the start of the line counts, so a fence with a language name after the marks matches and
// an indented one does not.
bool is_fence(std::string_view line) { return line.starts_with("```") || line.starts_with("~~~"); }

// Narrows a half-open range from both ends, so blank lines between paragraphs survive. The lines
// blank, a, blank, b, blank give begin 1 and end 4; a body of blank lines alone gives an empty
// string.
std::string join_body(const std::vector<std::string_view>& lines) {
  size_t begin = 0;
  size_t end = lines.size();
  while (begin < end && zor_core::text::is_blank(lines[begin])) ++begin;
  while (end > begin && zor_core::text::is_blank(lines[end - 1])) --end;
  std::string body;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) body.push_back('\n');
    body.append(lines[i]);
  }
  return body;
}

std::string fmt_error(std::string_view name, size_t line, std::string_view what) {
  return fmt::format("{}.md:{}: {}", name, line, what);
}

// Binary mode keeps carriage returns for the parser to deal with. An empty file gives an empty
// string, not nullopt.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fail(std::string_view what, const zor_core::store::StoreError& error) {
  return std::string(what) + ": " + error.detail;
}

}  // namespace

zor_core::Result<std::vector<Section>, std::string> parse_help_document(std::string_view name,
                                                                        std::string_view markdown) {
  if (!zor_core::text::is_valid_utf8(markdown)) return std::string(name) + ": not UTF-8";
  std::vector<Section> sections;
  std::vector<std::string_view> body;
  bool in_fence = false;
  bool seen_title = false;
  // Closes the section in progress, at the next heading and once more at the end of input. Before
  // the first heading there is none, so it just empties the body.
  auto finish = [&] {
    if (!sections.empty()) sections.back().text = sections.back().title + "\n" + join_body(body);
    body.clear();
  };
  size_t line_no = 0;
  for (std::string_view line : zor_core::text::split_lines(
           markdown, {zor_core::text::CarriageReturn::kDroppedAtLineEnd, true})) {
    ++line_no;
    // The space in the prefix keeps deeper headings such as "### x" in the body.
    if (!in_fence && line.starts_with("## ")) {
      finish();
      const std::string title(zor_core::text::trim(line.substr(3)));
      if (title.empty()) return fmt_error(name, line_no, "empty heading");
      sections.push_back(
          Section{std::string(name) + "#" + std::to_string(sections.size() + 1), title, ""});
      continue;
    }
    // The fence line itself goes on to the body; only the heading test above depends on the flag.
    if (is_fence(line)) in_fence = !in_fence;
    if (sections.empty()) {
      // Accepted once and only before the first section: a second such line there is refused as
      // stray text, and a later one is body text.
      if (!seen_title && line.starts_with("# ")) {
        seen_title = true;
        continue;
      }
      if (!zor_core::text::is_blank(line)) {
        return fmt_error(name, line_no, "text before the first section");
      }
      continue;
    }
    body.push_back(line);
  }
  finish();
  // An open fence would have swallowed the headings after it into one section's body.
  if (in_fence) return std::string(name) + ": unclosed code fence";
  if (sections.empty()) return std::string(name) + ": no section";
  return sections;
}

zor_core::Result<size_t, std::string> build_help_db(const fs::path& docs_dir, const fs::path& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  // If the folder cannot be opened, ec is set and the loop runs zero times, so the check below
  // reports it.
  for (const auto& entry : fs::directory_iterator(docs_dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") files.push_back(entry.path());
  }
  if (ec) return "cannot list " + docs_dir.string() + ": " + ec.message();
  // Directory order is unspecified; sorting makes section order, and with it the rowids,
  // repeatable.
  std::sort(files.begin(), files.end());

  std::vector<Section> sections;
  for (const fs::path& file : files) {
    auto markdown = read_file(file);
    if (!markdown) return "cannot read " + file.string();
    TRY(auto doc, parse_help_document(file.stem().string(), *markdown));
    sections.insert(sections.end(), doc.begin(), doc.end());
  }

  fs::path tmp = out;
  tmp += ".tmp";
  // A file left by a failed run would already hold the tables and make the schema fail. A missing
  // file is no error here.
  fs::remove(tmp, ec);
  {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails; its message must be copied
      // before the handle is closed.
      std::string message = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
      sqlite3_close_v2(raw);
      return "cannot create " + tmp.string() + ": " + message;
    }
    Connection conn(raw);
    if (auto r = conn.execute_batch(kSchema); !r) return fail("schema", r.error());
    if (auto r = conn.execute_batch("BEGIN"); !r) return fail("begin", r.error());
    for (const Section& s : sections) {
      const std::string tokens = zor_core::search::morpheme_tokenize(s.text);
      auto row = conn.execute(
          "INSERT INTO help_searchable(id, title, text, text_lindera) VALUES (?1, ?2, ?3, ?4)",
          s.id, s.title, s.text, tokens);
      if (!row) return fail(s.id, row.error());
      // Read before the index inserts, which run on the same connection and can change this value.
      const int64_t rowid = sqlite3_last_insert_rowid(conn.raw());
      // Each index is fed directly: the morpheme index holds the token text, not the content
      // column it names, so it must never be rebuilt from the content table.
      auto tri =
          conn.execute("INSERT INTO help_fts_trigram(rowid, text) VALUES (?1, ?2)", rowid, s.text);
      auto lin =
          conn.execute("INSERT INTO help_fts_lindera(rowid, text) VALUES (?1, ?2)", rowid, tokens);
      if (!tri) return fail(s.id, tri.error());
      if (!lin) return fail(s.id, lin.error());
    }
    if (auto r = conn.execute_batch("COMMIT"); !r) return fail("commit", r.error());
  }
  fs::rename(tmp, out, ec);
  if (ec) return "cannot write " + out.string() + ": " + ec.message();
  return sections.size();
}

}  // namespace help_db_builder
