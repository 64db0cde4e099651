// The floor of window_start_bench's long conversation: the page's own build in a bare GTK3 window
// of the program's size, with no program behind it. One WebKitGTK view (an ephemeral website
// data manager, so no local storage carries over between runs) loads the page as the program
// serves it: index.html as the document of tarn://app/index.html with the page's
// Content-Security-Policy first in its head, every other file through the tarn scheme with the
// same policy. The scripts given (the e2e fake bridge, then the data it holds) are injected at
// document start, before the page's own; a style sheet given is added as a user sheet, as the
// program adds its font list. Once the page has painted its first frame this process sends one
// request to URL (the page's policy lets it reach no other origin), so the floor and the program
// are timed by the same request reaching the same server.
//   bare_page PAGE_DIR URL [--script FILE]... [--style CSS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Only constants: the window's size, the page's policy and address, as the program has them.
#include "platform/main_window.h"
#include "platform/page_assets.h"
#include "platform/page_policy.h"

namespace {

namespace fs = std::filesystem;
namespace platform = tarn_agent::platform;

const std::string kPageCsp(platform::kPageCsp);

const gchar* const kAppPages[] = {"tarn://app/*", nullptr};

struct Options {
  fs::path page_dir;
  std::string url;
  std::vector<fs::path> scripts;
  std::string style;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string mime_of(const fs::path& path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  const std::string ext = path.extension().string();
  for (const auto& [known, mime] : kTypes) {
    if (known == ext) return std::string(mime);
  }
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, int status, std::string body,
            const std::string& mime) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kPageCsp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// tarn://app/<path>: the file of that path under the page's folder, nothing outside it.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const fs::path& root = static_cast<const Options*>(data)->page_dir;
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const fs::path file = (root / path).lexically_normal();
  const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  std::optional<std::string> body;
  if (end == root.end() && path.find("..") == std::string::npos) body = read_file(file);
  if (!body) return finish(request, 404, "Not Found", "text/plain; charset=utf-8");
  finish(request, 200, std::move(*body), mime_of(file));
}

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Options options{fs::absolute(argv[1]).lexically_normal(), argv[2], {}, {}};
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--script") {
      options.scripts.emplace_back(argv[i + 1]);
    } else if (flag == "--style") {
      options.style = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if ((argc - 3) % 2 != 0) return std::nullopt;
  return options;
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The page has drawn its first frame: one request to the URL, its answer not read.
void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static bool sent = false;
  if (sent) return;
  sent = true;
  auto* session = static_cast<SoupSession*>(data);
  SoupMessage* message = soup_message_new(
      "GET", static_cast<const char*>(g_object_get_data(G_OBJECT(session), "url")));
  if (message == nullptr) return;
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        if (body != nullptr) g_bytes_unref(body);
      },
      nullptr);
  g_object_unref(message);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse(argc, argv);
  const std::optional<std::string> index =
      parsed ? read_file(parsed->page_dir / "index.html") : std::nullopt;
  if (!parsed || !index || index->find("<head>") == std::string::npos) {
    g_printerr("usage: bare_page PAGE_DIR URL [--script FILE]... [--style CSS]\n");
    return 2;
  }
  static const Options options = *parsed;
  std::vector<std::string> scripts;
  for (const fs::path& file : options.scripts) {
    auto source = read_file(file);
    if (!source) {
      g_printerr("bare_page: %s cannot be read\n", file.c_str());
      return 2;
    }
    scripts.push_back(std::move(*source));
  }
  gtk_init(&argc, &argv);

  const std::string scheme(platform::kAppScheme);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<Options*>(&options), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& source : scripts) add_script(content, source);
  // Two frames after the document is parsed (the page's modules have run by then): the first
  // paints the page, the second runs once that frame is on screen.
  add_script(
      content,
      "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => "
      "requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(''))));");
  if (!options.style.empty()) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(options.style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, kAppPages, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  SoupSession* session = soup_session_new();
  g_object_set_data(G_OBJECT(session), "url", const_cast<char*>(options.url.c_str()));
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), session);
  webkit_user_content_manager_register_script_message_handler(content, "painted");

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-page");
  gtk_window_set_default_size(GTK_WINDOW(window), platform::kWindowWidth, platform::kWindowHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string document = *index;
  document.insert(
      document.find("<head>") + 6,
      std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kPageCsp + "\">");
  webkit_web_view_load_html(view, document.c_str(), std::string(platform::kAppIndexUri).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(session);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
