/*
 * Pins the JSON form of the settings record in both directions: which texts and values read as
 * which record, with which error, and which bytes are written. Most reading tests send the same
 * input down two paths, straight from the text and through a parsed value, because the paths
 * differ on repeated keys, error order and positions. Table cases start from the missing-key
 * record and edit it into the expected one. Writing tests compare with golden files, read written
 * records back, and build the ipc replies and event payload around the same compact text.
 */
#include "infra/settings/settings_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ipc/event_payloads.h"
#include "ipc/replies.h"
#include "support/small_stack.h"
#include "util/json/text_reader.h"

namespace tarn_agent::infra::settings {
namespace settings_codec_test {

using zor_core::json::parse_value;

// Returns the file's bytes unchanged, since binary mode does no newline translation. A file that
// cannot be opened gives an empty string rather than an error, so a caller that reuses the text
// has to check for that itself.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// What a text or value without any key reads as.
Settings missing_keys() {
  // The default record says "opencode_zen" for the provider, while a record read without that key
  // gets "opencode_go". Reading tests must therefore start from this record and not from
  // default_settings().
  Settings s = default_settings();
  s.provider = "opencode_go";
  return s;
}

// Joins the default values in written order, separated by commas but without the enclosing
// brackets, so that callers can cut into the list or append to it before wrapping it as an array.
std::string twenty_nine_values() {
  std::string out;
  // The ordered JSON type keeps insertion order. A plain nlohmann::json object would sort the
  // keys, and the values would no longer line up with the array slots.
  const nlohmann::ordered_json record = settings_ordered_value(default_settings());
  for (const auto& [key, value] : record.items()) {
    if (!out.empty()) out += ",";
    out += value.dump();
  }
  return out;
}

TEST(SettingsDefaults, RecordAndMissingKeysDifferOnlyInProvider) {
  Settings a = default_settings();
  Settings b = default_settings();
  EXPECT_EQ(a.provider, "opencode_zen");
  EXPECT_EQ(default_provider(), "opencode_go");
  // Changes one record to show that the other keeps its own list and sound setting.
  b.work_roots.push_back("/x");
  b.sound_turn_end.kind = "file";
  EXPECT_TRUE(a.work_roots.empty()) << "two default records share state";
  EXPECT_EQ(a.sound_turn_end, default_sound_setting());
  // Exactly three flags are on.
  EXPECT_TRUE(a.requires_auth && a.remember_last_model && a.notifications_enabled);
  EXPECT_FALSE(a.setup_completed || a.compact || a.exec_enabled || a.reasoning_enabled ||
               a.tools_configured || a.sound_turn_end.repeat || a.sound_approval.repeat);

  auto empty = settings_from_text("{}");
  ASSERT_TRUE(empty);
  // Copying the defaults and changing just the provider proves that no other field differs between
  // the two records.
  Settings want = a;
  want.provider = "opencode_go";
  EXPECT_EQ(*empty, want);
}

TEST(SettingsFieldOfKey, MatchesTheTwentyNineKeysAndTheAlias) {
  // The cast relies on the enumerators 0 to 28 being the known keys, in the order they are
  // written. A key added in the middle shifts the later ones, and the loop at the end of this test
  // notices if only one of the two orders was changed.
  for (int i = 0; i < 29; ++i) {
    const auto field = static_cast<SettingsField>(i);
    EXPECT_EQ(settings_field_of_key(settings_key_of_field(field)), field) << i;
  }
  EXPECT_EQ(settings_key_of_field(SettingsField::kContextWindows), "context_windows");
  // The alias leads to the same field as `max_rounds`, which is why giving both names in one
  // object counts as a duplicate. Names match exactly: another case, a leading space or an empty
  // name falls through to kIgnore.
  EXPECT_EQ(settings_field_of_key("max_turns"), SettingsField::kMaxRounds);
  EXPECT_EQ(settings_field_of_key("Theme"), SettingsField::kIgnore);
  EXPECT_EQ(settings_field_of_key(" theme"), SettingsField::kIgnore);
  EXPECT_EQ(settings_field_of_key(""), SettingsField::kIgnore);
  // The written keys are the slots in order.
  int i = 0;
  const nlohmann::ordered_json record = settings_ordered_value(default_settings());
  for (const auto& [key, value] : record.items()) {
    EXPECT_EQ(settings_key_of_field(static_cast<SettingsField>(i++)), key);
  }
  // The loop alone would pass if the writer dropped trailing keys, so the count is checked as
  // well.
  EXPECT_EQ(i, 29);
}

// One settings text read from the text and from its parsed value. `want` edits the
// missing-key record into the expected one; an empty error means success.
struct ReadCase {
  // Also becomes the test's name suffix, so it must be unique in the table and made of characters
  // GoogleTest accepts, such as letters and digits.
  std::string name;
  std::string text;
  std::string text_error;   // message (the text form adds a position)
  std::string value_error;  // "=": same as text_error; "" with a want: success
  // Edits the record expected from whichever form succeeds. When left empty, the result must equal
  // missing_keys() exactly.
  std::function<void(Settings&)> want = {};
  // Stops the test before parse_value, so value_error is not looked at. The text form may still
  // succeed on such input: UnknownKeyDeep puts 500 nested arrays under an unknown key and reads as
  // the missing-key record.
  bool text_only = false;  // the text does not parse as a value
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SettingsReading : public testing::TestWithParam<ReadCase> {};

// Runs the text form first, then the value form against the same expected record. A case may fail
// in one form and succeed in the other, so each has its own expected error.
TEST_P(SettingsReading, TextAndValueFollowTheirRules) {
  const ReadCase& c = GetParam();
  Settings want = missing_keys();
  if (c.want) c.want(want);

  auto text = settings_from_text(c.text);
  if (c.text_error.empty()) {
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, want);
  } else {
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.text_error);
    // The message is compared without its position here; exact positions have their own test
    // below.
    EXPECT_TRUE(text.error().has_position());
  }
  if (c.text_only) return;

