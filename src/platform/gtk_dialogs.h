// The native dialogs on GTK: GtkFileChooserNative for one folder or file, GtkMessageDialog with
// two buttons. Both are modal to the parent window and answer from the main loop. Main thread.
#pragma once

#include "platform/shell_services.h"

typedef struct _GtkWindow GtkWindow;

namespace tarn_agent::platform {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent = nullptr) : parent_(parent) {}
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void open(const OpenDialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(std::string)> done) override;

 private:
  GtkWindow* parent_;
};

}  // namespace tarn_agent::platform
