#include "support/office_tools.h"

#include <chrono>

#include "support/temp_dir.h"
#include "util/process.h"

namespace zor_test {
namespace {

ToolRun run_program(const std::string& program, const std::vector<std::string>& args) {
  zor_core::process::Spec spec;
  spec.program = program;
  spec.args = args;
  // Only ends a hang: a LibreOffice start on a loaded 2-core machine took over three minutes.
  // Under the ten minutes of the test's CTest entry, so a hang still fails with this text.
  spec.time_limit = std::chrono::minutes(9);
  spec.output_cap = 64 * 1024 * 1024;
  auto outcome = zor_core::process::run(spec);
  if (!outcome) return {false, outcome.error().message};
  if (!outcome->succeeded()) {
    return {false, program + " failed: " + outcome->describe(spec) + "\n" + outcome->err};
  }
  return {true, outcome->out};
}

}  // namespace

ToolRun libreoffice_convert(const std::filesystem::path& input, std::string_view format,
                            const std::filesystem::path& out_dir) {
  static const TempDir profile;  // one private profile per test process
  ToolRun run =
      run_program("libreoffice", {"-env:UserInstallation=file://" + profile.path().string(),
                                  "--headless", "--convert-to", std::string(format), "--outdir",
                                  out_dir.string(), input.string()});
  if (!run.ok) return run;
  const std::string extension(format.substr(0, format.find(':')));
  const auto converted = out_dir / (input.stem().string() + "." + extension);
  if (!std::filesystem::exists(converted)) {
    return {false, "libreoffice wrote no " + converted.string() + ":\n" + run.output};
  }
  return {true, converted.string()};
}

ToolRun run_unzip(const std::vector<std::string>& args) { return run_program("unzip", args); }

}  // namespace zor_test
