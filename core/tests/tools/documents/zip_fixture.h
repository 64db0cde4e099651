// Writes a zip file of named entries for the document reader tests.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/documents/zip_memory.h"

namespace zor_test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline std::filesystem::path write_zip(const std::filesystem::path& path,
                                       const ZipEntries& entries) {
  auto zip = zor_core::tools::MemoryZip::open("", ZIP_CREATE | ZIP_TRUNCATE);
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it when the archive is written,
    // so entries must outlive finish().
    zip_source_t* source = zip_source_buffer(zip->archive(), content.data(), content.size(), 0);
    // The flags store names as UTF-8 and let a repeated name replace the earlier entry instead of
    // failing.
    zip_file_add(zip->archive(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  }
  auto bytes = zip->finish();
  std::ofstream(path, std::ios::binary) << bytes->bytes;
  return path;
}

}  // namespace zor_test
