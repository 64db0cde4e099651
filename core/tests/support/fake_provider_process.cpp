/*
 * Runs the fake provider as a child process and talks to it over loopback HTTP. The constructor
 * starts it and blocks until it has printed its port, from which the URLs are built, so a
 * constructed object is ready for use. The script, the recorded requests and the wait for closed
 * connections go through one blocking control request each. The destructor ends the child.
 */
#include "support/fake_provider_process.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

extern char** environ;

namespace zor_test {
namespace {

// libcurl may deliver a body in several parts, hence the append. Returning a count other than the
// one received would make it fail the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One blocking control request; the status, or 0 when it could not be made.
long control(const std::string& url, const std::string* post_body, std::string& out) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Ignores proxy settings from the environment, which could otherwise send these loopback
  // requests elsewhere.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  // As JSON: the server caps a form body at 8 KB, and a script can be longer.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (post_body) {
    // libcurl does not copy this buffer, so post_body must live until the transfer is done. The
    // explicit size below keeps it from measuring the text by its terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return status;
}

}  // namespace

FakeProviderProcess::FakeProviderProcess() {
  const std::string program = std::string(ZOR_BINARY_DIR) + "/fake_provider";
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end: while it stays open, the read loop below would never see
  // end of file if the child exits without printing a line.
  close(out[1]);
  if (spawned != 0) {
    std::cerr << "cannot start " << program << "\n";
    std::abort();
  }
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // atoi gives 0 for an empty or non-numeric line, so both end in the check below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    std::cerr << "fake_provider printed no port\n";
    std::abort();
  }
}

FakeProviderProcess::~FakeProviderProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie until the test process ends.
    waitpid(pid_, nullptr, 0);
  }
}

std::string FakeProviderProcess::root_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeProviderProcess::base_url() const { return root_url() + "/v1"; }

bool FakeProviderProcess::set_script(std::string_view script_json) {
  std::string out;
  const std::string body(script_json);
  const long status = control(root_url() + "/__script", &body, out);
  if (status != 200) std::cerr << "fake_provider refused the script: " << out << "\n";
  return status == 200;
}

nlohmann::json FakeProviderProcess::requests() {
  std::string out;
  if (control(root_url() + "/__requests", nullptr, out) != 200) return nlohmann::json::array();
  // With exceptions off, a reply that is not JSON yields a discarded value, whereas a failed
  // request yields an empty array.
  return nlohmann::json::parse(out, nullptr, false);
}

// Blocks for as long as the server holds back its answer, since control sets no overall timeout.
bool FakeProviderProcess::wait_closed(int count) {
  std::string out;
  return control(root_url() + "/__wait_closed?count=" + std::to_string(count), nullptr, out) == 200;
}

}  // namespace zor_test
