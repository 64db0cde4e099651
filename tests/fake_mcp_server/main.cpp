// The fake MCP server for tests: answers JSON-RPC requests on its standard streams from the
// script given with --script FILE. README.md beside this file lists the script's keys.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "util/json/text_reader.h"

namespace {

using nlohmann::json;

// Stays an empty object without --script, so each lookup falls back to its default.
json g_script = json::object();
std::ofstream g_log;

// A server that keeps ids in 32-bit integers answers with what is left of them.
json as_sent_back(const json& id) {
  // Only integer ids are narrowed: 4294967297 (2^32 + 1) goes back as 1, while a string id is
  // returned unchanged.
  if (!g_script.value("ids_as_int32", false) || !id.is_number_integer()) return id;
  return static_cast<int32_t>(id.get<int64_t>());
}

// The id of a reply as the script's `reply_id_form` writes it: "{}" stands for the number.
std::string with_id_form(std::string line, const json& id) {
  // Edits the finished text, since dump() would choose its own way to write the number. With the
  // form "{}.0", a result line starting {"id":7, becomes {"id":7.0, instead. The form must contain
  // "{}".
  if (!g_script.contains("reply_id_form") || !id.is_number_integer()) return line;
  // The keys are sorted, so a reply's line starts with its id.
  const std::string head = "{\"id\":" + id.dump() + ",";
  if (!line.starts_with(head)) return line;
  std::string form = g_script["reply_id_form"].get<std::string>();
  form.replace(form.find("{}"), 2, id.dump());
  return "{\"id\":" + form + "," + line.substr(head.size());
}

// The id is narrowed before the line is written, so with_id_form looks for the number that is
// really in the text. Messages with a method are this server's own requests and keep their id's
// form. The flush matters because the client waits on a pipe.
void send(json message) {
  if (message.contains("id")) message["id"] = as_sent_back(message["id"]);
  std::string line = message.dump();
  if (!message.contains("method"))
    line = with_id_form(std::move(line), message.value("id", json()));
  std::cout << line << "\n" << std::flush;
}

json reply(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

bool next_message(json& out) {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Logged before parsing, so the log also holds lines that are skipped below for not being a
    // JSON object.
    if (g_log.is_open()) g_log << line << "\n" << std::flush;
    auto parsed = zor_core::json::parse_value(line);
    if (parsed.has_value() && parsed->is_object()) {
      out = std::move(*parsed);
      return true;
    }
  }
  return false;
}

void wait_for_gate(const std::string& path) {
  // On a FIFO, open waits for a writer and the loop runs until all writers have closed. A path
  // that can't be opened counts as an open gate.
  int fd = ::open(path.c_str(), O_RDONLY);
  char buffer[64];
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

// Sends a request to the client and checks its answer; exits 7 when it is wrong.
void ask_client(const std::string& method, int n) {
  // A string id, such as "srv-1", can't be confused with a numeric id of the client's.
  std::string id = "srv-" + std::to_string(n);
  send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}});
  json message;
  while (next_message(message)) {
    // Anything else that arrives meanwhile is dropped without an answer.
    if (message.value("id", json()) != id) continue;
    // A ping must get an empty result; any other method must be refused with -32601, JSON-RPC's
    // "method not found".
    bool good = method == "ping" ? message.contains("result") && message["result"] == json::object()
                                 : message.contains("error") && message["error"].is_object() &&
                                       message["error"].value("code", 0) == -32601;
    if (good) return;
    std::cerr << "fake_mcp_server: wrong answer to " << method << ": " << message.dump() << "\n";
    std::exit(7);
  }
  // Input ended before the answer came, which counts as a wrong answer.
  std::exit(7);
}

void answer_initialize(const json& id) {
  // Written before the reply, so a client that doesn't drain standard error leaves the server
  // stuck here once the pipe is full. For 100000 bytes the loop writes 65536 and then 34464.
  if (g_script.contains("stderr_bytes")) {
    std::string block(65536, 'e');
    for (size_t left = g_script["stderr_bytes"].get<size_t>(); left > 0;) {
      size_t n = std::min(left, block.size());
      std::cerr.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    std::cerr.flush();
  }
  if (g_script.contains("gate")) wait_for_gate(g_script["gate"].get<std::string>());
  int n = 0;
  for (const json& item : g_script.value("before_initialize_reply", json::array())) {
    if (item.is_string()) {
      std::cout << item.get<std::string>() << "\n" << std::flush;
    } else if (item.contains("request")) {
      ask_client(item["request"].get<std::string>(), ++n);
    } else if (item.contains("raw_bytes")) {
      // The run has no newline, so whatever is written next continues the same line. This lets a
      // script build one overlong line.
      std::string block(1 << 20, 'x');
      for (size_t left = item["raw_bytes"].get<size_t>(); left > 0;) {
        size_t take = std::min(left, block.size());
        std::cout.write(block.data(), static_cast<std::streamsize>(take));
        left -= take;
      }
      std::cout.flush();
    }
  }
  json init = g_script.value("initialize", json::object());
  // The request stays unanswered, but the server goes on reading.
  if (init == "silent") return;
  if (init.contains("error")) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", init["error"]}});
    return;
  }
  send(reply(id, init.value("result",
                            json{{"protocolVersion", "2025-06-18"},
                                 {"capabilities", {{"tools", json::object()}}},
                                 {"serverInfo", {{"name", "fake-mcp"}, {"version", "1.2.3"}}}})));
}

