// The fake OpenAI-compatible provider for tests. Listens on 127.0.0.1 at an ephemeral port,
// prints the port as the first line of standard output, and answers from a script (the format
// of core/tests/support/fake_llm_client.h) given with --script FILE or POSTed to /__script.
// README.md beside this file lists the endpoints.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/llm_script.h"

namespace {

namespace script_ns = zor_test::llm_script;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The longest a stall or a wait of the control endpoints lasts.
constexpr auto kLongestHold = std::chrono::seconds(120);

class Provider {
 public:
  void set_script(script_ns::Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
    next_ = 0;
    requests_ = json::array();
    closed_ = 0;
    gates_reached_ = gates_released_ = streams_ended_ = 0;
    ++generation_;
    cv_.notify_all();
  }

  void record(const httplib::Request& req) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[lower] = value;
    }
    std::lock_guard lock(mu_);
    requests_.push_back(
        {{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}});
    cv_.notify_all();
  }

  // Until `count` requests have come since the last script; the count so far at the cap.
  size_t wait_requests(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLongestHold, [&] { return requests_.size() >= count; });
    return requests_.size();
  }

  // A stream at a gate: waits until the test releases it (or a new script comes). False when
  // it ended early.
  bool pass_gate() {
    std::unique_lock lock(mu_);
    const std::uint64_t generation = generation_;
    ++gates_reached_;
    cv_.notify_all();
    return cv_.wait_for(lock, kLongestHold, [&] {
      return generation_ != generation || gates_released_ >= gates_reached_;
    }) && generation_ == generation;
  }

  // Opens the next gate, then waits until the stream has written everything up to the gate
  // after it (or has ended), so the test knows those bytes are on their way.
  void release_gate() {
    std::unique_lock lock(mu_);
    const size_t ended = streams_ended_;
    ++gates_released_;
    cv_.notify_all();
    cv_.wait_for(lock, kLongestHold,
                 [&] { return gates_reached_ > gates_released_ || streams_ended_ > ended; });
  }

  void note_stream_ended() {
    std::lock_guard lock(mu_);
    ++streams_ended_;
    cv_.notify_all();
  }

  std::optional<script_ns::Reply> next_reply() {
    std::lock_guard lock(mu_);
    if (next_ >= script_.replies.size()) return std::nullopt;
    return script_.replies[next_++];
  }

  std::optional<script_ns::RefuseOver> refuse_over() {
    std::lock_guard lock(mu_);
    return script_.refuse_over;
  }

  std::optional<json> models() {
    std::lock_guard lock(mu_);
    return script_.models;
  }
  std::optional<json> show() {
    std::lock_guard lock(mu_);
    return script_.show;
  }
  json requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  void note_closed() {
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }

  // Until `count` streamed replies saw their client go away; the count so far at the cap.
  size_t wait_closed(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kLongestHold, [&] { return closed_ >= count; });
    return closed_;
  }

  // Sleeps; ends early when a new script is set. False when it ended early.
  bool hold(std::chrono::milliseconds duration) {
    std::unique_lock lock(mu_);
    const std::uint64_t generation = generation_;
    return !cv_.wait_for(lock, duration, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  script_ns::Script script_;       // Guarded by mu_.
  size_t next_ = 0;                // Guarded by mu_.
  json requests_ = json::array();  // Guarded by mu_.
  size_t closed_ = 0;              // Guarded by mu_.
  size_t gates_reached_ = 0;       // Guarded by mu_.
  size_t gates_released_ = 0;      // Guarded by mu_.
  size_t streams_ended_ = 0;       // Guarded by mu_.
  std::uint64_t generation_ = 0;   // Guarded by mu_.
};

bool wants_stream(const std::string& body) {
  json request = json::parse(body, nullptr, false);
  return request.is_object() && request.value("stream", false) == true;
}

void answer_failure(const script_ns::Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (reply.retry_after) res.set_header("Retry-After", *reply.retry_after);
  res.set_content(reply.body.value_or(""), reply.content_type.value_or("application/json"));
}

void answer_whole(Provider& provider, const script_ns::Reply& reply, httplib::Response& res) {
  script_ns::WholeReply whole = script_ns::whole_reply(reply);
  if (whole.delay.count() > 0 && !provider.hold(whole.delay)) return;
  if (whole.stalls) {
    provider.hold(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestHold));
    return;
  }
  const std::string body = reply.body.value_or(whole.body);
  const std::string type = reply.content_type.value_or("application/json");
  if (whole.cut) {
    // Announces the whole length, sends half of it, then drops the connection.
    res.set_content_provider(body.size(), type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                               return false;
                             });
    return;
  }
  res.set_content(body, type);
}

