/*
 * Gets page texts by running a separate worker program and reading its output. extract_pdf_text
 * builds the command line, runs the worker under a time limit and an output cap, and turns the way
 * it ended into either an error text or page data. parse_pdf_worker_output then splits that data
 * into pages, and each page with text becomes a section.
 */
#include "tools/documents/pdf.h"

#include <fmt/format.h>

#include <charconv>

#include "util/process.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr int kWorkerUnreadable = 2;
// The worker's whole output is held in memory; past this it counts as cut.
constexpr size_t kWorkerOutputCap = 512u << 20;

// If the link to the running program can't be read, the parent is empty and the bare worker name
// is left.
std::filesystem::path worker_program(const PdfWorkerOptions& worker) {
  if (!worker.program.empty()) return worker.program;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : self.parent_path()) / kPdfWorkerName;
}

std::string unreadable(std::string_view reason) {
  return fmt::format(fmt::runtime(kPdfUnreadable), reason);
}

}  // namespace

std::optional<std::vector<std::string>> parse_pdf_worker_output(std::string_view out) {
  std::vector<std::string> pages;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t newline = out.find('\n', pos);
    if (newline == std::string_view::npos) return std::nullopt;
    size_t size = 0;
    auto [ptr, ec] = std::from_chars(out.data() + pos, out.data() + newline, size);
    // The count must fill its whole line and fit in what remains, so "3\nabc0\n" gives the pages
    // "abc" and "", while "5\nabc" gives nullopt. Counting bytes lets a page hold line feeds of
    // its own.
    if (ec != std::errc() || ptr != out.data() + newline || size > out.size() - newline - 1) {
      return std::nullopt;
    }
    pages.emplace_back(out.substr(newline + 1, size));
    pos = newline + 1 + size;
  }
  return pages;
}

Result<ExtractedDocument, std::string> extract_pdf_text(const std::filesystem::path& path,
                                                        const PdfWorkerOptions& worker,
                                                        std::stop_token stop) {
  process::Spec spec;
  spec.program = worker_program(worker).string();
  if (worker.memory_limit > 0)
    spec.args.push_back(fmt::format("--memory-limit={}", worker.memory_limit));
  spec.args.push_back(path.string());
  spec.output_cap = kWorkerOutputCap;
  spec.time_limit = worker.time_limit.count() > 0 ? worker.time_limit : kPdfTimeLimit;
  auto ran = process::run(spec, std::move(stop));
  if (!ran) return unreadable(ran.error().message);
  const process::Outcome& outcome = *ran;
  // How the worker ended is settled first, because the exit code is looked at only for a worker
  // that exited by itself.
  if (outcome.ending == process::Ending::kSignalled) return std::string(kPdfFaulted);
  if (outcome.ending != process::Ending::kExited) return unreadable(outcome.describe(spec));
  if (outcome.exit_code == kWorkerUnreadable) return unreadable(text::trim(outcome.err));
  if (outcome.exit_code != 0) return std::string(kPdfFaulted);
  // Truncation is checked apart from parsing: a cut that fell exactly between two pages would
  // parse well and lose the rest unnoticed.
  auto pages = outcome.out_truncated ? std::nullopt : parse_pdf_worker_output(outcome.out);
  if (!pages) return unreadable("テキストが大きすぎるか途中で切れています");
  ExtractedDocument document;
  // Blank pages are skipped but still counted, so text on pages 1 and 3 gives "p.1" and "p.3".
  for (size_t i = 0; i < pages->size(); ++i) {
    const std::string_view text = text::trim((*pages)[i]);
    if (!text.empty()) document.sections.push_back({fmt::format("p.{}", i + 1), std::string(text)});
  }
  if (document.sections.empty()) return std::string(kPdfNoTextLayer);
  return document;
}

}  // namespace zor_core::tools
