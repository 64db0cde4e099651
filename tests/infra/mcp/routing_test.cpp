/*
 * Checks how route_tool_call turns a route, a JSON argument text and a server's reply into the
 * output for the model and an optional failure. A table of cases runs against one fake server
 * whose replies come from fake_calls(); the other tests use real npm servers or a short time
 * limit. The two fixtures connect once per suite and share the registry between their tests, so no
 * test may stop the server or change what the next one sees. Routes are built with route(), which
 * puts a NUL between server id and tool name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "infra/mcp/registry.h"
#include "mcp_test_support.h"
#include "support/scoped_env.h"
#include "util/json/text_reader.h"

namespace tarn_test_mcp {
namespace routing_test {

using mcp::McpRegistry;
using nlohmann::json;

// The common end of the texts for rejected binary content. It closes the bracket that the texts
// below open, so they must not close it themselves.
constexpr std::string_view kSaveHint =
    ". Save the artifact to an allowed project path and return path/mime_type/size metadata "
    "instead.]";

// Counts pieces, not bytes: 32001 times "日" is 32001 characters but 96003 bytes in UTF-8, which
// tells a limit on characters from one on bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Starts from an explicit array so that an empty list of texts gives [] and not null.
json text_result(const std::vector<std::string>& texts) {
  json content = json::array();
  for (const auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
  return {{"content", content}};
}

// {"k": "日…"} written with two-space indentation is 13 characters plus the value's.
json structured_of(size_t chars) {
  // The 13 are 10 characters up to the opening quote of the value and 3 from its closing quote on,
  // so 32000 takes 31987 pieces. A size below 13 would wrap around in the unsigned subtraction.
  return {{"content", json::array()}, {"structuredContent", {{"k", repeat("日", chars - 13)}}}};
}

// One call with what must come back. A failure of nullopt means the call counts as a success.
struct RouteCase {
  std::string name;
  std::string route;
  std::string arguments;
  std::string output;
  std::optional<std::string> failure;
};

// gtest prints a parameter through this; without it the bytes of the struct would be dumped.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// The NUL is appended as a character because a literal containing it would end there when
// converted to a string.
std::string route(std::string_view server, std::string_view tool) {
  std::string out(server);
  out += '\0';
  out += tool;
  return out;
}

// Maps each tool name to the fake's whole reply, either a "result" or an "error". The names with
// 32000 and 32001 sit on the limit and one above it. The tool "echo" is absent because the fake
// answers it without a script entry.
json fake_calls() {
  return {
      {"text32000", {{"result", text_result({repeat("a", 32000)})}}},
      {"text32001", {{"result", text_result({repeat("a", 32001)})}}},
      {"japanese32001", {{"result", text_result({repeat("日", 32001)})}}},
      {"structured32000", {{"result", structured_of(32000)}}},
      {"structured32001", {{"result", structured_of(32001)}}},
      {"two", {{"result", text_result({"a", "b"})}}},
      {"nothing", {{"result", json::object()}}},
      {"flagged",
       {{"result", {{"content", {{{"type", "text"}, {"text", "bad"}}}}, {"isError", true}}}}},
      {"image",
       {{"result",
         {{"content",
           {{{"type", "text"}, {"text", "hi"}},
            {{"type", "image"}, {"data", "iVBO"}, {"mimeType", "image/png"}}}}}}}},
      {"audio",
       {{"result",
         {{"content", {{{"type", "audio"}, {"data", "UklGRg=="}, {"mimeType", "audio/wav"}}}}}}}},
      {"resources",
       {{"result",
         {{"content",
           {{{"type", "resource"}, {"resource", {{"uri", "a://t"}, {"text", "body"}}}},
            {{"type", "resource"},
             {"resource", {{"uri", "a://b"}, {"mimeType", "x/y"}, {"blob", "AAAA"}}}}}}}}}},
      {"strange", {{"result", {{"content", {{{"type", "hologram"}}}}}}}},
      {"refused", {{"error", {{"code", -32000}, {"message", "boom"}}}}}};
}

// Starts one fake server for all cases, since none of them changes it. The members are pointers so
// that the process starts in SetUpTestSuite and not during static initialization.
class McpRoutingFake : public testing::TestWithParam<RouteCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zor_test::TempDir;
    registry_ = new McpRegistry(memory_store());
    mcp::connect_mcp_servers(*registry_, {fake_server(*dir_, "f", {{"calls", fake_calls()}})},
                             RuntimeEnv{}, std::nullopt);
  }
  static void TearDownTestSuite() {
    // The registry goes first because its server was started from a script in the directory.
    delete registry_;
    delete dir_;
  }
  static zor_test::TempDir* dir_;
  static McpRegistry* registry_;
};
zor_test::TempDir* McpRoutingFake::dir_ = nullptr;
McpRegistry* McpRoutingFake::registry_ = nullptr;

// Output and failure are compared separately: the output often carries an "error: " prefix or more
// detail that the failure leaves out.
TEST_P(McpRoutingFake, GivesTheModelItsTextAndTheFailure) {
  const RouteCase& c = GetParam();
  auto result = registry_->route_tool_call(c.route, c.arguments, {});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.failure, c.failure);
}

// The same text serves as output and failure. The number is the length of the indented JSON in
// characters, as structured_of() builds it.
std::string rejected_structured(size_t n) {
  return "[MCP structured result rejected: " + std::to_string(n) +
         " characters. Save large artifacts to an allowed project path and return "
         "path/mime_type/size metadata instead.]";
}

// The text part stays in front of the rejected image. The count is the length of the encoded data
// as sent, here the 4 characters of "iVBO", not its decoded size.
const std::string kImageText =
    "hi\n[MCP binary content rejected: image, mime_type=image/png, encoded_characters=4" +
    std::string(kSaveHint);
// The padding counts as well: "UklGRg==" has 8 characters.
const std::string kAudioText =
    "[MCP binary content rejected: audio, mime_type=audio/wav, encoded_characters=8" +
    std::string(kSaveHint);
// A resource with text is passed on under a heading, one with a blob is rejected. The first has no
// mimeType and is therefore shown as unknown.
const std::string kResourcesText =
    "[MCP text resource: uri=a://t, mime_type=unknown]\nbody\n[MCP binary content rejected: "
    "resource, uri=a://b, mime_type=x/y, encoded_characters=4" +
    std::string(kSaveHint);

// The order of the checks shows in the cases: the route is split first, then the server is looked
// up, and only then are the arguments parsed, so "[" for an unknown server still reports the
// server. Empty arguments are a parse error and not an empty object. Text above 32000 characters
// is cut and the call still succeeds, while structured content above it is rejected as a whole and
// fails. The names go to gtest and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpRoutingFake,
    testing::Values(
        RouteCase{"RouteWithoutNul", "f__echo", "{}", "error: invalid MCP tool route",
                  "invalid MCP tool route"},
        RouteCase{"UnknownServer", route("g", "echo"), "{}",
                  "error: MCP server 'g' is not connected", "MCP server is not connected"},
        RouteCase{"UnknownServerWithBadArguments", route("g", "echo"), "[",
                  "error: MCP server 'g' is not connected", "MCP server is not connected"},
        RouteCase{"ArrayArguments", route("f", "echo"), "[]",
                  "error: MCP tool arguments must be a JSON object",
                  "MCP arguments were not an object"},
        RouteCase{"EmptyArguments", route("f", "echo"), "",
                  "error: invalid MCP tool arguments: EOF while parsing a value at line 1 column 0",
                  "EOF while parsing a value at line 1 column 0"},
        RouteCase{"ArgumentsReachTheTool", route("f", "echo"), R"({"q": "日本"})",
                  R"({"q":"日本"})", std::nullopt},
        RouteCase{"Text32000IsWhole", route("f", "text32000"), "{}", repeat("a", 32000),
                  std::nullopt},
        RouteCase{"Text32001IsCut", route("f", "text32001"), "{}",
                  repeat("a", 32000) + "\n…(MCP result truncated)", std::nullopt},
        RouteCase{"JapaneseIsCutByCharacters", route("f", "japanese32001"), "{}",
                  repeat("日", 32000) + "\n…(MCP result truncated)", std::nullopt},
        RouteCase{"Structured32000IsKept", route("f", "structured32000"), "{}",
                  structured_of(32000)["structuredContent"].dump(2), std::nullopt},
        RouteCase{"Structured32001IsRejected", route("f", "structured32001"), "{}",
                  rejected_structured(32001), rejected_structured(32001)},
        RouteCase{"TwoTexts", route("f", "two"), "{}", "a\nb", std::nullopt},
        RouteCase{"NoContent", route("f", "nothing"), "{}", "(MCP tool returned no content)",
                  std::nullopt},
        RouteCase{"FlaggedAsError", route("f", "flagged"), "{}", "bad", "bad"},
        RouteCase{"TextAndImage", route("f", "image"), "{}", kImageText, kImageText},
        RouteCase{"Audio", route("f", "audio"), "{}", kAudioText, kAudioText},
        RouteCase{"EmbeddedResources", route("f", "resources"), "{}", kResourcesText,
                  kResourcesText},
        RouteCase{"AnUnknownContentType", route("f", "strange"), "{}",
                  "error: MCP tool call failed: unknown content type 'hologram'",
                  "unknown content type 'hologram'"},
        RouteCase{"AnErrorReply", route("f", "refused"), "{}", "error: MCP tool call failed: boom",
                  "boom"}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// After a timeout the connection stays usable. A reply that arrives for the abandoned call must
// not be taken as the answer to the next one, which would then return "late" instead of its own
// arguments.
TEST(McpRoutingTimeout, ACallNeverAnsweredTimesOutAndItsLateReplyIsDropped) {
  zor_test::TempDir dir;
  // The limit applies to each call, so the test waits about 300 ms for the silent tool, while the
  // echo has ample time.
  McpRegistry registry(memory_store(),
                       mcp::McpLimits{.call_limit = std::chrono::milliseconds(300)});
  mcp::connect_mcp_servers(registry, {fake_server(dir, "f", {{"calls", {{"hang", "silent"}}}})},
                           RuntimeEnv{}, std::nullopt);
  auto hung = registry.route_tool_call(route("f", "hang"), "{}", {});
  EXPECT_EQ(hung.output, "error: MCP tool call timed out");
  EXPECT_EQ(hung.failure, "MCP tool call timed out");
  // The fake answers "late" to the cancelled call before it reads the next one.
  auto next = registry.route_tool_call(route("f", "echo"), R"({"n":1})", {});
  EXPECT_EQ(next.output, R"({"n":1})");
  EXPECT_EQ(next.failure, std::nullopt);
}

// Runs against the real server-everything, started once for the suite, to see replies that the
// fake's scripts only imitate.
class McpRoutingEverything : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zor_test::TempDir;
    // Set in this process before the server starts, so it would show up in the server if the whole
    // environment were passed on. The test of get-env looks for it.
    zor_test::ScopedEnv unlisted("TARN_UNLISTED_VARIABLE", "secret-ish");
    registry_ = new McpRegistry(memory_store());
    RuntimeEnv env;
    // The two folders are never created; they are only looked for at the front of the server's
    // PATH.
    env.path_dirs = {dir_->path() / "w1", dir_->path() / "w2"};
    mcp::connect_mcp_servers(*registry_, {npm_server("everything", "server-everything")}, env,
                             std::nullopt);
  }
  static void TearDownTestSuite() {
    delete registry_;
    delete dir_;
  }
  static zor_core::agent::ToolCallResult call(std::string_view tool, std::string_view args) {
    return registry_->route_tool_call(route("everything", tool), args, {});
  }
  static zor_test::TempDir* dir_;
  static McpRegistry* registry_;
};
zor_test::TempDir* McpRoutingEverything::dir_ = nullptr;
McpRegistry* McpRoutingEverything::registry_ = nullptr;

TEST_F(McpRoutingEverything, EchoReturnsItsText) {
  auto result = call("echo", R"({"message": "hello 日本"})");
  EXPECT_EQ(result.output, "Echo: hello 日本");
  EXPECT_EQ(result.failure, std::nullopt);
}

// The text parts before and after the image keep their places around the rejection. One rejected
// part makes the whole call a failure, whose text is the complete output.
TEST_F(McpRoutingEverything, TheTinyImageIsRejectedWithItsType) {
  auto result = call("get-tiny-image", "{}");
  EXPECT_EQ(result.output,
            "Here's the image you requested:\n[MCP binary content rejected: image, "
            "mime_type=image/png, encoded_characters=5380" +
                std::string(kSaveHint) + "\nThe image above is the MCP logo.");
  EXPECT_EQ(result.failure, result.output);
}

TEST_F(McpRoutingEverything, ResourcesComeAsTheirParts) {
  auto text = call("get-resource-reference", R"({"resourceType": "Text", "resourceId": 1})");
  // rfind with position 0 tests for a prefix, because it can match only at the start. The rest of
  // the resource's text is not compared.
  EXPECT_EQ(
      text.output.rfind("Returning resource reference for Resource 1:\n[MCP text resource: "
                        "uri=demo://resource/dynamic/text/1, mime_type=text/plain]\nResource 1: ",
                        0),
      0u)
      << text.output;
  EXPECT_EQ(text.failure, std::nullopt);
  auto blob = call("get-resource-reference", R"({"resourceType": "Blob", "resourceId": 1})");
  // The number after encoded_characters is left open.
  EXPECT_NE(blob.output.find(
                "\n[MCP binary content rejected: resource, uri=demo://resource/dynamic/blob/1, "
                "mime_type=text/plain, encoded_characters="),
            std::string::npos)
      << blob.output;
  EXPECT_EQ(blob.failure, blob.output);
  auto links = call("get-resource-links", R"({"count": 1})");
  // A link is not binary content, so it is passed on as indented JSON with sorted keys and counts
  // as a success. Fields without a value appear as null.
  EXPECT_EQ(links.output,
            "Here are 1 resource links to resources available in this server:\n{\n"
            "  \"description\": \"Resource 1: plaintext resource\",\n"
            "  \"mime_type\": \"text/plain\",\n  \"name\": \"Blob Resource 1\",\n"
            "  \"size\": null,\n  \"title\": null,\n  \"type\": \"resource_link\",\n"
            "  \"uri\": \"demo://resource/dynamic/blob/1\"\n}");
  EXPECT_EQ(links.failure, std::nullopt);
}

// The reply carries the data twice. The structured part is printed first with its keys sorted; the
// text part follows unchanged and so keeps the server's own key order.
TEST_F(McpRoutingEverything, StructuredContentComesFirstWithSortedKeys) {
  auto result = call("get-structured-content", R"({"location": "New York"})");
  EXPECT_EQ(result.output,
            "{\n  \"conditions\": \"Cloudy\",\n  \"humidity\": 82,\n  \"temperature\": 33\n}\n"
            R"({"temperature":33,"conditions":"Cloudy","humidity":82})");
}

TEST_F(McpRoutingEverything, TheServerSeesTheWorkspacePathAndNoUnlistedVariable) {
  auto result = call("get-env", "{}");
  auto env = zor_core::json::parse_value(result.output);
  // Stops here if the output is no JSON, since the next lines dereference the value.
  ASSERT_TRUE(env.has_value()) << result.output;
  std::string path = (*env)["PATH"];
  // The closing colon means that further entries must follow: the workspace folders are put in
  // front of a PATH and do not replace it.
  std::string workspace =
      (dir_->path() / "w1").string() + ":" + (dir_->path() / "w2").string() + ":";
  EXPECT_EQ(path.rfind(workspace, 0), 0u) << path;
  EXPECT_FALSE(env->contains("TARN_UNLISTED_VARIABLE"));
  // An upper bound: a variable outside this set fails the test, but those in it need not be
  // present.
  const std::set<std::string> allowed{"PATH",
                                      "SystemRoot",
                                      "SYSTEMROOT",
                                      "TEMP",
                                      "TMP",
                                      "COMSPEC",
                                      "APPDATA",
                                      "LOCALAPPDATA",
                                      "HOMEDRIVE",
                                      "HOMEPATH",
                                      "USERPROFILE",
                                      "HOME",
                                      "USER",
                                      "LOGNAME",
                                      "LANG",
                                      "LC_ALL",
                                      "TMPDIR",
                                      "XDG_RUNTIME_DIR",
                                      "XDG_CONFIG_HOME",
                                      "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME"};
  for (const auto& [name, value] : env->items()) EXPECT_TRUE(allowed.count(name)) << name;
}

// The folder given as argument is the one the server allows, so the fixture lies inside it and
// /etc/hostname outside.
TEST(McpRoutingFilesystem, AFileComesBackAsItsStructuredPartThenItsText) {
  zor_test::TempDir dir;
  std::filesystem::path fixture = dir.write("notes.txt", "line one\n日本語\n");
  McpRegistry registry(memory_store());
  mcp::connect_mcp_servers(registry, {npm_server("fs", "server-filesystem", {dir.path().string()})},
                           RuntimeEnv{}, std::nullopt);
  auto read = registry.route_tool_call(route("fs", "read_text_file"),
                                       json({{"path", fixture.string()}}).dump(), {});
  // The same text appears twice: escaped inside the indented structured part, then raw with its
  // own final line break.
  EXPECT_EQ(read.output, "{\n  \"content\": \"line one\\n日本語\\n\"\n}\nline one\n日本語\n");
  EXPECT_EQ(read.failure, std::nullopt);
  auto outside =
      registry.route_tool_call(route("fs", "read_text_file"), R"({"path": "/etc/hostname"})", {});
  EXPECT_EQ(
      outside.output.rfind("Access denied - path outside allowed directories: /etc/hostname", 0),
      0u)
      << outside.output;
  // The refusal comes from the server as an error result, so it is passed on without an "error: "
  // prefix and is also the failure.
  EXPECT_EQ(outside.failure, outside.output);
}

}  // namespace routing_test
}  // namespace tarn_test_mcp
