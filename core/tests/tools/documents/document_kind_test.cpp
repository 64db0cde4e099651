/*
 * Pins two functions with tables of cases: one picks a document kind from a path's file name, the
 * other joins a document's notes and sections into one text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/documents/document.h"

namespace zor_core::tools {
namespace document_kind_test {

TEST(DocumentKind, ByExtensionOfTheFileName) {
  // Case is ignored and the last extension alone counts. A name starting with "~$", as Office
  // gives its lock files, is no document, though a plain "~" is fine. A name that is just ".pdf"
  // has no extension, and a name that is not valid UTF-8 has no kind.
  const std::vector<std::pair<std::string, std::optional<DocumentKind>>> cases = {
      {"/w/報告書.PDF", DocumentKind::kPdf},
      {"/w/Slides.PpTx", DocumentKind::kPptx},
      {"/w/book.epub", DocumentKind::kEpub},
      {"/w/a.docx", DocumentKind::kDocx},
      {"/w/b.XLSX", DocumentKind::kXlsx},
      {"/w/a.b.docx", DocumentKind::kDocx},
      {"/w/~報告書.docx", DocumentKind::kDocx},
      {"/w/~$報告書.docx", std::nullopt},
      {"/w/archive.tar.gz", std::nullopt},
      {"/w/memo.docm", std::nullopt},
      {"/w/data.xls", std::nullopt},
      {"/w/.pdf", std::nullopt},
      {"/w/README", std::nullopt},
      {"/w/x.pdf.", std::nullopt},
      {"/w/\xff.pdf", std::nullopt},
      {"/w/x.pdf/", DocumentKind::kPdf},
      {"/w/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(document_kind(path), want) << path;
}

TEST(RenderDocumentText, NotesThenSectionsJoinedByLineFeeds) {
  // A section with an empty label gets no heading line. One with a label but no text keeps its
  // heading and the line feed after it, so empty pages and slides stay visible.
  const std::vector<std::pair<ExtractedDocument, std::string>> cases = {
      {{{{"", "本文"}, {"ヘッダー", "h"}}, {"a"}}, "注意: a\n本文\n--- ヘッダー ---\nh"},
      {{{{"p.1", ""}, {"p.2", "two"}}, {}}, "--- p.1 ---\n\n--- p.2 ---\ntwo"},
      {{{{"スライド 1", ""}}, {}}, "--- スライド 1 ---\n"},
      {{{}, {"x", "y"}}, "注意: x\n注意: y"},
      {{}, ""},
  };
  for (const auto& [document, want] : cases) EXPECT_EQ(render_document_text(document), want);
}

}  // namespace document_kind_test
}  // namespace zor_core::tools
