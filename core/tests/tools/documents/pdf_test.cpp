#include "tools/documents/pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/office_tools.h"
#include "support/temp_dir.h"
#include "tools/documents/office.h"

namespace zor_core::tools {
namespace {

using ::testing::StartsWith;

// One page with nothing drawn on it: a PDF without a text layer.
constexpr const char* kBlankPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

class PdfText : public ::testing::Test {
 protected:
  zor_test::TempDir dir_;
};

TEST_F(PdfText, BlankPageKeepsItsNumber) {
  const auto html = dir_.write(
      "three.html",
      "<html><body><p>\u3000 first page \u3000</p><p style=\"page-break-before:always\">&nbsp;</p>"
      "<p style=\"page-break-before:always\">third page</p></body></html>");
  const auto run =
      zor_test::libreoffice_convert(html, "pdf:writer_pdf_Export", dir_.path() / "out");
  ASSERT_TRUE(run.ok) << run.output;
  auto document = extract_office_text(DocumentKind::kPdf, run.output);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 2u) << render_document_text(*document);
  EXPECT_EQ(document->sections[0].label, "p.1");
  EXPECT_EQ(document->sections[0].text, "first page");
  EXPECT_EQ(document->sections[1].label, "p.3");
  EXPECT_EQ(document->sections[1].text, "third page");
}

TEST_F(PdfText, FailureTexts) {
  auto blank = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kPdfNoTextLayer);
  auto corrupt = extract_pdf_text(dir_.write("bad.pdf", "this is not a pdf"));
  ASSERT_FALSE(corrupt);
  EXPECT_THAT(corrupt.error(), StartsWith("PDF を読めません: "));
  auto missing = extract_pdf_text(dir_.path() / "none.pdf");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("PDF を読めません: "));
}

TEST_F(PdfText, KilledWorkerIsContainedAndTheNextCallWorks) {
  const auto script = dir_.write("dying-worker", "#!/bin/sh\nkill -9 $$\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto killed = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf), {.program = script});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), kPdfFaulted);
  auto next = extract_pdf_text(dir_.path() / "blank.pdf");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kPdfNoTextLayer);
}

// A hanging worker is killed at the limit, with the reason in the read-failure text.
TEST_F(PdfText, HangingWorkerIsStoppedAtTheTimeLimit) {
  const auto script = dir_.write("hanging-worker", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto hung = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf),
                               {.program = script, .time_limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "PDF を読めません: timed out after 300 ms");
}

TEST(PdfWorkerOutput, PagesByByteCount) {
  EXPECT_THAT(*parse_pdf_worker_output("1\na0\n3\nb\nc"), ::testing::ElementsAre("a", "", "b\nc"));
  EXPECT_FALSE(parse_pdf_worker_output("5\nab"));
  EXPECT_FALSE(parse_pdf_worker_output("x\n"));
}

}  // namespace
}  // namespace zor_core::tools