void answer_tools_list(const json& id, const json& params) {
  if (g_script.value("tools_list", json()) == "silent") return;
  json pages = g_script.value("tool_pages", json::array({json::array()}));
  size_t page = 0;
  if (params.is_object() && params.contains("cursor")) {
    // Cursors are "p" and a page index, so "p2" gives page 2; without a cursor the first page, 0,
    // is sent.
    page = std::stoul(params["cursor"].get<std::string>().substr(1));
  }
  // Each reply offers a further cursor and tool names not used on other pages, such as t3_0 on
  // page 3, so the listing ends only when the client stops asking.
  if (g_script.contains("endless_tool_pages")) {
    json tools = json::array();
    for (size_t i = 0, n = g_script["endless_tool_pages"].get<size_t>(); i < n; ++i) {
      tools.push_back({{"name", "t" + std::to_string(page) + "_" + std::to_string(i)},
                       {"inputSchema", {{"type", "object"}}}});
    }
    send(reply(id, {{"tools", std::move(tools)}, {"nextCursor", "p" + std::to_string(page + 1)}}));
    return;
  }
  json result = {{"tools", page < pages.size() ? pages[page] : json::array()}};
  // With two pages, page 0 carries "p1" and page 1 carries no cursor. An index past the end gets
  // an empty list, also without one.
  if (page + 1 < pages.size()) result["nextCursor"] = "p" + std::to_string(page + 1);
  send(reply(id, result));
}

void answer_call(const json& id, const json& params, json& silent_ids) {
  std::string name = params.value("name", "");
  json calls = g_script.value("calls", json::object());
  if (!calls.contains(name)) {
    // A tool the script doesn't mention echoes its arguments as JSON text, so a test can check
    // what was passed.
    send(reply(id,
               {{"content", json::array({{{"type", "text"},
                                          {"text", params.value("arguments", json()).dump()}}})}}));
    return;
  }
  const json& call = calls[name];
  if (call == "silent") {
    // Kept so that the main loop can still answer this call once the client cancels it.
    silent_ids.push_back(id);
    return;
  }
  if (call.contains("exit")) std::exit(call["exit"].get<int>());
  for (const json& line : call.value("before", json::array())) {
    std::cout << line.get<std::string>() << "\n" << std::flush;
  }
  // as_id makes the reply carry an id other than the request's.
  const json& answered = call.contains("as_id") ? call["as_id"] : id;
  json answer = call.contains("error")
                    ? json{{"jsonrpc", "2.0"}, {"id", answered}, {"error", call["error"]}}
                    : reply(answered, call.value("result", json::object()));
  send(answer);
  if (call.value("twice", false)) send(answer);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--script") {
      std::ifstream in(argv[i + 1]);
      std::stringstream text;
      text << in.rdbuf();
      auto parsed = zor_core::json::parse_value(text.str());
      if (!parsed.has_value()) {
        std::cerr << "fake_mcp_server: bad script: " << parsed.error().display() << "\n";
        return 2;
      }
      g_script = std::move(*parsed);
    }
  }
  if (g_script.contains("pid_file")) {
    // The temporary stream closes here, so the pid is on disk before the server can exit through
    // exit_at_start.
    std::ofstream(g_script["pid_file"].get<std::string>()) << ::getpid();
  }
  if (g_script.contains("exit_at_start")) return g_script["exit_at_start"].get<int>();
  // Appends, so servers started one after another with the same script share one log.
  if (g_script.contains("log")) g_log.open(g_script["log"].get<std::string>(), std::ios::app);
  for (const json& line : g_script.value("at_start", json::array())) {
    std::cout << line.get<std::string>() << "\n" << std::flush;
  }
  // The child inherits the standard streams and keeps them open after the server itself has ended.
  if (g_script.value("fork_helper", false) && ::fork() == 0) {
    ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit leaves without running the exit handlers or flushing
    // stream buffers copied from the parent.
    _exit(127);
  }

  json silent_ids = json::array();
  json message;
  while (next_message(message)) {
    std::string method = message.value("method", "");
    // Null for a notification, which the branches below use to decide that no answer is due.
    json id = message.value("id", json());
    json params = message.value("params", json());
    if (method == "initialize") {
      answer_initialize(id);
      // From here on standard input is left unread, so the client's writes block once the pipe is
      // full; only a signal ends the process.
      if (g_script.value("never_read", false)) {
        while (true) ::pause();
      }
    } else if (method == "tools/list") {
      answer_tools_list(id, params);
    } else if (method == "tools/call") {
      answer_call(id, params, silent_ids);
    } else if (method == "notifications/cancelled") {
      // Sends a reply for a call the client has already given up, so a test can check how it
      // treats a late answer.
      json cancelled = params.value("requestId", json());
      for (const json& silent : silent_ids) {
        if (silent == cancelled) {
          send(reply(silent, {{"content", json::array({{{"type", "text"}, {"text", "late"}}})}}));
        }
      }
    } else if (method == "ping" && !id.is_null()) {
      send(reply(id, json::object()));
    } else if (!id.is_null()) {
      // Unknown requests are refused; unknown notifications have no id and are passed over in
      // silence.
      send({{"jsonrpc", "2.0"},
            {"id", id},
            {"error", {{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
  return 0;
}