// Writes the steps of a streamed body; false when it ends without its proper end (a cut, a
// stall, a client gone).
bool write_steps(Provider& provider, const std::vector<script_ns::Step>& steps,
                 httplib::DataSink& sink) {
  for (const script_ns::Step& step : steps) {
    switch (step.kind) {
      case script_ns::Step::Kind::kBytes:
        if (!sink.write(step.bytes.data(), step.bytes.size())) {
          provider.note_closed();
          return false;
        }
        break;
      case script_ns::Step::Kind::kDelay:
        if (!provider.hold(step.delay)) return false;
        break;
      case script_ns::Step::Kind::kGate:
        if (!provider.pass_gate()) return false;
        break;
      case script_ns::Step::Kind::kStall: {
        const auto until = Clock::now() + kLongestHold;
        if (!step.stall.keepalive) {
          provider.hold(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestHold));
          return false;
        }
        while (Clock::now() < until) {
          static constexpr std::string_view kPing = ": stall\n\n";
          if (!sink.write(kPing.data(), kPing.size())) {
            provider.note_closed();
            return false;
          }
          if (!provider.hold(*step.stall.keepalive)) return false;
        }
        return false;
      }
      case script_ns::Step::Kind::kCut:
        return false;
    }
  }
  return true;
}

void answer_stream(Provider& provider, const script_ns::Reply& reply, httplib::Response& res) {
  std::vector<script_ns::Step> steps;
  if (reply.body) {
    steps.push_back(script_ns::Step{script_ns::Step::Kind::kBytes, *reply.body, {}, {}});
  } else {
    steps = script_ns::stream_steps(reply);
  }
  const bool close_delimited = reply.close_delimited;
  auto provide = [&provider, steps = std::move(steps), close_delimited](size_t,
                                                                        httplib::DataSink& sink) {
    const bool whole = write_steps(provider, steps, sink);
    provider.note_stream_ended();
    // A chunked body ends properly with its last chunk; a cut one drops the connection
    // without it. A close-delimited body ends when the connection drops, which returning
    // false does at once.
    if (whole && !close_delimited) sink.done();
    return whole && !close_delimited;
  };
  const std::string type = reply.content_type.value_or("text/event-stream");
  if (close_delimited) {
    res.set_header("Connection", "close");
    res.set_content_provider(type, std::move(provide));
  } else {
    res.set_chunked_content_provider(type, std::move(provide));
  }
}

// The text with each {name} replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// The refusal of a request of `tokens` for its length, as the style's server words it, or the
// script's own body with the request's figures.
std::string refusal_body(const script_ns::RefuseOver& refuse, const std::string& request_body) {
  const std::uint64_t tokens = request_body.size() / 4;
  const std::string limit = std::to_string(refuse.tokens);
  const std::string sent = std::to_string(tokens);
  if (refuse.body) {
    const json request = json::parse(request_body, nullptr, false);
    std::uint64_t for_tools = 0;
    if (request.is_object() && request.contains("tools"))
      for_tools = request["tools"].dump().size() / 4;
    return filled(*refuse.body,
                  {{"limit", limit},
                   {"sent", sent},
                   {"tools", std::to_string(for_tools)},
                   {"messages", std::to_string(tokens - std::min(tokens, for_tools))}});
  }
  if (refuse.style == "openai") {
    return json{{"error",
                 {{"message", "This model's maximum context length is " + limit +
                                  " tokens. However, your messages resulted in " + sent +
                                  " tokens. Please reduce the length of the messages."},
                  {"type", "invalid_request_error"},
                  {"param", "messages"},
                  {"code", "context_length_exceeded"}}}}
        .dump();
  }
  if (refuse.style == "anthropic") {
    return json{{"type", "error"},
                {"error",
                 {{"type", "invalid_request_error"},
                  {"message", "prompt is too long: " + sent + " tokens > " + limit + " maximum"}}}}
        .dump();
  }
  if (refuse.style == "llama.cpp") {
    return json{{"error",
                 {{"code", 400},
                  {"message", "the request exceeds the available context size, try increasing it"},
                  {"type", "exceed_context_size_error"},
                  {"n_prompt_tokens", tokens},
                  {"n_ctx", refuse.tokens}}}}
        .dump();
  }
  return json{{"error",
               {{"message", "the input length exceeds the context length"},
                {"type", "api_error"},
                {"param", nullptr},
                {"code", nullptr}}}}
      .dump();
}

