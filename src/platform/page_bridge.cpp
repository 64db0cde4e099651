#include "platform/page_bridge.h"

#include <fmt/format.h>

#include <utility>

#include "util/json/error.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::page_bridge";

namespace json_error = zor_core::json;

// A shell call's argument reading: the first failure becomes the rejection text.
class ShellArgs {
 public:
  ShellArgs(std::string_view name, const nlohmann::json& args) : name_(name), args_(args) {}

  std::optional<std::string> text(std::string_view key, bool required) {
    const nlohmann::json* value = find(key);
    if (value == nullptr || (!required && value->is_null())) {
      if (required) fail(fmt::format("command {} missing required key {}", name_, key));
      return std::nullopt;
    }
    if (!value->is_string()) return wrong(key, *value, json_error::kExpectString), std::nullopt;
    return value->get<std::string>();
  }

  bool flag(std::string_view key) {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return false;
    if (!value->is_boolean()) return wrong(key, *value, "a boolean"), false;
    return value->get<bool>();
  }

  int integer(std::string_view key, int fallback) {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_number_integer()) return wrong(key, *value, "i32"), fallback;
    return value->get<int>();
  }

  std::vector<FileFilter> filters(std::string_view key) {
    std::vector<FileFilter> out;
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return out;
    if (!value->is_array()) return wrong(key, *value, "a sequence"), out;
    for (const nlohmann::json& item : *value) {
      FileFilter filter;
      const auto name = item.is_object() ? item.find("name") : item.end();
      const auto exts = item.is_object() ? item.find("extensions") : item.end();
      if (!item.is_object() || name == item.end() || !name->is_string() || exts == item.end() ||
          !exts->is_array()) {
        return wrong(key, item, "a filter {name, extensions}"), out;
      }
      filter.name = name->get<std::string>();
      for (const nlohmann::json& ext : *exts) {
        if (!ext.is_string()) return wrong(key, ext, json_error::kExpectString), out;
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

  // [ok, cancel]: two labels.
  std::optional<std::pair<std::string, std::string>> buttons(std::string_view key) {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_array() || value->size() != 2 || !(*value)[0].is_string() ||
        !(*value)[1].is_string()) {
      return wrong(key, *value, "two button labels"), std::nullopt;
    }
    return std::pair{(*value)[0].get<std::string>(), (*value)[1].get<std::string>()};
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  void wrong(std::string_view key, const nlohmann::json& value, std::string_view expected) {
    fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name_,
                     json_error::invalid_type(json_error::found_value(value), expected)));
  }
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }

  std::string_view name_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

MessageKind message_kind(std::string_view kind) {
  if (kind == "warning") return MessageKind::kWarning;
  if (kind == "error") return MessageKind::kError;
  return MessageKind::kInfo;
}

std::string not_available(std::string_view service) {
  return fmt::format("{} is not available", service);
}

}  // namespace

std::string reply_envelope(const ipc::CallReply& reply) {
  if (reply.kind == ipc::CallReply::Kind::kValue) return "{\"ok\":" + reply.text + "}";
  nlohmann::ordered_json envelope;
  envelope["error"] = reply.text;
  return zor_core::json::write_compact(envelope);
}

PageBridge::PageBridge(std::shared_ptr<EventHub> hub, std::shared_ptr<ipc::AppHandle> app,
                       ipc::CommandHandler handler, ShellServices services)
    : hub_(std::move(hub)),
      app_(std::move(app)),
      handler_(std::move(handler)),
      services_(std::move(services)) {}

