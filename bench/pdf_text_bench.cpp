// Text of a 300-page PDF through extract_pdf_text (the pdf-text-worker program beside this one,
// run as a child process), beside poppler's pdftotext on the same file. The PDFs are made once by
// LibreOffice headless from generated HTML (one page per chapter, Japanese and ASCII text) and
// kept in the temp folder, so later runs of this program reuse them.
//
// BM_ReadFilePdf36Pages takes a 36-page file four ways in every round, one after the other:
// `pdftotext -layout`, the worker alone, read_file in process (a fresh document cache each
// time) and, when agent-tool-probe is built beside this program, a whole agent-tool-probe
// read_file process, with its scratch store and with a kept one; min / median / max of each and
// each one's per-round ratio to pdftotext.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/documents/office.h"
#include "tools/documents/pdf.h"
#include "tools/files.h"
#include "tools/path_guard.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 300;
constexpr int kSmallPages = 36;
constexpr int kParagraphsPerPage = 10;

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "pdf_text_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string book_html(int pages) {
  std::string html = "<html><head><meta charset=\"utf-8\"><title>book</title></head><body>\n";
  for (int page = 1; page <= pages; ++page) {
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

// The cached PDF of `pages` pages, made on first use.
fs::path make_book_pdf(int pages) {
  const fs::path dir = fs::temp_directory_path() / "zor-pdf-text-bench";
  const std::string name = pages == kPages ? "book" : fmt::format("book{}", pages);
  const fs::path pdf = dir / (name + ".pdf");
  if (fs::exists(pdf)) return pdf;
  fs::create_directories(dir);
  std::ofstream(dir / (name + ".html")) << book_html(pages);
  zor_core::process::Spec spec;
  spec.program = "libreoffice";
  spec.args = {"-env:UserInstallation=file://" + (dir / "profile").string(),
               "--headless",
               "--convert-to",
               "pdf:writer_pdf_Export",
               "--outdir",
               dir.string(),
               (dir / (name + ".html")).string()};
  spec.time_limit = std::chrono::minutes(10);
  auto ran = zor_core::process::run(spec);
  if (!ran) give_up(ran.error().message);
  if (!ran->succeeded() || !fs::exists(pdf))
    give_up("libreoffice: " + ran->describe(spec) + "\n" + ran->err);
  return pdf;
}

const fs::path& book_pdf() {
  static const fs::path pdf = make_book_pdf(kPages);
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

fs::path beside_self(std::string_view name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// One whole program run to its end; its output's size, or -1.
double run_program(const std::string& program, std::vector<std::string> args) {
  zor_core::process::Spec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.output_cap = 512u << 20;
  auto ran = zor_core::process::run(spec);
  if (!ran || !ran->succeeded()) return -1;
  return static_cast<double>(ran->out.size());
}

void BM_ReadFilePdf36Pages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path pdf = make_book_pdf(kSmallPages);
  const fs::path probe = beside_self("agent-tool-probe");
  const std::string arguments = nlohmann::json{{"path", pdf.string()}}.dump();
  const auto policy = zor_core::tools::path_policy_new({pdf.parent_path()});
  struct Way {
    const char* name;
    std::function<double()> run;
    std::vector<double> ms;
    std::vector<double> ratio;
  };
  std::vector<Way> ways;
  const auto add = [&ways](const char* name, std::function<double()> run) {
    ways.push_back({name, std::move(run), {}, {}});
  };
  add("pdftotext", [&] {
    return run_program("/usr/bin/pdftotext", {"-layout", "-enc", "UTF-8", pdf.string(), "-"});
  });
  add("worker", [&] {
    return run_program(beside_self(zor_core::tools::kPdfWorkerName).string(), {pdf.string()});
  });
  add("read_file", [&] {
    auto documents = zor_core::tools::office_document_reader();
    auto text = zor_core::tools::read_file_run(policy, 1u << 30, arguments, documents.get());
    return text ? static_cast<double>(text->size()) : -1.0;
  });
  // The probe makes a scratch store for every run unless --data names a kept one.
  const fs::path kept = pdf.parent_path() / "probe-data";
  if (fs::exists(probe)) {
    add("probe", [&] {
      return run_program(probe.string(),
                         {"--root", pdf.parent_path().string(), "read_file", arguments});
    });
    add("probe_kept_store", [&] {
      return run_program(probe.string(), {"--data", kept.string(), "--root",
                                          pdf.parent_path().string(), "read_file", arguments});
    });
    fs::create_directories(kept);
    if (run_program(probe.string(), {"--data", kept.string(), "--root", pdf.parent_path().string(),
                                     "read_file", arguments}) < 0) {
      state.SkipWithError("agent-tool-probe failed");
      return;
    }
  }
  for (auto _ : state) {
    for (int round = 0; round < 11; ++round) {
      for (Way& way : ways) {
        const auto start = Clock::now();
        if (way.run() < 0) {
          state.SkipWithError(fmt::format("{} failed", way.name).c_str());
          return;
        }
        way.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        way.ratio.push_back(way.ms.back() / ways.front().ms.back());
      }
    }
  }
  for (Way& way : ways) {
    std::sort(way.ms.begin(), way.ms.end());
    std::sort(way.ratio.begin(), way.ratio.end());
    state.counters[fmt::format("{}_min_ms", way.name)] = way.ms.front();
    state.counters[fmt::format("{}_med_ms", way.name)] = way.ms[way.ms.size() / 2];
    state.counters[fmt::format("{}_max_ms", way.name)] = way.ms.back();
    if (&way != &ways.front()) {
      state.counters[fmt::format("{}_over_pdftotext", way.name)] = way.ratio[way.ratio.size() / 2];
    }
  }
}
BENCHMARK(BM_ReadFilePdf36Pages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
