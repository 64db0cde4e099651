// pdf-text-worker PATH: writes the text of every page of a PDF to stdout, so that a fault in the
// PDF library ends this process rather than the agent. Output: for each page, its byte count in
// decimal, a line feed, then the page's UTF-8 text. On a file that cannot be read it prints the
// reason on stderr and exits with 2.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kUnreadable = 2;

int fail(const std::string& reason) {
  std::fprintf(stderr, "%s", reason.c_str());
  return kUnreadable;
}

void quiet(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: pdf-text-worker PATH");
  const std::string path = argv[1];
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
