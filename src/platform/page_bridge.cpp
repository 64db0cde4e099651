/*
 * Takes one JSON message per call, checks its shape and sends it either to a built-in shell
 * service or to the command handler. handle_message parses the text, builds the arguments and
 * wraps the transport's sink in a ReplySender, which then travels with the call. shell_call reads
 * each service's arguments through that service's field table before acting, and answers at once
 * or hands the sender on to a dialog or the updater. Results and rejections both leave through
 * reply_envelope.
 */
#include "platform/page_bridge.h"

#include <fmt/format.h>

#include <utility>

#include "ipc/command_arg.h"
#include "util/json/error.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::page_bridge";

namespace json_error = zor_core::json;

// The shell's own calls read their arguments like the application's commands do
// (ipc/command_arg.h); absent or null members keep the defaults below.

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  // Builds the rejection text from what was found and what was expected, so the custom readers
  // below word their errors alike.
  return json_error::invalid_type(json_error::found_value(value), expected);
}

// Each argument struct pairs its members with their JSON names in fields(), which shell_call's
// reader looks up by type. The table is a function-local static: built on the first call, then
// shared by reference.
struct EventArgs {
  std::string event;
  static const ipc::ArgFields<EventArgs>& fields() {
    static const ipc::ArgFields<EventArgs> table{ipc::arg::text("event", &EventArgs::event)};
    return table;
  }
};

struct UrlArgs {
  std::string url;
  static const ipc::ArgFields<UrlArgs>& fields() {
    static const ipc::ArgFields<UrlArgs> table{ipc::arg::text("url", &UrlArgs::url)};
    return table;
  }
};