  auto parsed = parse_value(c.text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  auto value = settings_from_value(std::move(*parsed));
  // "=" stands for the text form's message. An empty value_error is not a shorthand for that: it
  // means the value form succeeds even where the text form fails, as in KeyTwiceInText.
  const std::string value_error = c.value_error == "=" ? c.text_error : c.value_error;
  if (value_error.empty()) {
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, want);
  } else {
    ASSERT_FALSE(value);
    // Here display() must equal the bare message, so an error from a value carries no position.
    EXPECT_EQ(value.error().display(), value_error);
  }
}

// One element more than there are fields. The text form stops at the unexpected element with
// "trailing characters", while the value form can count the whole array and reports length 30.
const std::string kThirtyValues = "[" + twenty_nine_values() + ",1]";
// Drops the first 13 characters, six for `false,` and seven for `"dark",`, and puts `false,5,` in
// their place. The array still has 30 elements, but the second is a number where the theme's text
// belongs, and that fault must be reported before the length. A default theme of another length
// would make the cut fall in the wrong place.
const std::string kThirtySecondBad = "[false,5," + twenty_nine_values().substr(13) + ",1]";

// The forms part where parsing has already lost something. For `{"theme": "light", "theme":
// "dark"}` the text form sees the key twice and fails, while the parsed value holds only "dark",
// which equals the default, so that case needs no edit. The alias pair fails in both forms because
// its two names survive parsing as separate keys. Numbers are not converted: 14.0 is refused for
// font_size although it is whole, and 256 is refused because the field stops at 255.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReading,
    testing::Values(
        ReadCase{"EmptyObject", "{}", "", ""}, ReadCase{"EmptyArray", "[]", "", ""},
        ReadCase{"MaxTurnsAlias", R"({"max_turns": 30})", "", "",
                 [](Settings& s) { s.max_rounds = 30; }},
        ReadCase{"AliasTogetherWithKey", R"({"max_rounds": 10, "max_turns": 20})",
                 "duplicate field `max_rounds`", "="},
        ReadCase{"KeyTwiceInText", R"({"theme": "light", "theme": "dark"})",
                 "duplicate field `theme`", ""},
        ReadCase{"UnknownKeysRepeatAndHoldAnything",
                 R"({"unknown_key": 1, "unknown_key": {"a": [1, 2]}, "Theme": "light"})", "", ""},
        ReadCase{"SkippedValueMustBeWellFormed",
                 R"({"unknown_key": [1,})",
                 "expected value",
                 "",
                 {},
                 true},
        ReadCase{"FontSizeLargest", R"({"font_size": 255})", "", "",
                 [](Settings& s) { s.font_size = 255; }},
        ReadCase{"FontSizeTooLarge", R"({"font_size": 256})",
                 "invalid value: integer `256`, expected u8", "="},
        ReadCase{"FontSizeNegative", R"({"font_size": -1})",
                 "invalid value: integer `-1`, expected u8", "="},
        ReadCase{"FontSizeFloat", R"({"font_size": 14.0})",
                 "invalid type: floating point `14.0`, expected u8", "="},
        ReadCase{"FontSizeText", R"({"font_size": "14"})",
                 R"(invalid type: string "14", expected u8)", "="},
        ReadCase{"MaxRoundsLargest", R"({"max_rounds": 18446744073709551615})", "", "",
                 [](Settings& s) { s.max_rounds = 18446744073709551615u; }},
        ReadCase{"MaxRoundsNegative", R"({"max_rounds": -3})",
                 "invalid value: integer `-3`, expected u64", "="},
        ReadCase{"FlagAsNumber", R"({"compact": 1})",
                 "invalid type: integer `1`, expected a boolean", "="},
        ReadCase{"ThemeNull", R"({"theme": null})", "invalid type: null, expected a string", "="},
        ReadCase{"VersionNull", R"({"last_notified_update_version": null})", "", ""},
        ReadCase{"VersionText", R"({"last_seen_release_notes_version": "0.15.0"})", "", "",
                 [](Settings& s) { s.last_seen_release_notes_version = "0.15.0"; }},
        ReadCase{"ContextWindowRepeatedKeepsLater",
                 R"({"context_windows": {"m": 1000, "m": 2000}})", "", "",
                 [](Settings& s) {
                   // Repeats are an error for the record's own keys but not inside a map, where
                   // the later entry replaces the earlier one in both forms.
                   s.context_windows = {{"m", 2000}};
                 }},
        ReadCase{"ContextWindowNegative", R"({"context_windows": {"m": -5}})",
                 "invalid value: integer `-5`, expected u64", "="},
        ReadCase{"ContextWindowFraction", R"({"context_windows": {"m": 1.5}})",
                 "invalid type: floating point `1.5`, expected u64", "="},
        ReadCase{"ToolsNull", R"({"tools": null})", "invalid type: null, expected a sequence", "="},
        ReadCase{"WorkRootNotText", R"({"work_roots": ["a", 1]})",
                 "invalid type: integer `1`, expected a string", "="},
        ReadCase{"RuntimePathNotText", R"({"runtime_paths": {"python": 3}})",
                 "invalid type: integer `3`, expected a string", "="},
        ReadCase{"RuntimePathsAsList", R"({"runtime_paths": []})",
                 "invalid type: sequence, expected a map", "="},
        ReadCase{"SoundNull", R"({"sound_turn_end": null})",
                 "invalid type: null, expected struct SoundSetting", "="},
        ReadCase{"SoundMissingSystem", R"({"sound_approval": {"kind": "off"}})",
                 "missing field `system`", "="},
        ReadCase{"BadSecondServer", R"({"mcp_servers": [{"id": "a"}, {"env": {"A": 2}}]})",
                 "invalid type: integer `2`, expected a string", "="},
        ReadCase{"BadToolEntry", R"({"tools": [["t"]]})",
                 "invalid length 2, expected struct ToolDef with 8 elements", "="},
        // In text the first fault of the text is reported, in a value the first key's.
        ReadCase{"FirstFaultByOrder", R"({"theme": 1, "compact": 0})",
                 "invalid type: integer `1`, expected a string",
                 "invalid type: integer `0`, expected a boolean"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value", "", {}, true},
        ReadCase{"EmptyText", "", "EOF while parsing a value", "", {}, true},
        ReadCase{"TrailingValue", "{} x", "trailing characters", "", {}, true},
        ReadCase{"TrailingComma", R"({"theme": "dark",})", "trailing comma", "", {}, true},
        ReadCase{"ShortArray", R"([true, "light"])", "", "",
                 [](Settings& s) {
                   // Array elements fill the fields in written order. The slots after the second
                   // are absent and read like missing keys, so the provider is still
                   // "opencode_go".
                   s.setup_completed = true;
                   s.theme = "light";
                 }},
        ReadCase{"ThirtyElements", kThirtyValues, "trailing characters",
                 "invalid length 30, expected fewer elements in array"},
        ReadCase{"ThirtyElementsSecondBad", kThirtySecondBad,
                 "invalid type: integer `5`, expected a string", "="},
        ReadCase{"BareString", R"("x")", R"(invalid type: string "x", expected struct Settings)",
                 "="},
        ReadCase{"BareNull", "null", "invalid type: null, expected struct Settings", "="},
        // Every known key has a finite shape, so deep nesting fails on its kind first.
        ReadCase{"KnownKeyDeep",
                 R"({"runtime_paths": )" + std::string(127, '[') + std::string(127, ']') + "}",
                 "invalid type: sequence, expected a map",
                 "",
                 {},
                 true},
        ReadCase{"UnknownKeyDeep",
                 R"({"other": )" + std::string(500, '[') + std::string(500, ']') + "}",
                 "",
                 "",
                 {},
                 true}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(SettingsReading, TextPositionsCountLinesAndBytes) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Lines count from 1 and columns count the bytes consumed on the line, so empty text is at
  // column 0. The byte order mark fails on its first byte, column 1. In the last case two spaces
  // and the eleven bytes of `"max_turns"` put the fault at column 13, the key's closing quote.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\n  \"max_rounds\": 10,\n  \"max_turns\": 20\n}",
       "duplicate field `max_rounds` at line 3 column 13"},
  };
  for (const Case& c : cases) {
    auto read = settings_from_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), c.want);
  }
}

