// Text of a 300-page PDF through extract_pdf_text (the pdf-text-worker program beside this one,
// run as a child process), beside poppler's pdftotext on the same file. The PDF is made once by
// LibreOffice headless from generated HTML (one page per chapter, Japanese and ASCII text) and
// kept in the temp folder, so later runs of this program reuse it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/documents/pdf.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 300;
constexpr int kParagraphsPerPage = 10;

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "pdf_text_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string book_html() {
  std::string html = "<html><head><meta charset=\"utf-8\"><title>book</title></head><body>\n";
  for (int page = 1; page <= kPages; ++page) {
    html += fmt::format(
        "<h2 style=\"page-break-before:always\">第{}章 検索と索引 (chapter {})</h2>\n", page, page);
    for (int p = 0; p < kParagraphsPerPage; ++p) {
      html += fmt::format(
          "<p>段落{0}: 文書の全文検索では、形態素解析と trigram index を組み合わせて再現率を"
          "上げる。Query {1}-{0} returned {2} rows in {3} ms; "
          "東京の会議資料と報告書を確認した。</p>\n",
          p, page, page * 7 + p, 10 + p);
    }
  }
  return html + "</body></html>\n";
}

// The cached PDF, made on first use.
const fs::path& book_pdf() {
  static const fs::path pdf = [] {
    const fs::path dir = fs::temp_directory_path() / "zor-pdf-text-bench";
    const fs::path pdf = dir / "book.pdf";
    if (fs::exists(pdf)) return pdf;
    fs::create_directories(dir);
    std::ofstream(dir / "book.html") << book_html();
    zor_core::process::Spec spec;
    spec.program = "libreoffice";
    spec.args = {"-env:UserInstallation=file://" + (dir / "profile").string(),
                 "--headless",
                 "--convert-to",
                 "pdf:writer_pdf_Export",
                 "--outdir",
                 dir.string(),
                 (dir / "book.html").string()};
    spec.time_limit = std::chrono::minutes(10);
    auto ran = zor_core::process::run(spec);
    if (!ran) give_up(ran.error().message);
    if (!ran->succeeded() || !fs::exists(pdf))
      give_up("libreoffice: " + ran->describe(spec) + "\n" + ran->err);
    return pdf;
  }();
  return pdf;
}

void BM_ExtractPdfText(benchmark::State& state) {
  const fs::path& pdf = book_pdf();
  size_t pages = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto document = zor_core::tools::extract_pdf_text(pdf);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      return;
    }
    pages = document->sections.size();
    bytes = 0;
    for (const auto& section : document->sections) bytes += section.text.size();
  }
  if (pages != kPages)
    state.SkipWithError(fmt::format("{} pages with text, not {}", pages, kPages).c_str());
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExtractPdfText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void pdftotext(benchmark::State& state, bool layout) {
  zor_core::process::Spec spec;
  spec.program = "/usr/bin/pdftotext";
  if (layout) spec.args.push_back("-layout");
  spec.args.insert(spec.args.end(), {"-enc", "UTF-8", book_pdf().string(), "-"});
  spec.output_cap = 512u << 20;
  size_t bytes = 0;
  for (auto _ : state) {
    auto ran = zor_core::process::run(spec);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError(ran ? ran->describe(spec).c_str() : ran.error().message.c_str());
      return;
    }
    bytes = ran->out.size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
// The worker asks poppler for the physical layout, as -layout does.
void BM_PdftotextLayout(benchmark::State& state) { pdftotext(state, true); }
void BM_PdftotextReadingOrder(benchmark::State& state) { pdftotext(state, false); }
BENCHMARK(BM_PdftotextLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PdftotextReadingOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