// Returns the rejection text, or nothing on success. Filters are appended as they are read, so
// after a rejection `out` may already hold the earlier ones.
std::optional<std::string> read_filters(const nlohmann::json& value, std::vector<FileFilter>& out) {
  if (!value.is_array()) return wrong_type(value, json_error::kExpectSequence);
  for (const nlohmann::json& item : value) {
    FileFilter filter;
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto exts = item.is_object() ? item.find("extensions") : item.end();
    // The object test comes first and short-circuits, so the two iterators are dereferenced only
    // when they point at members of a real object.
    if (!item.is_object() || name == item.end() || !name->is_string() || exts == item.end() ||
        !exts->is_array()) {
      return wrong_type(item, "a filter {name, extensions}");
    }
    filter.name = name->get<std::string>();
    // An empty extensions array is accepted and gives a filter with no extensions; one entry that
    // is not a string rejects the whole argument.
    for (const nlohmann::json& ext : *exts) {
      if (!ext.is_string()) return wrong_type(ext, json_error::kExpectString);
      filter.extensions.push_back(ext.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return std::nullopt;
}

struct DialogOpenArgs {
  std::optional<std::string> title;
  std::optional<bool> directory;  // absent: a file
  std::vector<FileFilter> filters;
  static const ipc::ArgFields<DialogOpenArgs>& fields() {
    static const ipc::ArgFields<DialogOpenArgs> table{
        ipc::arg::optional_text("title", &DialogOpenArgs::title),
        ipc::arg::optional_flag("directory", &DialogOpenArgs::directory),
        ipc::arg::custom<DialogOpenArgs>("filters",
                                         [](const nlohmann::json& value, DialogOpenArgs& out) {
                                           return read_filters(value, out.filters);
                                         })};
    return table;
  }
};

struct DialogMessageArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;                             // absent: "info"
  // Both labels are kept as one pair because they come together or not at all: ["Yes", "No"] is
  // taken, ["Yes"] is rejected.
  std::optional<std::pair<std::string, std::string>> buttons;  // [ok, cancel]
  static const ipc::ArgFields<DialogMessageArgs>& fields() {
    static const ipc::ArgFields<DialogMessageArgs> table{
        ipc::arg::text("message", &DialogMessageArgs::message),
        ipc::arg::optional_text("title", &DialogMessageArgs::title),
        ipc::arg::optional_text("kind", &DialogMessageArgs::kind),
        ipc::arg::custom<DialogMessageArgs>(
            "buttons",
            [](const nlohmann::json& value, DialogMessageArgs& out) -> std::optional<std::string> {
              if (!value.is_array() || value.size() != 2 || !value[0].is_string() ||
                  !value[1].is_string()) {
                return wrong_type(value, "two button labels");
              }
              out.buttons.emplace(value[0].get<std::string>(), value[1].get<std::string>());
              return std::nullopt;
            })};
    return table;
  }
};

struct ExitArgs {
  int code = 0;
  static const ipc::ArgFields<ExitArgs>& fields() {
    static const ipc::ArgFields<ExitArgs> table{ipc::arg::custom<ExitArgs>(
        "code", [](const nlohmann::json& value, ExitArgs& out) -> std::optional<std::string> {
          if (!value.is_number_integer()) return wrong_type(value, json_error::kExpectI32);
          out.code = value.get<int>();
          return std::nullopt;
        })};
    return table;
  }
};

// An unknown kind is shown as information rather than rejected; the comparison is exact, so
// "Warning" also falls through to kInfo.
MessageKind message_kind(std::string_view kind) {
  if (kind == "warning") return MessageKind::kWarning;
  if (kind == "error") return MessageKind::kError;
  return MessageKind::kInfo;
}

// Gives, for example, "the opener is not available"; callers pass the service with its article.
std::string not_available(std::string_view service) {
  return fmt::format("{} is not available", service);
}

}  // namespace

// A value's text must already be JSON, since it is spliced in unescaped: "Yes" with its quotes
// becomes {"ok":"Yes"}, and null becomes {"ok":null}. Failure text is plain, so it goes through
// the serializer instead.
std::string reply_envelope(const ipc::CallReply& reply) {
  if (reply.kind == ipc::CallReply::Kind::kValue) return "{\"ok\":" + reply.text + "}";
  return zor_core::json::to_text(ipc::CallFailure{reply.text, reply.code});
}

// The hub and the application handle are used without a null check and must be set; an empty
// handler or a missing shell service leads to a rejected call instead.
PageBridge::PageBridge(std::shared_ptr<EventHub> hub, std::shared_ptr<ipc::AppHandle> app,
                       ipc::CommandHandler handler, ShellServices services)
    : hub_(std::move(hub)),
      app_(std::move(app)),
      handler_(std::move(handler)),
      services_(std::move(services)) {}

bool PageBridge::handle_message(PageId page, std::string_view text, ReplySink reply_sink) {
  auto message = zor_core::json::parse_value(text);
  // Logs the reason and returns false for the caller to pass on. Every use comes before the sink
  // is moved into the ReplySender, so a dropped message has no reply path at all.
  const auto dropped = [&](std::string_view why) {
    zor_core::log::warn(kTarget, "page message dropped", {zor_core::log::text("reason", why)});
    return false;
  };
  if (!message) return dropped(message.error().display());
  if (!message->is_object()) return dropped("not an object");
  const auto name_it = message->find("name");
  if (name_it == message->end() || !name_it->is_string()) return dropped("no command name");
  std::string name = name_it->get<std::string>();

  // With neither "bytes" nor "args" in the message, the call carries an empty object.
  std::variant<nlohmann::json, ipc::Bytes> args = nlohmann::json::object();
  // "bytes" wins when both members are present; "args" is then not looked at.
  if (const auto bytes = message->find("bytes"); bytes != message->end()) {
    ipc::Bytes raw;
    if (!bytes->is_array()) return dropped("bytes not an array");
    raw.reserve(bytes->size());
    for (const nlohmann::json& b : *bytes) {
      // The unsigned test turns away negative and fractional numbers, and the range test anything
      // above 255, so the narrowing below loses nothing: 255 passes, 256 drops the whole message.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return dropped("bad byte");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    args = std::move(raw);
  } else if (const auto value = message->find("args"); value != message->end()) {
    args = std::move(*value);
  }

  // The sink is moved into the sender, so it lives as long as the reply does, even after this
  // method has returned. An empty sink just discards the envelope.
  ipc::ReplySender reply([sink = std::move(reply_sink)](ipc::CallReply answer) {
    if (sink) sink(reply_envelope(answer));
  });
  if (name.starts_with(kShellPrefix)) {
    // Shell services take named arguments only. A call that came with bytes is read as if it had
    // an empty object.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* object = std::get_if<nlohmann::json>(&args);
    shell_call(page, name, object != nullptr ? *object : empty, std::move(reply));
    return true;
  }
  // The sender is copied into the call, not moved, because the next line still needs it to reject
  // a call the handler did not take.
  ipc::Call call{std::move(name), std::move(args), app_, reply};
  if (!handler_ || !handler_(call)) reply.reject(ipc::command_not_found_text(call.name));
  return true;
}

void PageBridge::shell_call(PageId page, std::string_view name, const nlohmann::json& args,
                            ipc::ReplySender reply) {
  // The caller has already matched the prefix, so "shell:listen" leaves "listen" here.
  const std::string_view service = name.substr(kShellPrefix.size());
  // These helpers hold the reply by reference and are valid only until this method returns; work
  // that finishes later needs its own copy of the sender.
  const auto ok = [&reply](const nlohmann::json& value) {
    reply.resolve(zor_core::json::write_compact(value));
  };
  const auto fail = [&reply](std::string text) { reply.reject(std::move(text)); };
  // The arguments of the service, or the call rejected with their rejection text.
  const auto read = [&]<typename R>(std::optional<R>& out) {
    auto value = ipc::read_args(name, R::fields(), &args);
    if (!value) {
      reply.reject(std::move(value).error());
      return false;
    }
    out = std::move(value).value();
    return true;
  };

  if (service == "listen" || service == "unlisten") {
    std::optional<EventArgs> in;
    if (!read(in)) return;
    if (service == "listen") {
      hub_->listen(page, in->event);
    } else {
      hub_->unlisten(page, in->event);
    }
    return ok(nlohmann::json());
  }
  if (service == "version") return ok(nlohmann::json(std::string(kAppVersion)));
  if (service == "open_url") {
    std::optional<UrlArgs> in;
    if (!read(in)) return;
    // A missing opener is turned into the same failed result that an opener would return, so one
    // check below covers both.
    auto opened = services_.open_url ? services_.open_url(in->url)
                                     : zor_core::Result<void, std::string>(
                                           zor_core::unexpected(not_available("the opener")));
    if (!opened) return fail(opened.error());
    return ok(nlohmann::json());
  }
  if (service == "dialog_open") {
    std::optional<DialogOpenArgs> in;
    if (!read(in)) return;
    OpenDialogOptions options;
    options.title = in->title.value_or("");
    options.directory = in->directory.value_or(false);
    options.filters = std::move(in->filters);
    // Checked after the arguments are read, so malformed arguments are reported first even when
    // there is no dialog service.
    if (services_.dialogs == nullptr) return fail(not_available("the dialog service"));
    // The callback may run after this method has returned, so it owns a copy of the sender. No
    // path is answered as null.
    return services_.dialogs->open(options, [reply](std::optional<std::string> path) mutable {
      reply.resolve(zor_core::json::write_compact(path ? nlohmann::json(*path) : nlohmann::json()));
    });
  }
  if (service == "dialog_message") {
    std::optional<DialogMessageArgs> in;
    if (!read(in)) return;
    MessageDialogOptions options;
    options.message = std::move(in->message);
    options.title = in->title.value_or("");
    options.kind = message_kind(in->kind.value_or("info"));
    // Without buttons the labels keep the defaults of MessageDialogOptions.
    if (in->buttons) {
      options.ok_label = in->buttons->first;
      options.cancel_label = in->buttons->second;
    }
    if (services_.dialogs == nullptr) return fail(not_available("the dialog service"));
    return services_.dialogs->message(options, [reply](std::string label) mutable {
      reply.resolve(zor_core::json::write_compact(nlohmann::json(label)));
    });
  }
  if (service == "updater_check") {
    if (!services_.check_update) return fail(not_available("the updater"));
    // The updater takes over the sender here, and with it the duty to answer the call.
    return services_.check_update(std::move(reply));
  }
  if (service == "updater_install") {
    if (!services_.install_update) return fail(not_available("the updater"));
    // The progress callback holds the hub weakly, so a running download does not keep it alive;
    // events that come after the hub is gone are discarded. Only the page that asked for the
    // install receives them.
    std::weak_ptr<EventHub> hub = hub_;
    auto progress = [hub, page](nlohmann::ordered_json event) {
      if (auto live = hub.lock()) {
        live->post_to(page, kUpdateProgressEvent, zor_core::json::write_compact(event));
      }
    };
    return services_.install_update(std::move(progress), std::move(reply));
  }
  if (service == "restart") {
    // Answered before restarting, because the process may end before a later reply could be sent.
    reply.resolve(zor_core::json::write_compact(nlohmann::json()));
    // A restart service supplied by the shell takes precedence over the application handle's own;
    // exit below chooses in the same way.
    return services_.restart ? services_.restart() : app_->restart();
  }
  if (service == "exit") {
    std::optional<ExitArgs> in;
    if (!read(in)) return;
    const int code = in->code;
    reply.resolve(zor_core::json::write_compact(nlohmann::json()));
    return services_.exit ? services_.exit(code) : app_->exit(code);
  }
  // Uses the full name, prefix included, so an unknown shell service is rejected in the same words
  // as an unknown command.
  reply.reject(ipc::command_not_found_text(name));
}

}  // namespace tarn_agent::platform