// A million brackets in an unknown key's value are skipped without recursion.
TEST(SettingsReading, HugeUnknownValueIsSkippedWithoutTouchingTheStack) {
  // The brackets are balanced, so the text is well formed and the read must succeed. The theme is
  // checked to show that the known key beside the huge value is still kept.
  const std::string text = R"({"theme": "light", "x": )" + std::string(1'000'000, '[') +
                           std::string(1'000'000, ']') + "}";
  // A reader that used one stack frame per bracket would overflow here. The ASSERT inside the
  // lambda leaves only the lambda, not the test.
  zor_test::run_on_small_stack([&] {
    auto read = settings_from_text(text);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->theme, "light");
  });
}

// ---- Nested records -------------------------------------------------------------------------

struct NestedCase {
  std::string text;
  std::string want;             // compact record or error message
  // Empty means that both forms give `want`. It is filled in for arrays that are too long, where
  // the text form reports trailing characters and the value form the length.
  std::string want_value = {};  // when the value form differs
};

// Checks one nested record through both forms. T must be SoundSetting or McpServerConfig, since
// any other type would fall into the server branch below.
template <typename T>
void check_nested(const NestedCase& c) {
  SCOPED_TRACE(c.text);
  // Turns a result into either its compact record or its error message, so one string comparison
  // covers success and failure. Positions are left out because only the text form has them.
  auto show = [](const JsonResult<T>& r) -> std::string {
    if (!r) return r.error().message;
    return zor_core::json::to_text(*r);
  };
  auto text = zor_core::json::from_text<T>(c.text);
  EXPECT_EQ(show(text), c.want);
  auto parsed = parse_value(c.text);
  // Every nested case must be valid JSON, as there is no text-only flag here. A failure leaves
  // this helper only, and the caller goes on with its next case.
  ASSERT_TRUE(parsed);
  // The lambda is called on the spot to initialise the result. With `if constexpr` only the branch
  // for T is instantiated, so the lambda has a single return type.
  JsonResult<T> value = [&] {
    if constexpr (std::is_same_v<T, SoundSetting>) {
      return read_sound_setting(*parsed);
    } else {
      return read_mcp_server_config(*parsed);
    }
  }();
  EXPECT_EQ(show(value), c.want_value.empty() ? c.want : c.want_value);
}