void install_routes(httplib::Server& server, Provider& provider) {
  server.Post(R"((.*)/chat/completions)", [&](const httplib::Request& req, httplib::Response& res) {
    provider.record(req);
    if (auto refuse = provider.refuse_over()) {
      const std::uint64_t tokens = req.body.size() / 4;
      if (tokens > refuse->tokens) {
        const std::string body = refusal_body(*refuse, req.body);
        if (refuse->in_stream && wants_stream(req.body)) {
          res.set_content(
              "data: " + json{{"error", {{"message", body}, {"code", 400}}}}.dump() + "\n\n",
              "text/event-stream");
          return;
        }
        res.status = refuse->status;
        res.set_content(body, refuse->content_type);
        return;
      }
    }
    auto reply = provider.next_reply();
    if (!reply) {
      res.status = 500;
      res.set_content(R"({"error":{"message":"fake provider: no scripted reply left"}})",
                      "application/json");
      return;
    }
    if (reply->delay.count() > 0 && !provider.hold(reply->delay)) return;
    if (reply->transport_error) {
      res.status = 500;
      res.set_content("transport_error is not supported by the fake provider", "text/plain");
      return;
    }
    if (reply->status != 200) return answer_failure(*reply, res);
    if (wants_stream(req.body)) return answer_stream(provider, *reply, res);
    answer_whole(provider, *reply, res);
  });

  server.Get(R"((.*)/models)", [&](const httplib::Request& req, httplib::Response& res) {
    provider.record(req);
    const std::optional<json> models = provider.models();
    if (models && models->is_object()) {
      res.status = models->value("status", 200);
      res.set_content(models->value("body", ""), "application/json");
      return;
    }
    json data = json::array();
    if (models) {
      for (const json& id : *models) data.push_back({{"id", id}, {"object", "model"}});
    }
    res.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
  });

  server.Post(R"((.*)/api/show)", [&](const httplib::Request& req, httplib::Response& res) {
    provider.record(req);
    if (auto show = provider.show()) {
      res.set_content(show->dump(), "application/json");
    } else {
      res.status = 404;
      res.set_content(R"({"error":"model not found"})", "application/json");
    }
  });

  server.Post("/__script", [&](const httplib::Request& req, httplib::Response& res) {
    auto script = script_ns::parse_script(req.body);
    if (!script) {
      res.status = 400;
      res.set_content(script.error(), "text/plain");
      return;
    }
    provider.set_script(std::move(script).value());
    res.set_content("{}", "application/json");
  });

  server.Get("/__requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(provider.requests().dump(), "application/json");
  });

  server.Post("/__release", [&](const httplib::Request&, httplib::Response& res) {
    provider.release_gate();
    res.set_content("{}", "application/json");
  });

  server.Get("/__wait_requests", [&](const httplib::Request& req, httplib::Response& res) {
    const size_t count = req.has_param("count") ? std::stoul(req.get_param_value("count")) : 1;
    const size_t got = provider.wait_requests(count);
    res.status = got >= count ? 200 : 408;
    res.set_content(json{{"requests", got}}.dump(), "application/json");
  });

  server.Get("/__wait_closed", [&](const httplib::Request& req, httplib::Response& res) {
    const size_t count = req.has_param("count") ? std::stoul(req.get_param_value("count")) : 1;
    const size_t closed = provider.wait_closed(count);
    res.status = closed >= count ? 200 : 408;
    res.set_content(json{{"closed", closed}}.dump(), "application/json");
  });
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies (an ASan report, a crash) must not leave the provider holding its pipe
  // open: once the test process is gone, the provider is re-parented and ends.
  std::thread([parent = getppid()] {
    while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    _exit(0);
  }).detach();
  Provider provider;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      auto text = read_file(argv[++i]);
      if (!text) {
        std::cerr << "fake_provider: cannot read " << argv[i] << "\n";
        return 2;
      }
      auto script = script_ns::parse_script(*text);
      if (!script) {
        std::cerr << "fake_provider: " << script.error() << "\n";
        return 2;
      }
      provider.set_script(std::move(script).value());
    } else {
      std::cerr << "usage: fake_provider [--script FILE]\n";
      return 2;
    }
  }
  httplib::Server server;
  // httplib drops a connection whose request has not come within 5 s (its keep-alive wait, the
  // first request's too) and a reply the client has not read within 5 s; a loaded client can
  // take that long, and would see its request fail. Idle connections now hold a thread for a
  // minute, so there are threads for many.
  server.set_keep_alive_timeout(60);
  server.set_read_timeout(std::chrono::minutes(10));
  server.set_write_timeout(std::chrono::minutes(10));
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  install_routes(server, provider);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "fake_provider: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
