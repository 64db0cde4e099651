/*
 * Reads a JSON script into Reply records, then renders one Reply either as the steps of a
 * server-sent event stream or as one chat completion body. parse_script() hands each entry to
 * parse_reply(), which checks that every event is a one-key object of a known kind. stream_steps()
 * and whole_reply() both walk that same event list, so a kind's meaning is spread over the three
 * places. The renderers read just the events, and for a stream the done flag. Status, headers, raw
 * body and the reply's own delay are left to the caller.
 */
#include "support/llm_script.h"

#include <map>

namespace zor_test::llm_script {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Indent -1 keeps the JSON on one line, which a single "data: " line needs. Invalid UTF-8 is
// replaced, where the default handler would throw.
std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The blank line ends the event; without it a client would join this data with the next.
std::string data_event(const ordered_json& chunk) { return "data: " + dump(chunk) + "\n\n"; }

// Without a finish argument the chunk still carries "finish_reason": null, as it does in every
// chunk before the last of a real stream.
ordered_json choice_chunk(ordered_json delta, const json& finish = nullptr) {
  ordered_json choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = finish;
  ordered_json chunk;
  chunk["id"] = "chatcmpl-fake";
  chunk["object"] = "chat.completion.chunk";
  chunk["choices"] = ordered_json::array({std::move(choice)});
  return chunk;
}

// Copies just the keys the script gave, and moves the flat cached_tokens one level down:
// {"prompt_tokens": 10, "cached_tokens": 4} becomes {"prompt_tokens": 10, "prompt_tokens_details":
// {"cached_tokens": 4}}. With none of the keys the result is null, not an empty object.
ordered_json usage_object(const json& usage) {
  ordered_json out;
  for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
    if (usage.contains(key)) out[key] = usage[key];
  }
  if (usage.contains("cached_tokens")) {
    out["prompt_tokens_details"] = {{"cached_tokens", usage["cached_tokens"]}};
  }
  return out;
}

// Index, id and name appear only when scripted, so a test can send a first fragment with all of
// them and later ones with arguments alone. Arguments are always present, "" by default.
ordered_json tool_call_fragment(const json& call) {
  ordered_json out;
  if (call.contains("index")) out["index"] = call["index"];
  if (call.contains("id")) out["id"] = call["id"];
  out["type"] = "function";
  ordered_json function;
  if (call.contains("name")) function["name"] = call["name"];
  function["arguments"] = call.value("arguments", "");
  out["function"] = std::move(function);
  return out;
}

// Shape errors come back as text; a field of the wrong type throws a json::exception instead,
// which parse_script() catches.
zor_core::Result<Reply, std::string> parse_reply(const json& in) {
  if (!in.is_object()) return std::string("a reply must be an object");
  Reply reply;
  reply.status = in.value("status", 200);
  if (in.contains("retry_after")) reply.retry_after = in["retry_after"].get<std::string>();
  if (in.contains("body")) reply.body = in["body"].get<std::string>();
  if (in.contains("content_type")) reply.content_type = in["content_type"].get<std::string>();
  if (in.contains("transport_error")) {
    reply.transport_error = in["transport_error"].get<std::string>();
  }
  reply.delay = std::chrono::milliseconds(in.value("delay_ms", 0));
  if (in.contains("events")) reply.events = in["events"];
  // Without an "events" key the default empty array stays and passes this check.
  if (!reply.events.is_array()) return std::string("\"events\" must be an array");
  for (const json& event : reply.events) {
    // The renderers act on the first key they recognise, so a second key would be dropped without
    // notice.
    if (!event.is_object() || event.size() != 1) {
      return "an event must be an object with one key: " + event.dump();
    }
    // Each kind here needs a branch in stream_steps(); one without it would parse and then render
    // nothing. Values are not checked here, so a wrong type throws in the renderer.
    static const char* kKinds[] = {"text",     "reasoning", "tool_call", "finish_reason",
                                   "usage",    "error",     "comment",   "raw",
                                   "delay_ms", "stall",     "cut",       "gate"};
    bool known = false;
    for (const char* kind : kKinds) known = known || event.contains(kind);
    if (!known) return "unknown event: " + event.dump();
  }
  reply.done = in.value("done", true);
  // Any string but "close" means chunked.
  reply.close_delimited = in.value("framing", std::string("chunked")) == "close";
  return reply;
}

}  // namespace

