/*
 * Answers dialogs from a prepared list and hands checked addresses to an outside program. The list
 * is read from JSON in one step, and both kinds of dialog then draw from it through one shared
 * position, so their order of use matters. Opening an address keeps no state here: a child process
 * is started, and the GLib main loop must run for it to be reaped.
 */
#include "platform/shell_services.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/page_policy.h"
#include "util/json/text_reader.h"
#include "util/log.h"

extern char** environ;

namespace tarn_agent::platform {
namespace {
constexpr const char* kTarget = "tarn_agent::platform::shell_services";
}

ScriptedDialogs::ScriptedDialogs(std::vector<std::optional<std::string>> answers)
    : answers_(std::move(answers)) {}

// The outer optional tells whether an answer was left, the inner one is the answer, empty for
// cancel. With the list ["/a", null] three calls give "/a", then an empty answer, then nothing
// with a warning.
std::optional<std::optional<std::string>> ScriptedDialogs::next() {
  if (next_ >= answers_.size()) {
    zor_core::log::warn(kTarget, "no dialog answer left; the dialog is cancelled");
    return std::nullopt;
  }
  return answers_[next_++];
}

void ScriptedDialogs::open(const OpenDialogOptions&,
                           std::function<void(std::optional<std::string>)> done) {
  auto answer = next();
  done(answer ? *answer : std::nullopt);
}

void ScriptedDialogs::message(const MessageDialogOptions& options,
                              std::function<void(std::string)> done) {
  auto answer = next();
  // The text goes back as it stands, without a check against the two labels; a null and a used-up
  // list both become the cancel label.
  done(answer && *answer ? **answer : options.cancel_label);
}

zor_core::Result<std::vector<std::optional<std::string>>, std::string> read_dialog_answers(
    std::string_view json_text) {
  auto value = zor_core::json::parse_value(json_text);
  if (!value) return zor_core::unexpected(value.error().display());
  if (!value->is_array()) return zor_core::unexpected(std::string("expected a list of answers"));
  std::vector<std::optional<std::string>> answers;
  for (const nlohmann::json& item : *value) {
    if (item.is_null()) {
      answers.emplace_back(std::nullopt);
    } else if (item.is_string()) {
      answers.emplace_back(item.get<std::string>());
    } else {
      // One wrong item refuses the whole list: ["a", 3] gives the error, not a list of one.
      return zor_core::unexpected(std::string("each answer is a text or null"));
    }
  }
  return answers;
}

zor_core::Result<void, std::string> open_url_with(std::string_view opener, std::string_view url) {
  if (!is_openable_uri(url)) {
    return zor_core::unexpected("cannot open " + std::string(url) +
                                ": only http, https, mailto and tel addresses are opened");
  }
  // A string_view need not end in a zero byte, so both texts are copied for the C call.
  const std::string program(opener);
  const std::string arg(url);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  // Its own session, so the browser it starts outlives neither our group's signals nor us.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno, hence strerror(rc) below. Success
  // means only that the opener started: its exit status is ignored.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return zor_core::unexpected("cannot start " + program + ": " + std::strerror(rc));
  }
  // Reaped by the main loop when it ends, so it leaves no zombie and no thread waits for it.
  g_child_watch_add(
      pid, [](GPid, gint, gpointer) {}, nullptr);
  zor_core::log::debug(kTarget, "url handed to the opener", {zor_core::log::text("url", url)});
  return {};
}

}  // namespace tarn_agent::platform
