// Control calls of the fake provider that the LLM tests add to FakeProviderProcess: opening a
// stream's next gate and waiting for requests to arrive.
#pragma once

#include <curl/curl.h>

#include <string>

#include "support/fake_provider_process.h"

namespace zor_test {

// The status of a control call (0 when it could not be made).
inline long provider_control(const FakeProviderProcess& provider, const std::string& path,
                             bool post) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  const std::string url = provider.root_url() + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_easy_cleanup(curl);
  return status;
}

// Opens the next gate; returns once the bytes up to the gate after it are written.
inline bool release_gate(const FakeProviderProcess& provider) {
  return provider_control(provider, "/__release", true) == 200;
}

// Waits until `count` requests have come since the last script.
inline bool wait_requests(const FakeProviderProcess& provider, int count = 1) {
  return provider_control(provider, "/__wait_requests?count=" + std::to_string(count), false) ==
         200;
}

}  // namespace zor_test
