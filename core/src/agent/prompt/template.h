// A small template engine for the Jinja syntax the agent's prompt templates use:
//
//   {{ expr }}                       output, with filters: {{ items | join(", ") }}
//   {% if expr %} ... {% else %} ... {% endif %}
//   {% for name in expr %} ... {% endfor %}
//   {% set name = expr %}
//   {# comment #}
//   "{%-", "{{-", "{#-" remove the white space before the tag; "-%}", "-}}", "-#}" after it.
//
// Expressions: names, attribute access (a.b), integer and string literals, true/false/none,
// parentheses, "not", "and", "or", "+" and "-" on integers, "a if cond else b", and the filter
// `join(separator)`. Truthiness follows Jinja: none, false, 0, "" and empty lists and maps are
// false. A name or attribute that does not exist is undefined: false, and renders as nothing.
//
// Values are JSON values (nlohmann::json): the context is an object whose members are the
// template's variables. A parsed Template is immutable and safe to render from many threads.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zor_core::agent::prompt {

struct TemplateError {
  std::string message;  // with the 1-based line of the template where it is known
  const std::string& display() const { return message; }
};

namespace detail {
struct Node;
}

class Template {
 public:
  // A syntax error (unknown tag, unclosed block, bad expression) is an error.
  static Result<Template, TemplateError> parse(std::string_view source);

  // A type error while rendering (iterating a value that is not a list, arithmetic on text, an
  // unknown filter) is an error; nothing partial is returned.
  Result<std::string, TemplateError> render(const nlohmann::json& context) const;

 private:
  explicit Template(std::shared_ptr<const detail::Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const detail::Node> root_;
};

}  // namespace zor_core::agent::prompt
