/*
 * Answers WebKit's requests for the app scheme out of an asset source. Registration hands the
 * source to WebKit as the callback's user data, serve looks up the requested path in it, and
 * finish turns either the asset or a 404 text into a response. Both outcomes carry the same policy
 * headers because both go through finish.
 */
#include "platform/app_scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_policy.h"

namespace tarn_agent::platform {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& mime) {
  const gsize size = body.size();
  // The memory stream reads these bytes in place, so they need a stable heap address, and the size
  // has to be taken before the move. The stream's own free function does nothing because the
  // object data attached below owns the string.
  auto* held = new std::string(std::move(body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(held->data(), static_cast<gssize>(size), [](gpointer) {});
  // The string lives as long as the stream's data.
  g_object_set_data_full(G_OBJECT(stream), "tarn-body", held,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // The bare type for WebKit's own checks; the header keeps the charset.
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPageCsp).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so only the response and the stream are
  // unreferenced below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* assets = static_cast<const AssetSource*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri != nullptr && path != nullptr && is_app_uri(uri)) {
    if (auto asset = assets->find(asset_path_of(path))) {
      return finish(request, 200, "OK", std::move(asset->bytes), asset->mime);
    }
  }
  finish(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetSource& assets) {
  const std::string scheme(kAppScheme);
  // The context keeps this raw pointer for serve, which casts it back to const. The null destroy
  // callback leaves ownership with the caller.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<AssetSource*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace tarn_agent::platform