zor_core::Result<Script, std::string> parse_script(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value, tested next.
  json in = json::parse(text, nullptr, false);
  if (in.is_discarded()) return std::string("the script is not JSON");
  if (!in.is_object()) return std::string("the script must be an object");
  Script script;
  // Covers the typed reads here and in parse_reply(), so a wrong type becomes an error result.
  try {
    for (const json& reply : in.value("replies", json::array())) {
      auto parsed = parse_reply(reply);
      if (!parsed) return std::move(parsed).error();
      script.replies.push_back(std::move(parsed).value());
    }
    if (in.contains("models")) {
      script.models = in["models"];
      if (!script.models->is_array() && !script.models->is_object()) {
        return std::string("\"models\" must be a list of ids or a reply object");
      }
    }
    if (in.contains("show")) script.show = in["show"];
    if (in.contains("refuse_over")) {
      const json& refuse = in["refuse_over"];
      RefuseOver over;
      // The one required key: at() throws when it is missing, and the catch below reports it.
      over.tokens = refuse.at("tokens").get<std::uint64_t>();
      over.style = refuse.value("style", std::string());
      over.status = refuse.value("status", 400);
      if (refuse.contains("body")) over.body = refuse["body"].get<std::string>();
      over.content_type = refuse.value("content_type", over.content_type);
      over.in_stream = refuse.value("in_stream", false);
      const std::string& style = over.style;
      // A body of its own makes the style irrelevant. Without one the style must be one of the
      // four, so leaving out both is refused as well.
      if (!over.body && style != "openai" && style != "anthropic" && style != "llama.cpp" &&
          style != "ollama") {
        return std::string("unknown refuse_over style: ") + style;
      }
      script.refuse_over = std::move(over);
    }
  } catch (const json::exception& e) {
    return std::string("bad script: ") + e.what();
  }
  return script;
}

// Gives at most one step per event, in script order, then the end marker. Text "hi" and
// finish_reason "stop" with done set make three kBytes steps: two chunks and [DONE].
std::vector<Step> stream_steps(const Reply& reply) {
  std::vector<Step> steps;
  auto bytes = [&steps](std::string text) {
    steps.push_back(Step{Step::Kind::kBytes, std::move(text), {}, {}});
  };
  for (const json& event : reply.events) {
    if (event.contains("text")) {
      bytes(data_event(choice_chunk({{"content", event["text"]}})));
    } else if (event.contains("reasoning")) {
      bytes(data_event(choice_chunk({{"reasoning_content", event["reasoning"]}})));
    } else if (event.contains("tool_call")) {
      bytes(data_event(choice_chunk(
          {{"tool_calls", ordered_json::array({tool_call_fragment(event["tool_call"])})}})));
    } else if (event.contains("finish_reason")) {
      // The delta must be an explicit empty object, since a default-constructed value would be
      // written as null.
      bytes(data_event(choice_chunk(ordered_json::object(), event["finish_reason"])));
    } else if (event.contains("usage")) {
      ordered_json chunk;
      // Usage travels in a chunk of its own with an empty choices array, so a client must not
      // assume a first choice.
      chunk["choices"] = ordered_json::array();
      chunk["usage"] = usage_object(event["usage"]);
      bytes(data_event(chunk));
    } else if (event.contains("error")) {
      ordered_json chunk;
      chunk["error"] = event["error"];
      bytes(data_event(chunk));
    } else if (event.contains("comment")) {
      // A line that starts with a colon is a comment in the event stream format and carries no
      // data.
      bytes(": " + event["comment"].get<std::string>() + "\n\n");
    } else if (event.contains("raw")) {
      // No "data: " prefix or blank line is added, so a script can send broken framing or half an
      // event.
      bytes(event["raw"].get<std::string>());
    } else if (event.contains("delay_ms")) {
      steps.push_back(Step{
          Step::Kind::kDelay, {}, std::chrono::milliseconds(event["delay_ms"].get<int>()), {}});
    } else if (event.contains("stall")) {
      Stall stall;
      const json& spec = event["stall"];
      if (spec.is_object() && spec.contains("keepalive_ms")) {
        stall.keepalive = std::chrono::milliseconds(spec["keepalive_ms"].get<int>());
      }
      steps.push_back(Step{Step::Kind::kStall, {}, {}, stall});
      // A stall is the last step: later events and [DONE] are dropped, even when done is set. The
      // same goes for a cut.
      return steps;
    } else if (event.contains("cut")) {
      steps.push_back(Step{Step::Kind::kCut, {}, {}, {}});
      return steps;
    } else if (event.contains("gate")) {
      steps.push_back(Step{Step::Kind::kGate, {}, {}, {}});
    }
  }
  if (reply.done) bytes("data: [DONE]\n\n");
  return steps;
}

