// The office programs the DOCX tests use as second readers: LibreOffice headless (conversion to
// and from DOCX and PDF) and unzip (entry listing and contents). Each test process gets its own
// LibreOffice profile, so tests running in parallel do not collide. A missing program is a
// failure, never a skip. For tests only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor_test {

struct ToolRun {
  bool ok = false;
  std::string output;  // standard output, or what went wrong
};

// Converts input into out_dir with "--convert-to format" (docx, pdf, txt:Text, ...); on
// success output holds the converted file's path.
ToolRun libreoffice_convert(const std::filesystem::path& input, std::string_view format,
                            const std::filesystem::path& out_dir);

// Runs unzip with the arguments (e.g. {"-v", path} or {"-p", path, entry}).
ToolRun run_unzip(const std::vector<std::string>& args);

}  // namespace zor_test
