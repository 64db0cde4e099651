#include "platform/main_window.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/event_payloads.h"
#include "platform/app_scheme.h"
#include "platform/bridge_script.h"
#include "platform/main_loop.h"
#include "platform/page_policy.h"
#include "util/heap.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/panic.h"

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::main_window";
// Messages dropped from a foreign page stay unanswered; the oldest are let go past this many.
constexpr std::size_t kUnansweredKept = 64;
// What the bridge script and the added style sheets apply to.
const gchar* const kAppPages[] = {"tarn://app/*", nullptr};
// Events reach the page at most once a frame (60 Hz): one script call per event queued
// thousands of calls ahead of the page's rendering while an answer streamed.
constexpr gint64 kFrameUs = 16'667;
// Once the page has taken this many bytes of events and the queue is empty, the heap's free
// pages go back to the system: a long answer's events (and the turn's work behind them) leave
// a hundred megabytes of freed heap in the threads' arenas, which malloc keeps otherwise.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;

std::string text_of(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// A reply waiting for its envelope, with the context its value is made in: the one WebKit read
// the message into, its shared context of the UI process. WebKit turns a reply's value into bytes
// with that value's VM and expects its own (its debug builds assert it): the text becomes an atom
// string of that VM. Values from a second VM of the program's own left freed strings in that
// VM's atom table, and a later reply crashed on them (AtomStringImpl::add under
// webkit_script_message_reply_return_value), or the heap broke elsewhere. WebKit lets its context
// go after some seconds without messages, a reply pending or not: the reference taken here keeps
// it until the reply is sent.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCValue* message)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // Main thread only, as every use of the context.
  void answer(const std::string& envelope) const {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct QueuedEvent {
  std::string event;
  std::string payload;
};

// The events posted for the page and not yet handed to it, shared by the hub's connection (any
// thread) and the window (main thread).
struct EventQueue {
  zor_core::Mutex mu;
  std::deque<QueuedEvent> queued GUARDED_BY(mu);
  // How many events were ever posted: a reply waits for those posted before it.
  std::uint64_t posted GUARDED_BY(mu) = 0;
  // A wake-up of the main thread is on its way, or the window will take the rest of the queue
  // on its own: set while the queue is not empty.
  bool armed GUARDED_BY(mu) = false;
};

// A reply held back until the events posted before it have gone to the page.
struct WaitingReply {
  std::uint64_t after_events;
  std::unique_ptr<PendingReply> reply;
  std::string envelope;
};

}  // namespace

struct MainWindow::Impl : std::enable_shared_from_this<Impl> {
  PageBridge* bridge = nullptr;
  MainWindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  PageId page = 0;
  std::string allowed_once;
  std::deque<WebKitScriptMessageReply*> unanswered;
  const std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  // Main thread only, as the rest of the window.
  guint flush_timer = 0;
  gint64 last_flush_us = 0;
  // The page has not yet run the last call: the next waits for it, so calls never pile up in
  // the web process ahead of its rendering when the page takes longer than a frame.
  bool call_running = false;
  // Events taken from the queue so far (sent to the page, or dropped with a page that is not
  // the app's), and the replies waiting for earlier events, oldest first.
  std::uint64_t handed = 0;
  std::deque<WaitingReply> waiting_replies;
  // Bytes of events handed since the heap was last trimmed; whether a trim waits for idle.
  std::size_t handed_bytes = 0;
  bool trim_waiting = false;

  // Main thread: once the queue has drained after a long run of events, trims the heap when
  // the main loop is idle.
  void trim_after_drain() {
    if (handed_bytes < kTrimAfterBytes || trim_waiting || call_running) return;
    {
      zor_core::MutexLock lock(events->mu);
      if (!events->queued.empty()) return;
    }
    trim_waiting = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          if (auto live = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            live->trim_waiting = false;
            live->handed_bytes = 0;
            zor_core::heap::release_free();
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  // Kept, not dropped: a dropped reply would answer the page with undefined.
  void keep_unanswered(WebKitScriptMessageReply* reply) {
    unanswered.push_back(webkit_script_message_reply_ref(reply));
    if (unanswered.size() > kUnansweredKept) {
      webkit_script_message_reply_unref(unanswered.front());
      unanswered.pop_front();
    }
  }

  bool shows_app() const { return is_app_uri(text_of(webkit_web_view_get_uri(view))); }

  // Main thread: the queue may have events. A lone event goes at once; one within a frame of the
  // last call, or while the page still runs it, waits for both, so a burst becomes one call.
  void events_queued() {
    if (flush_timer != 0 || call_running) return;
    {
      zor_core::MutexLock lock(events->mu);
      if (events->queued.empty()) return;
    }
    const gint64 wait_us = last_flush_us + kFrameUs - g_get_monotonic_time();
    if (wait_us <= 0) {
      flush_events();
      return;
    }
    flush_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->flush_timer = 0;
          self->flush_events();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Main thread: a reply goes once the events posted before it went, after them.
  void reply_after_events(std::unique_ptr<PendingReply> reply, std::string envelope) {
    std::uint64_t posted = 0;
    {
      zor_core::MutexLock lock(events->mu);
      posted = events->posted;
    }
    waiting_replies.push_back({posted, std::move(reply), std::move(envelope)});
    answer_due_replies();
    if (!waiting_replies.empty()) events_queued();
  }

  void answer_due_replies() {
    while (!waiting_replies.empty() && waiting_replies.front().after_events <= handed) {
      const WaitingReply due = std::move(waiting_replies.front());
      waiting_replies.pop_front();
      due.reply->answer(due.envelope);
    }
  }

  // Main thread: hands the oldest queued events, up to kEventBatchBytes of them (at least one),
  // to the page in one script call, in order; the rest go in the next calls, so the page can
  // draw a frame between two of them however far the events ran ahead.
  void flush_events() {
    if (flush_timer != 0) {
      g_source_remove(flush_timer);
      flush_timer = 0;
    }
    std::vector<QueuedEvent> taken;
    {
      zor_core::MutexLock lock(events->mu);
      std::size_t bytes = 0;
      while (!events->queued.empty()) {
        QueuedEvent& next = events->queued.front();
        const std::size_t size = next.event.size() + next.payload.size();
        if (!taken.empty() && bytes + size > kEventBatchBytes) break;
        bytes += size;
        taken.push_back(std::move(next));
        events->queued.pop_front();
      }
      events->armed = !events->queued.empty();
      handed_bytes += bytes;
    }
    handed += taken.size();
    if (taken.empty()) {
      answer_due_replies();
      return;
    }
    last_flush_us = g_get_monotonic_time();
    if (view == nullptr || !shows_app()) {
      answer_due_replies();
      events_queued();  // the rest are let go a batch a frame as well
      return;
    }
    std::string list = "[";
    const auto put = [&list](std::string_view event, std::string_view payload) {
      if (list.size() > 1) list += ',';
      list += '[';
      zor_core::json::append_string(list, event);
      list += ',';
      zor_core::json::append_string(list, payload);
      list += ']';
    };
    // A run of one conversation's deltas goes as the one delta the page makes of it.
    ipc::TokenRun tokens;
    for (const QueuedEvent& queued : taken) {
      if (!g_utf8_validate(queued.event.data(), static_cast<gssize>(queued.event.size()),
                           nullptr) ||
          !g_utf8_validate(queued.payload.data(), static_cast<gssize>(queued.payload.size()),
                           nullptr)) {
        zor_core::log::warn(kTarget, "event dropped: not UTF-8",
                            {zor_core::log::text("event", queued.event)});
        continue;
      }
      const bool token = queued.event == ipc::kChatTokenEvent;
      if (token && tokens.add(queued.payload)) continue;
      if (!tokens.empty()) put(ipc::kChatTokenEvent, tokens.take());
      if (token && tokens.add(queued.payload)) continue;
      put(queued.event, queued.payload);
    }
    if (!tokens.empty()) put(ipc::kChatTokenEvent, tokens.take());
    if (list.size() == 1) {
      answer_due_replies();
      events_queued();
      return;
    }
    list += ']';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "list", g_variant_new_string(list.c_str()));
    call_running = true;
    // Held here and let go after the call: WebKit does not take the floating reference, and a
    // call's arguments (up to a batch of events) stayed in the heap for good.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(
        view, "window.__tarnBridge.deliverAll(list)", -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            zor_core::log::debug(kTarget, "event not delivered",
                                 {zor_core::log::text("error", error->message)});
            g_error_free(error);
          }
          if (auto live = weak->lock()) {
            live->call_running = false;
            live->events_queued();
            live->trim_after_drain();
          }
        },
        new std::weak_ptr<Impl>(weak_from_this()));
    g_variant_unref(arguments);
    // The call is on its way: a reply sent now reaches the page after it.
    answer_due_replies();
  }
};

