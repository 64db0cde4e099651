// pdf-text-worker [--memory-limit=BYTES] PATH: writes the text of every page of a PDF to stdout,
// so that a fault in the PDF library ends this process rather than the agent. Output: for each
// page, its byte count in decimal, a line feed, then the page's UTF-8 text. On a file that cannot
// be read, or when the memory limit (2 GiB unless given) is reached, it prints the reason on
// stderr and exits with 2.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr int kUnreadable = 2;
// A crafted file can make the PDF library allocate without end; the worker stops there.
constexpr rlim_t kMemoryLimit = rlim_t{2} << 30;
constexpr std::string_view kMemoryLimitFlag = "--memory-limit=";

int fail(const std::string& reason) {
  std::fprintf(stderr, "%s", reason.c_str());
  return kUnreadable;
}

void quiet(const std::string&, void*) {}

// The worker never outlives its caller, and never takes more than its memory limit.
void limit_self(rlim_t memory_limit) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) std::_Exit(kUnreadable);  // the caller ended before the line above
  const rlimit limit{memory_limit, memory_limit};
  ::setrlimit(RLIMIT_AS, &limit);
}

std::string limit_text(rlim_t limit) {
  constexpr rlim_t kGiB = rlim_t{1} << 30;
  if (limit % kGiB == 0) return std::to_string(limit / kGiB) + " GiB";
  return std::to_string(limit >> 20) + " MiB";
}

int extract(const std::string& path) {
  if (!std::ifstream(path, std::ios::binary)) return fail(std::strerror(errno));
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document) return fail("PDF として解釈できません");
  if (document->is_locked()) return fail("パスワードで保護されています");
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    std::string text;
    if (page) {
      const poppler::byte_array bytes = page->text().to_utf8();
      text.assign(bytes.begin(), bytes.end());
    }
    std::printf("%zu\n", text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : fail("stdout");
}

}  // namespace

int main(int argc, char** argv) {
  rlim_t memory_limit = kMemoryLimit;
  int arg = 1;
  if (argc == 3 && std::string_view(argv[1]).starts_with(kMemoryLimitFlag)) {
    const std::string_view value = std::string_view(argv[1]).substr(kMemoryLimitFlag.size());
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), memory_limit);
    if (ec != std::errc() || end != value.data() + value.size() || memory_limit == 0) {
      return fail("usage: pdf-text-worker [--memory-limit=BYTES] PATH");
    }
    arg = 2;
  }
  if (argc != arg + 1) return fail("usage: pdf-text-worker [--memory-limit=BYTES] PATH");
  limit_self(memory_limit);
  try {
    return extract(argv[arg]);
  } catch (const std::bad_alloc&) {
    return fail("メモリの上限 " + limit_text(memory_limit) + " を超えました");
  }
}
