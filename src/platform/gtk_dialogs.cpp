/*
 * Shows file and message dialogs without blocking: each call builds a dialog, moves the callback
 * into a heap-allocated state, connects a response handler and returns. The main loop later runs
 * that handler, which turns the response code into a path or a button label. It takes the callback
 * out, frees the state and the dialog, and calls back last, so the callback runs with nothing of
 * the old dialog left to touch.
 */
#include "platform/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <utility>

namespace tarn_agent::platform {
namespace {

struct OpenState {
  std::function<void(std::optional<std::string>)> done;
};

struct MessageState {
  std::function<void(std::string)> done;
  std::string ok_label;
  std::string cancel_label;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::kError:
      return GTK_MESSAGE_ERROR;
    case MessageKind::kInfo:
      break;
  }
  // Reached by kInfo and by any value outside the enum.
  return GTK_MESSAGE_INFO;
}

}  // namespace

void GtkDialogs::open(const OpenDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The reference returned here is held until the response handler drops it, which keeps the
  // chooser alive after this function returns.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.c_str(), parent_, action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
      // Extensions come without a dot: "png" becomes the pattern "*.png".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + ext).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(files, gtk_filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* state = new OpenState{std::move(done)};
  g_signal_connect(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* st = static_cast<OpenState*>(data);
        std::optional<std::string> path;
        // The path stays empty on cancel or close, and also when the choice has no local file
        // name.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = chosen;
            g_free(chosen);
          }
        }
        // Moved out first, because deleting the state would destroy the callback with it.
        auto finish = std::move(st->done);
        delete st;
        g_object_unref(dialog);
        finish(std::move(path));
      }),
      state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::message(const MessageDialogOptions& options,
                         std::function<void(std::string)> done) {
  // The text goes in as an argument of "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, message_type(options.kind),
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The labels are copied because the response arrives after this call has returned, when the
  // caller's options may be gone.
  auto* state = new MessageState{std::move(done), options.ok_label, options.cancel_label};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* st = static_cast<MessageState*>(data);
                     // Closing the dialog (Escape, the title bar) presses cancel.
                     std::string label =
                         response == GTK_RESPONSE_OK ? st->ok_label : st->cancel_label;
                     auto finish = std::move(st->done);
                     delete st;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     finish(std::move(label));
                   }),
                   state);
  gtk_widget_show_all(dialog);
}

}  // namespace tarn_agent::platform
