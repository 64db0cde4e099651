/*
 * Sends GLib's structured log records to the program's own log. The writer picks the domain and
 * message out of each record's fields, maps the level, and reports the record as handled.
 */
#include "platform/glib_log.h"

#include <glib.h>

#include <mutex>
#include <string>

namespace tarn_agent::platform {
namespace {

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (field.value == nullptr) continue;
    const auto* value = static_cast<const char*>(field.value);
    // A negative length marks a null-terminated string; otherwise exactly that many bytes are
    // copied, since such a value need not end in a null.
    std::string text = field.length < 0
                           ? std::string(value)
                           : std::string(value, static_cast<std::size_t>(field.length));
    if (g_strcmp0(field.key, "GLIB_DOMAIN") == 0) {
      domain = std::move(text);
    } else if (g_strcmp0(field.key, "MESSAGE") == 0) {
      message = std::move(text);
    }
  }
  const std::string target = domain.empty() ? std::string("glib") : domain;
  zor_core::log::emit(glib_log_level(flags), target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

zor_core::log::Level glib_log_level(int flags) {
  // The most severe bit wins, and other bits are ignored: a warning also flagged fatal still maps
  // to kWarn.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0)
    return zor_core::log::Level::kError;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return zor_core::log::Level::kWarn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return zor_core::log::Level::kInfo;
  return zor_core::log::Level::kDebug;
}

void install_glib_log_bridge() {
  static std::once_flag once;
  // GLib allows the writer function to be set only once per program, so repeated calls must not
  // reach it.
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace tarn_agent::platform
