// libcurl's functions that this program calls, loaded on their first call rather than by the
// dynamic loader at the start: libcurl and its chain of TLS, LDAP, RTMP and SSH libraries cost
// the process about 15 ms before main, while the window waits; the first call comes from building
// the chat client, on the start-up thread that builds the state beside the window. Each function
// forwards to libcurl's own, found once with dlsym; the declarations are curl.h's.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void* library() {
  static void* const handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // Nothing to call instead: the HTTP client cannot exist without it.
      std::fprintf(stderr, "libcurl could not be loaded: %s\n", dlerror());
      std::abort();
    }
    return h;
  }();
  return handle;
}

template <typename Fn>
Fn resolve(const char* name) {
  void* found = dlsym(library(), name);
  if (found == nullptr) {
    std::fprintf(stderr, "libcurl has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(found);
}

#define ZOR_CURL_FORWARD(name) static const auto real = resolve<decltype(&name)>(#name)

}  // namespace

// curl.h fixes these signatures, an enum before the "...". Both enums are int-sized (their values
// need no promotion), so va_start after them is sound; clang warns for any enum there.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  ZOR_CURL_FORWARD(curl_global_init);
  return real(flags);
}

CURL* curl_easy_init() {
  ZOR_CURL_FORWARD(curl_easy_init);
  return real();
}

// The one value after the option has the type the option's number range names (curl.h's
// CURLOPTTYPE_*), as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  ZOR_CURL_FORWARD(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(handle, option, va_arg(args, curl_off_t));
  } else {
    code = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  ZOR_CURL_FORWARD(curl_easy_perform);
  return real(handle);
}

// Every kind of information is asked for with a pointer to where it goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  ZOR_CURL_FORWARD(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) {
  ZOR_CURL_FORWARD(curl_easy_cleanup);
  real(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  ZOR_CURL_FORWARD(curl_easy_strerror);
  return real(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  ZOR_CURL_FORWARD(curl_slist_append);
  return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  ZOR_CURL_FORWARD(curl_slist_free_all);
  real(list);
}

CURLM* curl_multi_init() {
  ZOR_CURL_FORWARD(curl_multi_init);
  return real();
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  ZOR_CURL_FORWARD(curl_multi_cleanup);
  return real(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  ZOR_CURL_FORWARD(curl_multi_add_handle);
  return real(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  ZOR_CURL_FORWARD(curl_multi_remove_handle);
  return real(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  ZOR_CURL_FORWARD(curl_multi_perform);
  return real(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready) {
  ZOR_CURL_FORWARD(curl_multi_poll);
  return real(multi, extra, extra_count, timeout_ms, ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  ZOR_CURL_FORWARD(curl_multi_wakeup);
  return real(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  ZOR_CURL_FORWARD(curl_multi_info_read);
  return real(multi, queued);
}

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
