/*
 * Checks the prompt template engine from outside by parsing a source text, rendering it against a
 * JSON context and comparing the exact text or exact error message. Sources that must render run
 * through one parameterised table and the render helper. Sources that must be rejected at parse
 * time run through a second table, and sources that parse but fail on the data sit in a plain loop
 * at the end. That split matters when adding a case, because parsing and rendering report failure
 * separately, each through its own result.
 */
#include "agent/prompt/template.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zor_core::agent::prompt {
namespace template_test {

using nlohmann::json;

// Both checks are non-fatal EXPECTs, since a function that returns a value cannot use ASSERT. The
// early return keeps a failed parse from being dereferenced, and the bracketed texts make the
// caller's comparison fail visibly too. The error message is read only when the check fails.
std::string render(std::string_view source, const json& context = json::object()) {
  auto parsed = Template::parse(source);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  if (!parsed) return "<parse error>";
  auto out = parsed->render(context);
  EXPECT_TRUE(out.has_value()) << out.error().message;
  return out ? *out : "<render error>";
}

struct RenderCase {
  const char* name;
  const char* source;
  json context;
  const char* want;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RenderCase. The tests are numbered, not named, and this is what puts the case name into a
// failure report.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class TemplateRender : public testing::TestWithParam<RenderCase> {};

TEST_P(TemplateRender, GivesTheJinjaText) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(render(c.source, c.context), c.want);
}

// In SetWithConditional sub is true, so shift is 1 and the output is 3-1 and 7-1, "2.6".
// SetInsideLoopStaysInside prints 5 and 6 from the inner v, then the outer v, still 1. And/or give
// back an operand, so a=0 and b=2 print 0 and 2, while not gives a boolean. In
// MinusTrimsWhiteSpaceBeforeTag the minus eats the white space before each tag, but the newline
// after a plain closer stays, leaving "line", "\nx" and "\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateRender,
    testing::Values(
        RenderCase{"PlainTextUnchanged", "a {b} c\n", json::object(), "a {b} c\n"},
        RenderCase{"Variables", "{{ n }}/{{ s }}|{{ missing }}|", {{"n", 3}, {"s", "x"}}, "3/x||"},
        RenderCase{
            "AttributeAccess", "{{ g.title }}:{{ g.nothing }}", {{"g", {{"title", "T"}}}}, "T:"},
        RenderCase{"IfElse",
                   "{% if a %}yes{% else %}no{% endif %}{% if b %}B{% endif %}",
                   {{"a", false}, {"b", "x"}},
                   "noB"},
        // Jinja truthiness: none, empty text and empty list are false.
        RenderCase{"Truthiness",
                   "{% if n %}n{% endif %}{% if e %}e{% endif %}{% if l %}l{% endif %}"
                   "{% if z %}z{% endif %}{% if u %}u{% endif %}{% if not l %}!l{% endif %}",
                   {{"n", nullptr}, {"e", ""}, {"l", json::array()}, {"z", 0}},
                   "!l"},
        RenderCase{
            "AndOrNot", "{{ a and b }}|{{ a or b }}|{{ not a }}", {{"a", 0}, {"b", 2}}, "0|2|true"},
        RenderCase{
            "ForLoop", "{% for x in xs %}[{{ x }}]{% endfor %}", {{"xs", {"a", "b"}}}, "[a][b]"},
        RenderCase{"ForOverUndefinedIsEmpty", "{% for x in xs %}[{{ x }}]{% endfor %}.",
                   json::object(), "."},
        RenderCase{"JoinFilter",
                   "{{ xs | join(\" / \") }}|{{ ys | join(\"、\") }}",
                   {{"xs", {"a", "b", "c"}}, {"ys", json::array()}},
                   "a / b / c|"},
        RenderCase{"SetWithConditional",
                   "{% set shift = 1 if sub else 0 %}{{ 3 - shift }}.{{ 7 - shift }}",
                   {{"sub", true}},
                   "2.6"},
        RenderCase{"ConditionalWithoutElseIsUndefined", "[{{ 1 if f }}]", {{"f", false}}, "[]"},
        RenderCase{"SetInsideLoopStaysInside",
                   "{% set v = 1 %}{% for x in xs %}{% set v = x %}{{ v }}{% endfor %}{{ v }}",
                   {{"xs", {5, 6}}},
                   "561"},
        RenderCase{"StringLiteralMayHoldCloser", "{{ \"%} }}\" }}", json::object(), "%} }}"},
        RenderCase{"Comment", "a{# note {{ x }} #}b", json::object(), "ab"},
        RenderCase{"MinusTrimsWhiteSpaceBeforeTag",
                   "line\n  \n{%- if t %}\nx\n{%- endif %}\n",
                   {{"t", true}},
                   "line\nx\n"},
        RenderCase{"MinusAfterTrimsWhiteSpaceAfterTag", "a {{- v -}}  \n b", {{"v", 1}}, "a1b"},
        RenderCase{
            "TrimRemovesIdeographicSpace", "x\u3000{%- if t %}y{% endif %}", {{"t", true}}, "xy"}));

struct ErrorCase {
  const char* name;
  const char* source;
  const char* want;  // the message
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class TemplateParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(TemplateParseError, NamesTheProblemAndLine) {
  auto parsed = Template::parse(GetParam().source);
  // Fatal on purpose: a successful parse has no error to read on the next line.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateParseError,
    testing::Values(
        ErrorCase{"UnclosedBlock", "a\n{% if x %}b", "template line 2: missing {% endif %}"},
        ErrorCase{"UnclosedTag", "{{ x", "template line 1: tag is not closed"},
        ErrorCase{"UnknownTag", "\n\n{% include 'x' %}", "template line 3: unknown tag 'include'"},
        ErrorCase{"StrayEnd", "{% endfor %}", "template line 1: unknown tag 'endfor'"},
        ErrorCase{"BadExpression", "{{ a + }}", "template line 1: unexpected end of expression"},
        ErrorCase{"TrailingText", "{{ a b }}",
                  "template line 1: unexpected text at the end of the tag"},
        ErrorCase{"ForWithoutIn", "{% for x of y %}{% endfor %}",
                  "template line 1: expected 'in'"}));

TEST(TemplateRenderError, TypeErrorsFailTheWholeRender) {
  struct Case {
    const char* source;
    json context;
    const char* want;
  };
  // Each source parses, even the one with the unknown filter, so these errors surface only in
  // render. The first case has already passed the text "ok " when the loop fails, yet no partial
  // text is returned. Compare the first table: a missing list loops zero times and a missing key
  // on a map prints nothing, but a string as a list or an attribute of null is an error.
  const Case cases[] = {
      {"ok {% for x in s %}{% endfor %}", {{"s", "text"}}, "template line 1: for needs a list"},
      {"{{ s - 1 }}", {{"s", "text"}}, "template line 1: arithmetic needs integers"},
      {"{{ xs | upper }}", {{"xs", "a"}}, "template line 1: unknown filter 'upper'"},
      {"{{ n.title }}", {{"n", nullptr}}, "template line 1: no attribute 'title' on none"},
      {"{{ xs }}", {{"xs", {1}}}, "template line 1: a list or map cannot be written out"},
  };
  for (const Case& c : cases) {
    // Adds the template source to a failure message, because the cases share the same assertion
    // lines.
    SCOPED_TRACE(c.source);
    auto parsed = Template::parse(c.source);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    auto out = parsed->render(c.context);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, c.want);
  }
}

}  // namespace template_test
}  // namespace zor_core::agent::prompt
