// settings-probe SUBCOMMAND < INPUT
//
// Reads standard input and prints a settings record, for checks from the shell:
//   read-text    the input is a settings file's text
//   read-value   the input is parsed to a JSON value first, then read as a value
//   read-arg     the input is a command's argument object holding `settings`
//   write-pretty the input is a record in any form; printed in the file's pretty form
// The record is printed compact (write-pretty: pretty) on standard output with one line feed.
// Exit codes: 0 success, 1 a read failure (its text on standard error), 2 usage error.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "infra/settings/settings_codec.h"
#include "util/json/text_reader.h"

namespace {

namespace settings = tarn_agent::infra::settings;
namespace json = zor_core::json;

constexpr std::string_view kUsage =
    "usage: settings-probe read-text|read-value|read-arg|write-pretty < INPUT\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int fail(std::string_view text) {
  std::cerr << text << "\n";
  return 1;
}

int print(const settings::Settings& record, json::JsonForm form) {
  std::cout << settings::write_settings_json(record, form) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string_view command = argv[1];
  const std::string input{std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>()};
  if (command == "read-text" || command == "write-pretty") {
    auto record = settings::settings_from_text(input);
    if (!record) return fail(record.error().display());
    return print(*record,
                 command == "read-text" ? json::JsonForm::kCompact : json::JsonForm::kPretty);
  }
  if (command == "read-value" || command == "read-arg") {
    auto value = json::parse_value(input);
    if (!value) return fail(value.error().display());
    if (command == "read-value") {
      auto record = settings::settings_from_value(std::move(*value));
      if (!record) return fail(record.error().display());
      return print(*record, json::JsonForm::kCompact);
    }
    auto record = settings::read_save_settings_arg("save_settings", "settings", &*value);
    if (!record) return fail(record.error());
    return print(*record, json::JsonForm::kCompact);
  }
  return usage();
}