// Folds the events into one message: texts and reasoning are joined, tool call fragments merged by
// index, and the last finish_reason, usage and error win. A stall or cut only sets its flag and
// the loop goes on, so later events still reach the body, unlike in stream_steps(). Comment, raw
// and gate events add nothing.
WholeReply whole_reply(const Reply& reply) {
  WholeReply whole;
  std::string content, reasoning;
  bool has_content = false, has_reasoning = false;
  json finish = nullptr;
  std::optional<json> error;
  std::optional<json> usage;
  std::map<std::uint64_t, ordered_json> calls;  // by index, in index order
  // Keeps the order of first appearance for the output: fragments with indexes 2, 0, 2 give call 2
  // and then call 0.
  std::vector<std::uint64_t> order;
  for (const json& event : reply.events) {
    if (event.contains("text")) {
      content += event["text"].get<std::string>();
      has_content = true;
    } else if (event.contains("reasoning")) {
      reasoning += event["reasoning"].get<std::string>();
      has_reasoning = true;
    } else if (event.contains("tool_call")) {
      const json& call = event["tool_call"];
      // A fragment without an index belongs to call 0.
      const std::uint64_t index = call.value("index", std::uint64_t{0});
      auto [it, inserted] = calls.try_emplace(index);
      // Id and name are taken from the first fragment of an index; later fragments add only
      // arguments.
      if (inserted) {
        order.push_back(index);
        it->second["id"] = call.value("id", "");
        it->second["type"] = "function";
        it->second["function"] = {{"name", call.value("name", "")}, {"arguments", ""}};
      }
      std::string args = it->second["function"]["arguments"].get<std::string>();
      // Fragments {"a": and 1} end up as the single string {"a":1}.
      it->second["function"]["arguments"] = args + call.value("arguments", "");
    } else if (event.contains("finish_reason")) {
      finish = event["finish_reason"];
    } else if (event.contains("usage")) {
      usage = event["usage"];
    } else if (event.contains("error")) {
      error = event["error"];
    } else if (event.contains("delay_ms")) {
      whole.delay += std::chrono::milliseconds(event["delay_ms"].get<int>());
    } else if (event.contains("stall")) {
      whole.stalls = true;
    } else if (event.contains("cut")) {
      whole.cut = true;
    }
  }
  ordered_json body;
  // An error replaces the whole completion, including text collected before it.
  if (error) {
    body["error"] = *error;
  } else {
    ordered_json message;
    message["role"] = "assistant";
    // No text event gives null, while a text event with an empty string gives "".
    message["content"] = has_content ? json(content) : json(nullptr);
    if (has_reasoning) message["reasoning_content"] = reasoning;
    if (!order.empty()) {
      message["tool_calls"] = ordered_json::array();
      for (std::uint64_t index : order) message["tool_calls"].push_back(calls[index]);
    }
    ordered_json choice;
    choice["index"] = 0;
    choice["message"] = std::move(message);
    choice["finish_reason"] = finish;
    body["id"] = "chatcmpl-fake";
    body["object"] = "chat.completion";
    body["choices"] = ordered_json::array({std::move(choice)});
    if (usage) body["usage"] = usage_object(*usage);
  }
  whole.body = dump(body);
  return whole;
}

}  // namespace zor_test::llm_script