namespace {

// The hub's view of the window: events wait in the window's queue, and the first one in an
// empty queue wakes the main thread to hand them to the view.
class ViewConnection : public PageConnection {
 public:
  explicit ViewConnection(const std::shared_ptr<MainWindow::Impl>& impl)
      : impl_(impl), events_(impl->events) {}
  void post_event(std::string_view event, std::string_view payload_json) override {
    {
      zor_core::MutexLock lock(events_->mu);
      events_->queued.push_back({std::string(event), std::string(payload_json)});
      ++events_->posted;
      if (events_->armed) return;
      events_->armed = true;
    }
    post_to_main([impl = impl_] {
      if (auto live = impl.lock()) live->events_queued();
    });
  }

 private:
  std::weak_ptr<MainWindow::Impl> impl_;
  const std::shared_ptr<EventQueue> events_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  // The loop that delivers this runs only once the window is attached.
  if (impl->bridge == nullptr) zor_core::panic("a page message before the bridge was attached");
  const std::string uri = text_of(webkit_web_view_get_uri(impl->view));
  if (!is_app_uri(uri) || !jsc_value_is_string(value)) {
    zor_core::log::warn(kTarget, "page message refused: not from the app's page",
                        {zor_core::log::text("uri", uri)});
    impl->keep_unanswered(reply);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text_of(text);
  g_free(text);
  // Freed on the main thread only, once answered: the sink itself may be dropped on any thread,
  // and the context must not go there.
  auto* pending = new PendingReply(reply, value);
  std::weak_ptr<MainWindow::Impl> weak = impl->weak_from_this();
  const bool taken =
      impl->bridge->handle_message(impl->page, message, [weak, pending](std::string envelope) {
        post_to_main([weak, pending, envelope = std::move(envelope)] {
          std::unique_ptr<PendingReply> owned(pending);
          // Events posted before the reply reach the page before it, as they did one call each.
          if (auto live = weak.lock()) live->reply_after_events(std::move(owned), envelope);
        });
      });
  if (!taken) {
    // A message that does not read is never answered (its sink is never called).
    impl->keep_unanswered(reply);
    delete pending;
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* impl = static_cast<MainWindow::Impl*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri =
      text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (!impl->allowed_once.empty() && uri == impl->allowed_once &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    impl->allowed_once.clear();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only a link the user clicked goes to the opener, not a script's navigation, even one run
  // from a click handler.
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const NavigationVerdict verdict = judge_navigation(uri, clicked);
  if (verdict == NavigationVerdict::kAllow &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::kOpenExternal) {
    impl->options.open_link(uri);
  } else {
    zor_core::log::warn(kTarget, "navigation refused", {zor_core::log::text("uri", uri)});
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no listeners of its own.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    if (impl->bridge != nullptr) impl->bridge->hub().clear_listens(impl->page);
  }
}

}  // namespace

MainWindow::MainWindow(PageBridge& bridge, const AssetSource& assets, MainWindowOptions options)
    : MainWindow(assets, std::move(options)) {
  attach(bridge);
}

MainWindow::MainWindow(const AssetSource& assets, MainWindowOptions options)
    : impl_(std::make_shared<Impl>()) {
  Impl& impl = *impl_;
  impl.options = std::move(options);
  if (!impl.options.open_link) {
    impl.options.open_link = [](std::string_view url) {
      if (auto opened = open_url_with("xdg-open", url); !opened) {
        zor_core::log::warn(kTarget, "link not opened",
                            {zor_core::log::text("error", opened.error())});
      }
    };
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (impl.options.web_data_dir) {
    const std::string base = impl.options.web_data_dir->string();
    const std::string cache = (*impl.options.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  impl.context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  register_app_scheme(impl.context, assets);

  impl.content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script_webkit().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  webkit_user_content_manager_add_script(impl.content, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandlerName);
  g_signal_connect(impl.content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content,
                                                                         handler.c_str(), nullptr);

  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                           "user-content-manager", impl.content, nullptr));
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(impl.window);
  gtk_widget_set_name(impl.window, std::string(kWindowLabel).c_str());
  gtk_window_set_role(GTK_WINDOW(impl.window), std::string(kWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(impl.window), std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl.window), kWindowWidth, kWindowHeight);
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  const std::string index_uri(kAppIndexUri);
  if (auto document = index_document(assets)) {
    webkit_web_view_load_html(impl.view, document->c_str(), index_uri.c_str());
  } else {
    webkit_web_view_load_uri(impl.view, index_uri.c_str());
  }
}

void MainWindow::attach(PageBridge& bridge) {
  Impl& impl = *impl_;
  if (impl.bridge != nullptr) zor_core::panic("the main window was attached twice");
  impl.bridge = &bridge;
  impl.page = bridge.hub().attach(std::make_shared<ViewConnection>(impl_));
}

MainWindow::~MainWindow() {
  Impl& impl = *impl_;
  if (impl.bridge != nullptr) impl.bridge->hub().detach(impl.page);
  if (impl.flush_timer != 0) g_source_remove(impl.flush_timer);
  impl.flush_timer = 0;
  g_signal_handlers_disconnect_by_data(impl.view, &impl);
  g_signal_handlers_disconnect_by_data(impl.content, &impl);
  for (WebKitScriptMessageReply* reply : impl.unanswered) webkit_script_message_reply_unref(reply);
  impl.unanswered.clear();
  gtk_widget_destroy(impl.window);
  g_object_unref(impl.window);
  impl.view = nullptr;
  g_object_unref(impl.content);
  g_object_unref(impl.context);
}

void MainWindow::add_style_sheet(std::string_view css) {
  const std::string text(css);
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, kAppPages, nullptr);
  webkit_user_content_manager_add_style_sheet(impl_->content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

std::string_view page_background(std::string_view theme) {
  return theme == "light" ? "#ffffff" : "#1e1f22";
}

void MainWindow::set_background(std::string_view colour) {
  const std::string text(colour);
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, text.c_str())) return;
  webkit_web_view_set_background_color(impl_->view, &rgba);
  // The window behind the view shows before the web process draws its first frame.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + text + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(impl_->window),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

GtkWindow* MainWindow::window() const { return GTK_WINDOW(impl_->window); }
WebKitWebView* MainWindow::view() const { return impl_->view; }
void MainWindow::show() { gtk_widget_show_all(impl_->window); }

void MainWindow::load_uri_for_testing(std::string_view uri) {
  impl_->allowed_once = std::string(uri);
  webkit_web_view_load_uri(impl_->view, impl_->allowed_once.c_str());
}

}  // namespace tarn_agent::platform
