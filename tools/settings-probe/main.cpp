// settings-probe SUBCOMMAND < INPUT
//
// Reads standard input and prints a settings record, for checks from the shell:
//   read-text    the input is a settings file's text
//   read-value   the input is parsed to a JSON value first, then read as a value
//   read-arg     the input is save_settings' argument object, read as the command reads it
//   write-pretty the input is a record in any form; printed in the file's pretty form
//   load         loads settings.json of the data folder (LOCALAPPDATA) or of the working
//                folder's vault; the input is ignored
//   save         the input is a settings text, saved to settings.json
//   trust-vault  trusts the working folder vault's settings.json as it is
//   patch --root DIR [--task]   the input is an override object laid over the loaded settings
//   project --root DIR          the settings in force under that project root
//   store-project --root DIR [--accept]  the input is a project's overrides, stored as the
//                               settings screen does (--accept: with the held-back members
//                               accepted); prints the path
//   task-dir ID                 prints the task's folder (created)
// The record is printed compact (write-pretty: pretty) on standard output with one line feed.
// Exit codes: 0 success, 1 a read failure (its text on standard error), 2 usage error.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "commands/settings/settings_commands.h"
#include "infra/data_paths.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "infra/settings/trust_record.h"
#include "util/json/text_reader.h"
#include "util/log.h"

namespace {

namespace settings = tarn_agent::infra::settings;
namespace json = zor_core::json;

constexpr std::string_view kUsage =
    "usage: settings-probe read-text|read-value|read-arg|write-pretty|load|save|trust-vault < "
    "INPUT\n"
    "       settings-probe patch --root DIR [--task] | project --root DIR |\n"
    "                      store-project --root DIR [--accept] < INPUT\n"
    "       settings-probe task-dir ID\n";

constexpr std::string_view kHelp =
    "\n"
    "  read-text     read the input as a settings file's text; print the record\n"
    "  read-value    parse the input to a JSON value first, then read it as a value\n"
    "  read-arg      read the input as save_settings' argument object, as the command does\n"
    "  write-pretty  read a record in any form; print it in the file's pretty form\n"
    "  load          load settings.json of the data folder (LOCALAPPDATA) or of the working\n"
    "                folder's vault; the input is ignored\n"
    "  save          save the input, a settings text, to settings.json\n"
    "  trust-vault   trust the working folder vault's settings as they are now\n"
    "  patch --root DIR [--task]  lay the input, an override object, over the loaded settings\n"
    "  project --root DIR         print the settings in force under that project root\n"
    "  store-project --root DIR [--accept]  store the input as a project's overrides, as the\n"
    "                settings screen does (--accept: held-back members accepted); print the path\n"
    "  task-dir ID   print the task's folder (created)\n"
    "  --help        print this text\n"
    "\n"
    "Exit codes: 0 success, 1 a read failure (its text on standard error), 2 usage error.\n";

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

// Log events go to standard error, so WARNs of the settings show beside the texts.
class StderrSink : public zor_core::log::Sink {
 public:
  void consume(const zor_core::log::Event& event) override {
    std::cerr << zor_core::log::format_line(event);
  }
};

std::string read_input() {
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

// The subcommands on the data folder's files.
int run_files(std::string_view command, int argc, char** argv) {
  // Found as the program finds them at start-up.
  std::error_code no_cwd;
  const auto paths =
      tarn_agent::infra::DataPaths::from_environment(std::filesystem::current_path(no_cwd));
  settings::TrustRecord trust(paths);
  if (command == "task-dir") {
    if (argc != 3) return usage();
    auto folder = paths.task_dir(argv[2]);
    if (!folder) return fail(folder.error());
    std::cout << folder->string() << "\n";
    return 0;
  }
  if (command == "load") {
    if (argc != 2) return usage();
    return print(settings::load_settings(trust), json::JsonForm::kCompact);
  }
  if (command == "trust-vault") {
    if (argc != 2) return usage();
    // As the window does: the files as they read now, then trusted by their fingerprint.
    const auto shown = settings::settings_load_status(paths).fingerprint;
    if (!shown) return fail("no working-folder vault settings to trust");
    if (auto trusted = settings::trust_vault_settings(trust, *shown); !trusted)
      return fail(trusted.error());
    return 0;
  }
  if (command == "save") {
    if (argc != 2) return usage();
    auto record = settings::settings_from_text(read_input());
    if (!record) return fail(record.error().display());
    if (auto saved = settings::save_settings_to_disk(trust, *record); !saved)
      return fail(saved.error());
    return print(*record, json::JsonForm::kCompact);
  }
  if (argc < 4 || std::string_view(argv[2]) != "--root") return usage();
  const std::string root = argv[3];
  bool task = false;
  bool accept = false;
  if (command == "patch" && argc == 5 && std::string_view(argv[4]) == "--task") {
    task = true;
  } else if (command == "store-project" && argc == 5 && std::string_view(argv[4]) == "--accept") {
    accept = true;
  } else if (argc != 4) {
    return usage();
  }
  const settings::Settings global = settings::load_settings(trust);
  if (command == "project") {
    auto effective = settings::effective_root_settings(paths, global, root);
    if (!effective) return fail(effective.error());
    return print(*effective, json::JsonForm::kCompact);
  }
  if (command != "patch" && command != "store-project") return usage();
  auto overrides = json::parse_value(read_input());
  if (!overrides) return fail(overrides.error().display());
  if (command == "patch") {
    auto patched = settings::apply_settings_patch(global, root, *overrides, task);
    if (!patched) return fail(patched.error());
    return print(*patched, json::JsonForm::kCompact);
  }
  auto stored = settings::store_project_overrides(
      trust, root, global, *overrides,
      accept ? settings::ProjectSave::kUserAcceptingAll : settings::ProjectSave::kUser);
  if (!stored) return fail(stored.error());
  std::cout << stored->path.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::string_view(argv[1]) == "--help") {
    std::cout << kUsage << kHelp;
    return 0;
  }
  zor_core::log::install_pipeline(zor_core::log::Pipeline{
      zor_core::log::Filter::parse_or_default("warn"), {std::make_shared<StderrSink>()}});
  const std::string_view command = argv[1];
  for (std::string_view files :
       {"task-dir", "load", "save", "trust-vault", "patch", "project", "store-project"}) {
    if (command == files) return run_files(command, argc, argv);
  }
  if (argc != 2) return usage();
  const std::string input = read_input();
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
    // The command's own argument record: exactly what save_settings accepts.
    using tarn_agent::commands::settings::SaveSettingsArgs;
    auto args = tarn_agent::ipc::read_args("save_settings", SaveSettingsArgs::fields(), &*value);
    if (!args) return fail(args.error());
    return print(args->settings, json::JsonForm::kCompact);
  }
  return usage();
}
