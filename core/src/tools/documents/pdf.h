// Text of PDF files, one section "p.N" per page that has text. The PDF library runs in a worker
// program of its own (pdf-text-worker, installed beside the running program) so that a crash or
// a hang inside it only fails this call. The worker gets a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/document.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kPdfFaulted =
    "この PDF は解析できませんでした（フォントが埋め込まれていない CID "
    "フォントの可能性があります）";
inline constexpr std::string_view kPdfUnreadable = "PDF を読めません: {}";
inline constexpr std::string_view kPdfNoTextLayer =
    "この PDF にはテキスト層がありません（スキャン画像の可能性があります）。"
    "画像から文字を読む処理(OCR)には対応していません";
inline constexpr std::string_view kPdfWorkerName = "pdf-text-worker";
inline constexpr std::chrono::seconds kPdfTimeLimit{120};

// The worker program and its limits. The program is the one beside the running program when
// empty (tests name another to see a worker die); the time limit is kPdfTimeLimit when zero
// (tests shorten it to see a worker hang); the memory limit in bytes is the worker's own 2 GiB
// when zero (tests lower it to see a crafted file stopped).
struct PdfWorkerOptions {
  std::filesystem::path program;
  std::chrono::milliseconds time_limit{0};
  uint64_t memory_limit = 0;
};

// A stop kills the worker (the text of "stopped").
Result<ExtractedDocument, std::string> extract_pdf_text(const std::filesystem::path& path,
                                                        const PdfWorkerOptions& worker = {},
                                                        std::stop_token stop = {});

// Page texts as the worker prints them (a byte count, a line feed, the text); nullopt when the
// output is cut or malformed.
std::optional<std::vector<std::string>> parse_pdf_worker_output(std::string_view out);

}  // namespace zor_core::tools
