/*
 * Turns the outcome of an MCP tool call into a ToolCallResult: the text for the model plus an
 * optional failure. mcp_call_result collects one text part for the structured content and one for
 * each content item, joins them, cuts the whole to the limit and only then decides whether it is a
 * failure. Refused content leaves a bracketed notice in its place, so the other parts still reach
 * the model. The functions keep no state between calls.
 */
#include "infra/mcp/tool_routing.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

using nlohmann::json;
using zor_core::agent::ToolCallResult;

// Ends with the ']' that closes the bracket the refusal messages open, so those formats leave
// theirs unclosed.
constexpr std::string_view kSaveArtifactHint =
    "Save the artifact to an allowed project path and return path/mime_type/size metadata "
    "instead.]";

// A member of the wrong type is treated like a missing one. find() on a value that is not an
// object returns end(), so callers need not check the type first.
std::string text_member(const json& object, const char* key, std::string_view fallback = "") {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

json optional_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// Counts the characters of the encoded string as sent, without decoding it; a missing member
// counts as 0.
size_t encoded_length(const json& object, const char* key) {
  return zor_core::text::char_count(text_member(object, key));
}

std::string resource_link_part(const json& item) {
  json link = {{"description", optional_member(item, "description")},
               {"mime_type", optional_member(item, "mimeType")},
               {"name", optional_member(item, "name")},
               {"size", optional_member(item, "size")},
               {"title", optional_member(item, "title")},
               {"type", "resource_link"},
               {"uri", optional_member(item, "uri")}};
  // dump() throws on invalid UTF-8 by default. The shorter line then stands in for the JSON, so
  // one bad link does not cost the whole result.
  try {
    return link.dump(2);
  } catch (const json::exception&) {
    return fmt::format("[MCP resource link: uri={}, name={}]", text_member(item, "uri"),
                       text_member(item, "name"));
  }
}

ToolCallResult call_failed(std::string error) {
  // Braced initialisers run left to right, so the output is built from `error` before the move
  // empties it.
  return {std::string(kCallFailedOutput) + error, std::move(error)};
}

}  // namespace

// Only the first NUL separates, so later ones stay in the tool name. Either half may come back
// empty; that is not checked here.
std::optional<std::pair<std::string, std::string>> split_route(std::string_view route) {
  size_t nul = route.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(route.substr(0, nul)), std::string(route.substr(nul + 1))};
}

ToolCallResult not_connected(std::string_view server_id) {
  return {fmt::format("error: MCP server '{}' is not connected", server_id),
          std::string(kNotConnectedFailure)};
}

ToolCallResult mcp_call_result(const json& result) {
  std::vector<std::string> parts;
  bool refused = false;

  auto structured = result.find("structuredContent");
  if (structured != result.end() && !structured->is_null()) {
    // Invalid UTF-8 is replaced instead of throwing, so the count and the text below are always
    // available.
    std::string text = structured->dump(2, ' ', false, json::error_handler_t::replace);
    size_t chars = zor_core::text::char_count(text);
    // Oversized structured content is refused whole, since JSON cut in the middle would no longer
    // parse. Exactly 32,000 characters still pass.
    if (chars > kResultCharLimit) {
      parts.push_back(fmt::format(
          "[MCP structured result rejected: {} characters. Save large artifacts to an allowed "
          "project path and return path/mime_type/size metadata instead.]",
          chars));
      refused = true;
    } else {
      parts.push_back(std::move(text));
    }
  }

  auto content = result.find("content");
  if (content != result.end() && content->is_array()) {
    for (const json& item : *content) {
      // An item that is not an object gets an empty type and so ends in the unknown-type branch.
      std::string type = item.is_object() ? text_member(item, "type") : "";
      if (type == "text") {
        parts.push_back(text_member(item, "text"));
      } else if (type == "image" || type == "audio") {
        parts.push_back(
            fmt::format("[MCP binary content rejected: {}, mime_type={}, encoded_characters={}. {}",
                        type, text_member(item, "mimeType", "unknown"),
                        encoded_length(item, "data"), kSaveArtifactHint));
        refused = true;
      } else if (type == "resource") {
        const json resource = item.value("resource", json::object());
        std::string uri = text_member(resource, "uri");
        std::string mime = text_member(resource, "mimeType", "unknown");
        // The presence of "text" decides, not its type: a "text" that is not a string gives an
        // empty body and is not reported as binary.
        if (resource.contains("text")) {
          parts.push_back(fmt::format("[MCP text resource: uri={}, mime_type={}]\n{}", uri, mime,
                                      text_member(resource, "text")));
        } else {
          parts.push_back(
              fmt::format("[MCP binary content rejected: resource, uri={}, mime_type={}, "
                          "encoded_characters={}. {}",
                          uri, mime, encoded_length(resource, "blob"), kSaveArtifactHint));
          refused = true;
        }
      } else if (type == "resource_link") {
        parts.push_back(resource_link_part(item));
      } else {
        // Leaves at once and drops the parts collected so far, unlike a refusal, which keeps them.
        return call_failed(fmt::format("unknown content type '{}'", type));
      }
    }
  }

  std::string text;
  // An empty text item still counts as a part, so it gives empty output and not this notice.
  if (parts.empty()) {
    text = kNoContent;
  } else {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += '\n';
      text += parts[i];
    }
  }
  // The parts can exceed the limit together: 31,990 characters, a line feed and 20 more make
  // 32,011, cut to 32,000. The marker comes on top of the limit.
  if (zor_core::text::char_count(text) > kResultCharLimit) {
    text = std::string(zor_core::text::take_chars(text, kResultCharLimit));
    text += kTruncated;
  }
  auto flagged = result.find("isError");
  bool is_error = flagged != result.end() && flagged->is_boolean() && flagged->get<bool>();
  // `text` is copied here so that it can be moved into the failure afterwards.
  ToolCallResult out{text, std::nullopt};
  if (refused || is_error) out.failure = std::move(text);
  return out;
}

}  // namespace tarn_agent::infra::mcp