// The exact compact form with its member order. The reading cases and the writer test share it, so
// a change of order or default shows up in both.
const char kDefaultSound[] =
    R"({"kind":"off","preset":"ambient","system":"SystemAsterisk","path":"","repeat":false})";
const char kDefaultServer[] =
    R"({"id":"","name":"","enabled":false,"command":"","args":[],"cwd":"",)"
    R"("skip_approval_all":false,"env":{},"secret_env":[]})";

TEST(SoundSettingReading, PresetAloneHasADefault) {
  // In an array, the reported length is the index of the first absent element that has no default.
  // `[]` stops at 0 because `kind` is required. `["off"]` gets past index 1, where `preset` falls
  // back to "ambient", and stops at 2 for `system`, the same as `["off", "ambient"]`. Four
  // elements stop at 4 for `repeat`. An explicit empty preset is kept as it is, and null is an
  // error, not a missing value.
  const NestedCase cases[] = {
      {R"({"kind": "off", "system": "SystemAsterisk", "path": "", "repeat": false})",
       kDefaultSound},
      {R"({"kind": "off", "preset": "", "system": "s", "path": "a.wav", "repeat": true})",
       R"({"kind":"off","preset":"","system":"s","path":"a.wav","repeat":true})"},
      {R"({"kind": "loud", "system": "x", "path": "y", "repeat": true, "volume": [1]})",
       R"({"kind":"loud","preset":"ambient","system":"x","path":"y","repeat":true})"},
      {R"({"kind": "off", "preset": null, "system": "x", "path": "y", "repeat": true})",
       "invalid type: null, expected a string"},
      {"{}", "missing field `kind`"},
      {R"({"Kind": "off", "system": "x", "path": "y", "repeat": true})", "missing field `kind`"},
      {R"({"kind": "off"})", "missing field `system`"},
      {R"({"kind": "file", "system": "x", "path": "a.mp3"})", "missing field `repeat`"},
      {R"({"kind": "off", "system": "x", "path": "y", "repeat": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["off", "ambient", "SystemAsterisk", "", false])", kDefaultSound},
      {"[]", "invalid length 0, expected struct SoundSetting with 5 elements"},
      {R"(["off"])", "invalid length 2, expected struct SoundSetting with 5 elements"},
      {R"(["off", "ambient"])", "invalid length 2, expected struct SoundSetting with 5 elements"},
      {R"(["off", "ambient", "SystemAsterisk", "a.wav"])",
       "invalid length 4, expected struct SoundSetting with 5 elements"},
      {R"(["off", "ambient", "s", "", false, 1])", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SoundSetting"},
  };
  for (const NestedCase& c : cases) check_nested<SoundSetting>(c);
}

TEST(McpServerConfigReading, EveryKeyMayBeMissing) {
  // Since all nine fields have defaults, an array of any shorter length is accepted and only a
  // tenth element is refused. A default covers a missing key only: `"cwd": null` still fails on
  // its type.
  const NestedCase cases[] = {
      {"{}", kDefaultServer},
      {"[]", kDefaultServer},
      {R"({"id": "fs", "enabled": true, "command": "npx", "timeout": 5, "Enabled": false})",
       R"({"id":"fs","name":"","enabled":true,"command":"npx","args":[],"cwd":"",)"
       R"("skip_approval_all":false,"env":{},"secret_env":[]})"},
      {R"(["fs", "Files", true, "npx"])",
       R"({"id":"fs","name":"Files","enabled":true,"command":"npx","args":[],"cwd":"",)"
       R"("skip_approval_all":false,"env":{},"secret_env":[]})"},
      {R"(["", "", false, "", [], "", false, {}, [], 1])", "trailing characters",
       "invalid length 10, expected fewer elements in array"},
      {R"({"cwd": null})", "invalid type: null, expected a string"},
      {R"({"args": ["-y", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"env": []})", "invalid type: sequence, expected a map"},
      {R"({"env": {"A": 2}})", "invalid type: integer `2`, expected a string"},
      {R"({"secret_env": "K"})", R"(invalid type: string "K", expected a sequence)"},
      {R"({"env": {"A": "1", "A": "2"}})",
       R"({"id":"","name":"","enabled":false,"command":"","args":[],"cwd":"",)"
       R"("skip_approval_all":false,"env":{"A":"2"},"secret_env":[]})"},
      {R"("fs")", R"(invalid type: string "fs", expected struct McpServerConfig)"},
  };
  for (const NestedCase& c : cases) check_nested<McpServerConfig>(c);

  // Column 16 is the closing quote of the second `"id"`, so the repeat is reported as soon as the
  // key is read, before its value.
  auto twice = zor_core::json::from_text<McpServerConfig>(R"({"id": "a", "id": "b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "duplicate field `id` at line 1 column 16");

  auto list = parse_value(R"([{"id": "a"}, {"id": "a"}])");
  ASSERT_TRUE(list);
  auto servers = read_mcp_server_config_list(*list);
  ASSERT_TRUE(servers);
  // Duplicate ids are left for the caller to deal with; both entries come back.
  EXPECT_EQ(servers->size(), 2u) << "the list reader does not look at ids";
  auto bad = read_mcp_server_config_list(nlohmann::json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid type: map, expected a sequence");
}

// ---- Writers ---------------------------------------------------------------------------------

TEST(SettingsWriting, DefaultRecordMatchesTheGoldenFiles) {
  const Settings defaults = default_settings();
  EXPECT_EQ(write_settings_json(defaults, JsonForm::kPretty),
            read_file(SETTINGS_TEST_DIR "/golden/default_settings.pretty.json"));
  EXPECT_EQ(zor_core::json::to_text(default_sound_setting()), kDefaultSound);
  EXPECT_EQ(zor_core::json::to_text(McpServerConfig{}), kDefaultServer);
  const std::string compact = write_settings_json(defaults, JsonForm::kCompact);
  // This check works only while no default text contains a space, because it searches the whole
  // output and not just the gaps between members.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos) << compact;
  // Converting the ordered record to plain JSON drops the key order, so this compares the content
  // of the two value builders. The golden file covers the order.
  EXPECT_EQ(settings_to_value(defaults), nlohmann::json(settings_ordered_value(defaults)));
}

TEST(SettingsWriting, ScalarsAndMapsComeOutExactly) {
  Settings s = default_settings();
  s.theme = "\"\n\x01日本";
  s.font_size = 0;
  s.max_rounds = 18446744073709551615u;
  // Given out of order on purpose: the output below must list "a" before "b".
  s.context_windows = {{"b", 2}, {"a", 1}};
  s.last_seen_release_notes_version.reset();
  const std::string compact = write_settings_json(s, JsonForm::kCompact);
  EXPECT_NE(compact.find(R"("theme":"\"\n\u0001日本")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("font_size":0,)"), std::string::npos);
  // The largest 64-bit value has to come out digit for digit; passing it through a double would
  // round it.
  EXPECT_NE(compact.find(R"("max_rounds":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("last_seen_release_notes_version":null,)"), std::string::npos);
  // Matching the end of the text also fixes `context_windows` as the last member written.
  EXPECT_TRUE(compact.ends_with(R"("context_windows":{"a":1,"b":2}})")) << compact;
  // The alias is accepted when reading but must not be written. A text with both names would be
  // refused on the next read as a duplicate.
  EXPECT_EQ(compact.find("max_turns"), std::string::npos);
}

// Records with Japanese, controls, optionals and nested lists read back equal from the compact
// text (as a value, the command path) and from the pretty text (the file path).
TEST(SettingsWriting, WrittenRecordsReadBackEqual) {
  // The first record stays at its defaults, the second varies texts, maps and optionals, and the
  // third fills the nested lists.
  std::vector<Settings> records(3, default_settings());
  records[1].theme = "テーマ\t\"q\"\\";
  // The repeated root must survive, as the list is not reduced to distinct entries.
  records[1].work_roots = {"/a", "/a", "/日本"};
  records[1].runtime_paths = {{"python", "/usr/bin/python3"}, {"node", "/n"}};
  records[1].last_notified_update_version = "1.0";
  records[1].context_windows = {{"m", 0}, {"x", 128000}};
  // The empty preset must come back empty. A reader that treated empty like missing would turn it
  // into "ambient".
  records[1].sound_turn_end = SoundSetting{"file", "", "x", "/s.wav", true};
  records[2].max_rounds = 7;
  records[2].tools = {ToolDef{"read_file", "", true, std::nullopt, {}, false, {}, std::nullopt},
                      ToolDef{"t", "説明\x1f", false, "/bin/t", {"-a"}, true, {{"K", "v"}}, "/w"}};
  records[2].pre_use_hooks = {PreUseHook{"rm\\s", "deny"}};
  records[2].mcp_servers = {
      McpServerConfig{"fs", "Files", true, "npx", {"-y"}, "/c", true, {{"A", "1"}}, {"TOKEN"}}};
  records[2].secret_keys = {"K"};
  records[2].global_secret_keys = {"G"};
  for (const Settings& record : records) {
    auto parsed = parse_value(write_settings_json(record, JsonForm::kCompact));
    ASSERT_TRUE(parsed);
    auto from_value = settings_from_value(std::move(*parsed));
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, record);
    auto from_text = settings_from_text(write_settings_json(record, JsonForm::kPretty));
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_EQ(*from_text, record);
    // Skips the text altogether, so a fault in settings_to_value is not hidden by the writer and
    // parser used above.
    auto from_own_value = settings_from_value(settings_to_value(record));
    ASSERT_TRUE(from_own_value);
    EXPECT_EQ(*from_own_value, record);
  }
}

// Every field away from its default, optionals both set and absent, texts with every escape,
// raw and invalid UTF-8, empty and unsorted maps and lists: the bytes of the reply, the event
// payload and the file form are the golden files'.
Settings full_settings() {
  // Starts from a bare Settings and assigns all 29 fields, so the golden bytes do not depend on
  // default_settings(). A new field needs a line here and new golden files.
  Settings s;
  s.setup_completed = true;
  // `\xff` cannot occur in UTF-8 and `\xe6\x97` is a three-byte character cut short, which fixes
  // how the writer treats invalid bytes. The space before "end" is needed: without it the compiler
  // would read the `e` as another hex digit of `\x97`.
  s.theme = "light \"q\" \\ \t\n\r\b\f\x01\x1f\x7f 日本 \xff\xe6\x97 end";
  s.font_family = "Noto Sans";
  s.font_size = 255;
  s.compact = true;
  s.work_roots = {"/b", "/a", "/日本"};
  s.runtime_paths = {{"python", "/usr/bin/python3"}, {"node", "/n"}, {"Z\"q", "/z"}};
  s.exec_enabled = true;
  s.system_instruction = "Be brief.\u2028/<script>";
  s.reasoning_enabled = true;
  s.max_rounds = 18446744073709551615u;
  s.model = "m-1";
  s.base_url = "http://127.0.0.1:1/v1";
  s.requires_auth = false;
  s.provider = "openai";
  s.remember_last_model = false;
  s.notifications_enabled = false;
  s.sound_turn_end = SoundSetting{"file", "", "", "/s.wav", true};
  s.sound_approval = SoundSetting{"system", "bright", "SystemHand", "", false};
  s.last_notified_update_version = "1.2.3";
  s.last_seen_release_notes_version.reset();
  s.tools = {
      ToolDef{"read_file", "", true, std::nullopt, {}, false, {}, std::nullopt},
      ToolDef{"t", "説明\x1f", false, "/bin/t", {"-a", ""}, true, {{"K", "v"}, {"A", ""}}, "/w"}};
  s.tools_configured = true;
  s.pre_use_hooks = {PreUseHook{"rm\\s", "deny"}, PreUseHook{"", ""}};
  s.mcp_servers = {
      McpServerConfig{
          "fs", "Files", true, "npx", {"-y", "x"}, "/c", true, {{"B", "2"}, {"A", "1"}}, {"TOKEN"}},
      McpServerConfig{}};
  s.default_left_view = "tasks";
  s.global_secret_keys = {"G", "A"};
  s.secret_keys = {};
  // Covers an empty key, a zero and the largest 64-bit value in one unsorted map.
  s.context_windows = {{"b", 2}, {"a", 0}, {"", 18446744073709551615u}};
  return s;
}

TEST(SettingsWriting, FullRecordAndRepliesKeepTheirBytes) {
  const Settings s = full_settings();
  const std::string compact = read_file(SETTINGS_TEST_DIR "/golden/full_settings.compact.json");
  // An unreadable golden file gives empty text, and the text is also spliced into the expected
  // replies below, so the test stops here with a clear cause.
  ASSERT_FALSE(compact.empty());
  EXPECT_EQ(write_settings_json(s, JsonForm::kCompact), compact);
  EXPECT_EQ(ipc::settings_updated_payload(s), compact);
  EXPECT_EQ(write_settings_json(s, JsonForm::kPretty),
            read_file(SETTINGS_TEST_DIR "/golden/full_settings.pretty.json"));
  const nlohmann::json overrides =
      nlohmann::json::parse(R"({"theme":"x","tools":[{"name":"t","path":null}],"n":-1.5e300,)"
                            R"("e":{},"a":[],"u":"\u00e9\u0000"})");
  // The untrusted list keeps its given order, "b" then "a", while the fingerprints are a map and
  // come out by key. The effective settings inside the reply must be the same bytes as the compact
  // form on its own.
  EXPECT_EQ(
      ipc::reply_text(LocalSettingsReply{
          "p\"1", "/r/settings.local.json", overrides, s, {"b", "a"}, {{"b", "fb"}, {"a", "fa"}}}),
      R"({"project_id":"p\"1","path":"/r/settings.local.json","overrides":)"
      R"({"a":[],"e":{},"n":-1.5e+300,"theme":"x","tools":[{"name":"t","path":null}],)"
      R"("u":"é\u0000"},"effective":)" +
          compact + R"(,"untrusted":["b","a"],"untrusted_fingerprints":{"a":"fa","b":"fb"}})");
  // The task reply ends after the effective settings and has no untrusted members.
  EXPECT_EQ(ipc::reply_text(TaskLocalSettingsReply{"t1", "/p", nlohmann::json::object(), s}),
            R"({"task_id":"t1","path":"/p","overrides":{},"effective":)" + compact + "}");
}

TEST(SettingsWriting, RepliesKeepTheirMemberOrder) {
  Settings effective = default_settings();
  effective.theme = "light";
  // The nested braces build an object, because each inner pair starts with a string. It is given
  // as theme, exec_enabled and must be written with exec_enabled first.
  LocalSettingsReply local{"p1",
                           "/r/.tarn-agent/settings.local.json",
                           nlohmann::json{{"theme", "light"}, {"exec_enabled", false}},
                           effective,
                           {"base_url"},
                           {}};
  const std::string text = ipc::reply_text(local);
  EXPECT_TRUE(text.starts_with(
      R"({"project_id":"p1","path":"/r/.tarn-agent/settings.local.json",)"
      R"("overrides":{"exec_enabled":false,"theme":"light"},"effective":{"setup_completed":false,)"))
      << text;
  // Unlike the overrides, the effective settings keep the record's own key order, and empty
  // fingerprints are written as `{}` rather than left out.
  EXPECT_TRUE(text.ends_with(write_settings_json(effective, JsonForm::kCompact) +
                             R"(,"untrusted":["base_url"],"untrusted_fingerprints":{}})"))
      << text;
  TaskLocalSettingsReply task{"t1", "/p", nlohmann::json::object(), effective};
  EXPECT_TRUE(ipc::reply_text(task).starts_with(
      R"({"task_id":"t1","path":"/p","overrides":{},"effective":{)"));
  // Japanese text is written as it is, while the line break becomes a backslash and an n, which
  // the raw string on the expected side spells literally.
  EXPECT_EQ(ipc::reply_text(AgentsMdReply{"/a/AGENTS.md", "# 規則\n"}),
            R"({"path":"/a/AGENTS.md","content":"# 規則\n"})");
}

}  // namespace settings_codec_test
}  // namespace tarn_agent::infra::settings
