// GLib, GTK and WebKitGTK log records into the application's log pipeline: each record becomes
// an event whose target is its log domain ("Gtk", "GLib-GObject"; "glib" without one), at the
// level its flags map to (error and critical ERROR, warning WARN, message and info INFO, debug
// DEBUG). Installed once per process (GLib allows one writer); later calls do nothing.
#pragma once

#include <string_view>

#include "util/log.h"

namespace tarn_agent::platform {

void install_glib_log_bridge();

// The mapping used, for tests: GLib's level flags to a level.
zor_core::log::Level glib_log_level(int glib_level_flags);

}  // namespace tarn_agent::platform