bool PageBridge::handle_message(PageId page, std::string_view text, ReplySink reply_sink) {
  auto message = zor_core::json::parse_value(text);
  const auto dropped = [&](std::string_view why) {
    zor_core::log::warn(kTarget, "page message dropped", {zor_core::log::text("reason", why)});
    return false;
  };
  if (!message) return dropped(message.error().display());
  if (!message->is_object()) return dropped("not an object");
  const auto name_it = message->find("name");
  if (name_it == message->end() || !name_it->is_string()) return dropped("no command name");
  std::string name = name_it->get<std::string>();

  std::variant<nlohmann::json, ipc::Bytes> args = nlohmann::json::object();
  if (const auto bytes = message->find("bytes"); bytes != message->end()) {
    ipc::Bytes raw;
    if (!bytes->is_array()) return dropped("bytes not an array");
    raw.reserve(bytes->size());
    for (const nlohmann::json& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return dropped("bad byte");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    args = std::move(raw);
  } else if (const auto value = message->find("args"); value != message->end()) {
    args = std::move(*value);
  }

  ipc::ReplySender reply([sink = std::move(reply_sink)](ipc::CallReply answer) {
    if (sink) sink(reply_envelope(answer));
  });
  if (name.starts_with(kShellPrefix)) {
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* object = std::get_if<nlohmann::json>(&args);
    shell_call(page, name, object != nullptr ? *object : empty, std::move(reply));
    return true;
  }
  ipc::Call call{std::move(name), std::move(args), app_, reply};
  if (!handler_ || !handler_(call)) reply.reject(ipc::command_not_found_text(call.name));
  return true;
}

void PageBridge::shell_call(PageId page, std::string_view name, const nlohmann::json& args,
                            ipc::ReplySender reply) {
  const std::string_view service = name.substr(kShellPrefix.size());
  const auto ok = [&reply](const nlohmann::json& value) {
    reply.resolve(zor_core::json::write_compact(value));
  };
  const auto fail = [&reply](std::string text) { reply.reject(std::move(text)); };
  ShellArgs in(name, args);
  const auto failed = [&] {
    if (!in.error()) return false;
    reply.reject(*in.error());
    return true;
  };

  if (service == "listen" || service == "unlisten") {
    const auto event = in.text("event", true);
    if (failed()) return;
    if (service == "listen") {
      hub_->listen(page, *event);
    } else {
      hub_->unlisten(page, *event);
    }
    return ok(nlohmann::json());
  }
  if (service == "version") return ok(nlohmann::json(std::string(kAppVersion)));
  if (service == "open_url") {
    const auto url = in.text("url", true);
    if (failed()) return;
    auto opened = services_.open_url ? services_.open_url(*url)
                                     : zor_core::Result<void, std::string>(
                                           zor_core::unexpected(not_available("the opener")));
    if (!opened) return fail(opened.error());
    return ok(nlohmann::json());
  }
  if (service == "dialog_open") {
    OpenDialogOptions options;
    options.title = in.text("title", false).value_or("");
    options.directory = in.flag("directory");
    options.filters = in.filters("filters");
    if (failed()) return;
    if (services_.dialogs == nullptr) return fail(not_available("the dialog service"));
    return services_.dialogs->open(options, [reply](std::optional<std::string> path) mutable {
      reply.resolve(zor_core::json::write_compact(path ? nlohmann::json(*path) : nlohmann::json()));
    });
  }
  if (service == "dialog_message") {
    MessageDialogOptions options;
    options.message = in.text("message", true).value_or("");
    options.title = in.text("title", false).value_or("");
    options.kind = message_kind(in.text("kind", false).value_or("info"));
    if (auto buttons = in.buttons("buttons")) {
      options.ok_label = buttons->first;
      options.cancel_label = buttons->second;
    }
    if (failed()) return;
    if (services_.dialogs == nullptr) return fail(not_available("the dialog service"));
    return services_.dialogs->message(options, [reply](std::string label) mutable {
      reply.resolve(zor_core::json::write_compact(nlohmann::json(label)));
    });
  }
  if (service == "updater_check") {
    if (!services_.check_update) return fail(not_available("the updater"));
    return services_.check_update(std::move(reply));
  }
  if (service == "updater_install") {
    if (!services_.install_update) return fail(not_available("the updater"));
    std::weak_ptr<EventHub> hub = hub_;
    auto progress = [hub, page](nlohmann::ordered_json event) {
      if (auto live = hub.lock()) {
        live->post_to(page, kUpdateProgressEvent, zor_core::json::write_compact(event));
      }
    };
    return services_.install_update(std::move(progress), std::move(reply));
  }
  if (service == "restart") {
    reply.resolve(zor_core::json::write_compact(nlohmann::json()));
    return services_.restart ? services_.restart() : app_->restart();
  }
  if (service == "exit") {
    const int code = in.integer("code", 0);
    if (failed()) return;
    reply.resolve(zor_core::json::write_compact(nlohmann::json()));
    return services_.exit ? services_.exit(code) : app_->exit(code);
  }
  reply.reject(ipc::command_not_found_text(name));
}

}  // namespace tarn_agent::platform
