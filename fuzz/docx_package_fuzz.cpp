// The DOCX package read and rewrite: any bytes as a package, and any text as the main part of a
// well-formed package whose main part stands first, in the middle or last. Reading, rewriting
// and reading back never crash, and a package that reads rewrites to one that reads again.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/docx_package.h"

namespace tools = zor_core::tools;

namespace {

std::string package_with(std::string_view main_part, size_t position) {
  auto zip = tools::MemoryZip::open({}, ZIP_CREATE | ZIP_TRUNCATE);
  if (!zip) return {};
  const std::string_view others[] = {"<Types/>", "media bytes"};
  const char* other_names[] = {"[Content_Types].xml", "word/media/image1.bin"};
  size_t next_other = 0;
  for (size_t slot = 0; slot < 3; ++slot) {
    const bool main = slot == position;
    const std::string_view bytes = main ? main_part : others[next_other];
    const char* name = main ? "word/document.xml" : other_names[next_other++];
    zip_source_t* source = zip_source_buffer(zip->archive(), bytes.data(), bytes.size(), 0);
    if (source == nullptr || zip_file_add(zip->archive(), name, source, 0) < 0) {
      zip_source_free(source);
      return {};
    }
  }
  auto bytes = zip->finish();
  return bytes ? bytes->bytes : std::string();
}

void read_and_rewrite(std::string zip) {
  auto package = tools::load_docx_package(std::move(zip));
  if (!package) return;
  // The main part written back as it was read: the new package reads again.
  auto rewritten = tools::docx_rewrite_zip(package->zip, package->part_name, package->tree.source);
  if (rewritten && !tools::load_docx_package(rewritten->bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_rewrite(std::string(text));
  // Building a package costs far more than reading one: one per input, from small inputs.
  if (!text.empty() && text.size() <= 4096) {
    const auto first = static_cast<unsigned char>(text[0]);
    const size_t position = first % 3;
    const std::string_view body = text.substr(1);
    if (first & 0x80) {
      read_and_rewrite(package_with(body, position));
    } else {
      read_and_rewrite(package_with("<w:document><w:body>" + std::string(body) +
                                        "<w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>",
                                    position));
    }
  }
  return 0;
}
