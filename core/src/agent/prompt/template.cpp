/*
 * Implements a small template language in the style of Jinja, in two stages. Parsing cuts the
 * source into pieces of text and tags, tokenises each tag, and builds a tree of statement nodes
 * whose expressions are trees of their own; rendering walks that tree with a stack of scopes over
 * a JSON context and appends to one string. Syntax errors surface while parsing, but unknown
 * filters, wrong value types and integer overflow only when the expression is evaluated.
 * Expression code reports a bare Problem, to which the statement layer adds the line of the tag.
 */
#include "agent/prompt/template.h"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "util/text.h"

namespace zor_core::agent::prompt {

using nlohmann::json;

namespace {

// What went wrong inside one tag; the caller adds the line.
struct Problem {
  std::string what;
};

TemplateError error_at(size_t line, std::string_view what) {
  return TemplateError{fmt::format("template line {}: {}", line, what)};
}

// ---- expressions ----------------------------------------------------------------------------

struct Token {
  // Keywords such as if, and, not arrive as kName; they are told apart only where the parser looks
  // for them.
  enum class Kind { kName, kInt, kString, kOp, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // name, operator, or the string's value
  int64_t number = 0;
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Result<std::vector<Token>, Problem> tokenize(std::string_view src) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    if (is_space(c)) {
      ++i;
    } else if (is_name_start(c)) {
      size_t j = i;
      while (j < src.size() && is_name_char(src[j])) ++j;
      out.push_back({Token::Kind::kName, std::string(src.substr(i, j - i))});
      i = j;
    } else if (c >= '0' && c <= '9') {
      int64_t n = 0;
      while (i < src.size() && src[i] >= '0' && src[i] <= '9') {
        // Tested before the multiplication, so that n * 10 + 9 still fits. The largest n that may
        // take another digit is 922337203685477579.
        if (n > (INT64_MAX - 9) / 10) return Problem{"integer literal too large"};
        n = n * 10 + (src[i++] - '0');
      }
      out.push_back({Token::Kind::kInt, {}, n});
    } else if (c == '"' || c == '\'') {
      std::string value;
      size_t j = i + 1;
      for (; j < src.size() && src[j] != c; ++j) {
        if (src[j] == '\\' && j + 1 < src.size()) {
          const char e = src[++j];
          // An escaped n or t becomes a line break or a tab; for other characters the backslash is
          // just dropped, so an escaped quote or backslash stands for itself.
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          value += src[j];
        }
      }
      if (j >= src.size()) return Problem{"unterminated string literal"};
      out.push_back({Token::Kind::kString, std::move(value)});
      i = j + 1;
    } else if (std::string_view("().,|+-=").find(c) != std::string_view::npos) {
      // Operators are single characters. A == therefore becomes two = tokens, which no expression
      // accepts, and characters like < or [ are refused in the branch below.
      out.push_back({Token::Kind::kOp, std::string(1, c)});
      ++i;
    } else {
      return Problem{fmt::format("unexpected character '{}'", c)};
    }
  }
  // No parser method consumes the end token, so peek stays within the vector even for an empty
  // tag.
  out.push_back({Token::Kind::kEnd, {}});
  return out;
}

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
  enum class Kind { kLiteral, kName, kAttr, kNot, kAnd, kOr, kAdd, kSub, kCond, kFilter };
  Kind kind = Kind::kLiteral;
  json literal;
  std::string name;           // kName, kAttr (the attribute), kFilter (the filter)
  std::vector<ExprPtr> args;  // operands; kCond: then, condition, else (else may be null)
};

ExprPtr make(Expr::Kind kind, std::vector<ExprPtr> args, std::string name = {}) {
  auto e = std::make_shared<Expr>();
  e->kind = kind;
  e->args = std::move(args);
  e->name = std::move(name);
  return e;
}

// Recursive descent over one tag's tokens, Jinja's precedence from loosest to tightest:
// conditional, or, and, not, + -, filters, attribute access.
class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The condition is an or_expr and only the else part recurses, so "a if x else b if y else c"
  // reads as "a if x else (b if y else c)". Without else the third operand stays null.
  Result<ExprPtr, Problem> expression() {
    TRY(ExprPtr then, or_expr());
    if (!is_keyword("if")) return then;
    ++pos_;
    TRY(ExprPtr cond, or_expr());
    ExprPtr otherwise;
    if (is_keyword("else")) {
      ++pos_;
      TRY(otherwise, expression());
    }
    return make(Expr::Kind::kCond, {then, cond, otherwise});
  }

  bool at_end() const { return peek().kind == Token::Kind::kEnd; }
  bool is_keyword(std::string_view word) const {
    return peek().kind == Token::Kind::kName && peek().text == word;
  }
  bool is_op(std::string_view op) const {
    return peek().kind == Token::Kind::kOp && peek().text == op;
  }
  Result<std::string, Problem> name() {
    if (peek().kind != Token::Kind::kName) return Problem{"expected a name"};
    return tokens_[pos_++].text;
  }
  Result<void, Problem> expect_op(std::string_view op) {
    if (!is_op(op)) return Problem{fmt::format("expected '{}'", op)};
    ++pos_;
    return {};
  }
  Result<void, Problem> expect_keyword(std::string_view word) {
    if (!is_keyword(word)) return Problem{fmt::format("expected '{}'", word)};
    ++pos_;
    return {};
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }

  // The shared loop of or_expr and and_expr; next is the method of the tighter level. Each round
  // wraps what was read so far as the left operand, so "a or b or c" becomes "(a or b) or c".
  template <typename Next>
  Result<ExprPtr, Problem> binary(std::string_view word, Expr::Kind kind, Next next) {
    TRY(ExprPtr left, (this->*next)());
    while (is_keyword(word)) {
      ++pos_;
      TRY(ExprPtr right, (this->*next)());
      left = make(kind, {left, right});
    }
    return left;
  }
  Result<ExprPtr, Problem> or_expr() {
    return binary("or", Expr::Kind::kOr, &ExprParser::and_expr);
  }
  Result<ExprPtr, Problem> and_expr() {
    return binary("and", Expr::Kind::kAnd, &ExprParser::not_expr);
  }
  // Recursing into itself lets "not not a" parse. The operand reaches no further than the
  // arithmetic level, so "not a and b" is "(not a) and b".
  Result<ExprPtr, Problem> not_expr() {
    if (!is_keyword("not")) return additive();
    ++pos_;
    TRY(ExprPtr operand, not_expr());
    return make(Expr::Kind::kNot, {operand});
  }
  // Groups from the left: 5 - 2 - 1 is (5 - 2) - 1 = 2. There is no sign operator, so a leading -
  // fails in primary.
  Result<ExprPtr, Problem> additive() {
    TRY(ExprPtr left, filtered());
    while (is_op("+") || is_op("-")) {
      const Expr::Kind kind = is_op("+") ? Expr::Kind::kAdd : Expr::Kind::kSub;
      ++pos_;
      TRY(ExprPtr right, filtered());
      left = make(kind, {left, right});
    }
    return left;
  }
  // The filtered value goes first among the arguments, so x|join(", ") holds x and the separator,
  // and filters chain from left to right. The filter's name is not checked until rendering.
  Result<ExprPtr, Problem> filtered() {
    TRY(ExprPtr value, postfix());
    while (is_op("|")) {
      ++pos_;
      TRY(std::string filter, name());
      std::vector<ExprPtr> args{value};
      if (is_op("(")) {
        ++pos_;
        while (!is_op(")")) {
          TRY(ExprPtr arg, expression());
          args.push_back(arg);
          // A comma may be followed directly by the closing parenthesis, since the loop tests for
          // it again.
          if (!is_op(",")) break;
          ++pos_;
        }
        TRY_VOID(expect_op(")"));
      }
      value = make(Expr::Kind::kFilter, std::move(args), std::move(filter));
    }
    return value;
  }
  Result<ExprPtr, Problem> postfix() {
    TRY(ExprPtr value, primary());
    while (is_op(".")) {
      ++pos_;
      TRY(std::string attr, name());
      value = make(Expr::Kind::kAttr, {value}, std::move(attr));
    }
    return value;
  }
  Result<ExprPtr, Problem> primary() {
    const Token& t = peek();
    auto literal = [&](json value) {
      ++pos_;
      auto e = std::make_shared<Expr>();
      e->literal = std::move(value);
      return ExprPtr(e);
    };
    switch (t.kind) {
      case Token::Kind::kInt:
        return literal(t.number);
      case Token::Kind::kString:
        return literal(t.text);
      case Token::Kind::kName:
        // The literal words are recognised before a name node is made, so a context variable
        // called true or none cannot be reached by its plain name.
        if (t.text == "true" || t.text == "True") return literal(true);
        if (t.text == "false" || t.text == "False") return literal(false);
        if (t.text == "none" || t.text == "None") return literal(nullptr);
        ++pos_;
        return make(Expr::Kind::kName, {}, t.text);
      case Token::Kind::kOp:
        if (t.text == "(") {
          ++pos_;
          TRY(ExprPtr inner, expression());
          TRY_VOID(expect_op(")"));
          return inner;
        }
        return Problem{fmt::format("unexpected '{}'", t.text)};
      case Token::Kind::kEnd:
        break;
    }
    return Problem{"unexpected end of expression"};
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// ---- values ---------------------------------------------------------------------------------

// A value, or undefined (a name or attribute that does not exist).
using Value = std::optional<json>;

// Follows Python: zero, the empty string and empty lists or maps are false, while the string "0"
// is true.
bool truthy(const Value& v) {
  if (!v) return false;
  switch (v->type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return v->get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v->get<double>() != 0;
    case json::value_t::string:
      return !v->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v->empty();
    default:
      return false;
  }
}

// Undefined writes as nothing but null as "none", and booleans in lower case. Lists and maps fail,
// so a template has to join them or loop over them.
Result<std::string, Problem> to_text(const Value& v) {
  if (!v) return std::string();
  switch (v->type()) {
    case json::value_t::null:
      return std::string("none");
    case json::value_t::boolean:
      return std::string(v->get<bool>() ? "true" : "false");
    case json::value_t::string:
      return v->get<std::string>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v->dump();
    default:
      return Problem{"a list or map cannot be written out"};
  }
}

Result<int64_t, Problem> to_int(const Value& v) {
  // is_number_integer also holds for nlohmann's unsigned numbers, which is how values such as
  // uint32_t counters arrive; the next test keeps those above INT64_MAX from turning negative in
  // the conversion.
  if (!v || !v->is_number_integer()) return Problem{"arithmetic needs integers"};
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return Problem{"integer out of range"};
  }
  return v->get<int64_t>();
}

// Name lookup for one render: a stack of local frames, searched from the newest to the oldest, and
// then the caller's context, which is held by reference and must outlive this object. Locals hide
// context variables of the same name.
class Scopes {
 public:
  explicit Scopes(const json& context) : context_(context) {}
  Value lookup(const std::string& name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (auto found = it->find(name); found != it->end()) return *found;
    }
    if (context_.is_object()) {
      if (auto found = context_.find(name); found != context_.end()) return *found;
    }
    return std::nullopt;
  }
  // Writes to the newest frame. Only a for pushes one, so a set inside an if lasts beyond the
  // endif, while one inside a for is gone at the next item.
  void set(const std::string& name, json value) { locals_.back()[name] = std::move(value); }
  void push() { locals_.push_back(json::object()); }
  void pop() { locals_.pop_back(); }

 private:
  const json& context_;
  // Starts with one frame for the template's top level, so set has somewhere to write before any
  // push.
  std::vector<json> locals_{json::object()};
};

Result<Value, Problem> evaluate(const Expr& e, const Scopes& scopes);

// The parser puts the filtered value first, so args[0] exists. All arguments are evaluated before
// the name is looked at, so an error in one of them is reported ahead of an unknown filter.
Result<Value, Problem> apply_filter(const Expr& e, const Scopes& scopes) {
  std::vector<Value> args;
  for (const ExprPtr& arg : e.args) {
    TRY(Value v, evaluate(*arg, scopes));
    args.push_back(std::move(v));
  }
  if (e.name != "join") return Problem{fmt::format("unknown filter '{}'", e.name)};
  if (args.size() > 2) return Problem{"join takes one separator"};
  std::string separator;
  if (args.size() == 2) {
    TRY(separator, to_text(args[1]));
  }
  const Value& list = args[0];
  // An undefined list joins to an empty string, while null goes on to the error below.
  if (!list) return Value(std::string());
  if (!list->is_array()) return Problem{"join needs a list"};
  std::string out;
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += separator;
    // Items are written by the same rules as output tags: [1, null] joined with "-" gives
    // "1-none", and a nested list fails.
    TRY(std::string item, to_text((*list)[i]));
    out += item;
  }
  return Value(std::move(out));
}

Result<Value, Problem> evaluate(const Expr& e, const Scopes& scopes) {
  switch (e.kind) {
    case Expr::Kind::kLiteral:
      return Value(e.literal);
    case Expr::Kind::kName:
      return scopes.lookup(e.name);
    case Expr::Kind::kAttr: {
      TRY(Value base, evaluate(*e.args[0], scopes));
      // An attribute of undefined or null is an error, but one missing from a map, or asked of a
      // string, number or list, is merely undefined. So a.b.c fails when a has no b, while a.b
      // alone does not.
      if (!base || base->is_null())
        return Problem{fmt::format("no attribute '{}' on none", e.name)};
      if (!base->is_object()) return Value();
      auto found = base->find(e.name);
      return found == base->end() ? Value() : Value(*found);
    }
    case Expr::Kind::kNot: {
      TRY(Value v, evaluate(*e.args[0], scopes));
      return Value(!truthy(v));
    }
    case Expr::Kind::kAnd:
    case Expr::Kind::kOr: {
      // Like Jinja, the operand that decided is the result.
      TRY(Value left, evaluate(*e.args[0], scopes));
      // For or, a true left operand decides; for and, a false one. The right side is then not
      // evaluated, which lets "user and user.name" avoid the attribute error when user is null.
      if (truthy(left) == (e.kind == Expr::Kind::kOr)) return left;
      return evaluate(*e.args[1], scopes);
    }
    case Expr::Kind::kAdd:
    case Expr::Kind::kSub: {
      TRY(Value left, evaluate(*e.args[0], scopes));
      TRY(Value right, evaluate(*e.args[1], scopes));
      TRY(int64_t a, to_int(left));
      TRY(int64_t b, to_int(right));
      int64_t result = 0;
      // Signed overflow is undefined behaviour in C++, so the builtins do the arithmetic and
      // report it instead.
      const bool overflow = e.kind == Expr::Kind::kAdd ? __builtin_add_overflow(a, b, &result)
                                                       : __builtin_sub_overflow(a, b, &result);
      if (overflow) return Problem{"integer overflow"};
      return Value(result);
    }
    case Expr::Kind::kCond: {
      TRY(Value cond, evaluate(*e.args[1], scopes));
      // Only the chosen branch is evaluated. Without an else the result is undefined, which writes
      // out as nothing.
      if (truthy(cond)) return evaluate(*e.args[0], scopes);
      if (!e.args[2]) return Value();
      return evaluate(*e.args[2], scopes);
    }
    case Expr::Kind::kFilter:
      return apply_filter(e, scopes);
  }
  return Problem{"unknown expression"};
}

}  // namespace

// ---- statements -----------------------------------------------------------------------------

namespace detail {

struct Node {
  enum class Kind { kBody, kText, kOutput, kIf, kFor, kSet };
  Kind kind = Kind::kBody;
  size_t line = 1;
  std::string text;          // kText; kFor: the loop variable; kSet: the name
  ExprPtr expr;              // kOutput, kIf (condition), kFor (iterable), kSet (value)
  std::vector<Node> body;    // kBody, kIf (then), kFor
  std::vector<Node> orelse;  // kIf (else)
};

}  // namespace detail

namespace {

using detail::Node;

// One piece of the source: text, or the inside of a tag.
struct Piece {
  enum class Kind { kText, kOutput, kStatement, kComment };
  Kind kind = Kind::kText;
  std::string content;
  size_t line = 1;
  // Set by a "-" just inside the opener or the closer, and applied to the neighbouring text once
  // all pieces are known.
  bool trim_before = false;
  bool trim_after = false;
};

size_t count_lines(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The end of a tag opened at `from` (the position after its opener): the position of the closer.
// Quoted strings inside output and statement tags may hold the closer.
size_t find_closer(std::string_view src, size_t from, std::string_view closer, bool quotes) {
  // Holds the quote that opened the current string, or 0 outside one, so the apostrophe in "it's"
  // does not end the string.
  char quote = 0;
  for (size_t i = from; i < src.size(); ++i) {
    const char c = src[i];
    if (quote) {
      if (c == '\\') {
        // Steps over the escaped character as the tokenizer does, so that both agree on where a
        // string ends.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (quotes && (c == '"' || c == '\'')) {
      quote = c;
    } else if (src.substr(i, closer.size()) == closer) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The running line number is stored in a tag's piece before the tag's own line breaks are added,
// so errors in a tag spread over several lines name its first line.
Result<std::vector<Piece>, TemplateError> split_pieces(std::string_view src) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  size_t line = 1;
  while (pos < src.size()) {
    const size_t open = src.find('{', pos);
    const bool is_tag = open != std::string_view::npos && open + 1 < src.size() &&
                        (src[open + 1] == '{' || src[open + 1] == '%' || src[open + 1] == '#');
    if (!is_tag) {
      // A { that opens no tag is plain text: it is taken up to and including the brace, so that
      // the search moves on, and joined to the current text piece. For a{b{{ x }} the text piece
      // is a{b.
      const size_t end = open == std::string_view::npos ? src.size() : open + 1;
      if (pieces.empty() || pieces.back().kind != Piece::Kind::kText) {
        pieces.push_back({Piece::Kind::kText, {}, line});
      }
      pieces.back().content += src.substr(pos, end - pos);
      line += count_lines(src.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (open > pos) {
      if (pieces.empty() || pieces.back().kind != Piece::Kind::kText) {
        pieces.push_back({Piece::Kind::kText, {}, line});
      }
      pieces.back().content += src.substr(pos, open - pos);
      line += count_lines(src.substr(pos, open - pos));
    }
    const char type = src[open + 1];
    const std::string_view closer = type == '{' ? "}}" : type == '%' ? "%}" : "#}";
    size_t inner = open + 2;
    Piece piece;
    piece.kind = type == '{'   ? Piece::Kind::kOutput
                 : type == '%' ? Piece::Kind::kStatement
                               : Piece::Kind::kComment;
    piece.line = line;
    if (inner < src.size() && src[inner] == '-') {
      piece.trim_before = true;
      ++inner;
    }
    // Quotes mean nothing in comments, where an apostrophe would otherwise start a string and hide
    // the closer.
    const size_t close = find_closer(src, inner, closer, type != '#');
    if (close == std::string_view::npos) return error_at(line, "tag is not closed");
    size_t content_end = close;
    // The bound keeps one dash from counting twice: in {%-%} it belongs to the opener only.
    if (content_end > inner && src[content_end - 1] == '-') {
      piece.trim_after = true;
      --content_end;
    }
    piece.content = std::string(src.substr(inner, content_end - inner));
    line += count_lines(src.substr(open, close + 2 - open));
    pieces.push_back(std::move(piece));
    pos = close + 2;
  }
  // White-space control: a "-" next to a tag removes the white space on that side.
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Only text directly next to the tag is trimmed; without a dash the line break after a tag
    // stays in the output. A text piece emptied here is left out later by the tree builder.
    if (pieces[i].kind == Piece::Kind::kText) continue;
    if (pieces[i].trim_before && i > 0 && pieces[i - 1].kind == Piece::Kind::kText) {
      pieces[i - 1].content = std::string(text::trim_end(pieces[i - 1].content));
    }
    if (pieces[i].trim_after && i + 1 < pieces.size() && pieces[i + 1].kind == Piece::Kind::kText) {
      pieces[i + 1].content = std::string(text::trim_start(pieces[i + 1].content));
    }
  }
  return pieces;
}

// Builds the statement tree from the pieces, one block level per call.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  Result<Node, TemplateError> build() {
    Node root;
    std::string end_tag;
    // With no enders the block runs to the end of the source; a stray endif reaches statement and
    // fails there as an unknown tag.
    TRY_VOID(block(root.body, {}, end_tag));
    return root;
  }

 private:
  // Parses nodes until one of `enders` (or the end of the source when `enders` is empty); the
  // tag that ended the block is left in `ended_by`.
  Result<void, TemplateError> block(std::vector<Node>& out,
                                    const std::vector<std::string_view>& enders,
                                    std::string& ended_by) {
    while (pos_ < pieces_.size()) {
      // pos_ is shared by the nested calls: when an inner block returns, the outer loop goes on
      // just after the ender that the inner one consumed.
      const Piece& piece = pieces_[pos_++];
      switch (piece.kind) {
        case Piece::Kind::kComment:
          break;
        case Piece::Kind::kText:
          if (!piece.content.empty()) {
            Node text;
            text.kind = Node::Kind::kText;
            text.line = piece.line;
            text.text = piece.content;
            out.push_back(std::move(text));
          }
          break;
        case Piece::Kind::kOutput: {
          Node output;
          output.kind = Node::Kind::kOutput;
          output.line = piece.line;
          TRY(output.expr, whole_expression(piece.content, piece.line));
          out.push_back(std::move(output));
          break;
        }
        case Piece::Kind::kStatement: {
          TRY(std::vector<Token> tokens, tokens_of(piece));
          if (tokens[0].kind != Token::Kind::kName) return error_at(piece.line, "expected a tag");
          const std::string tag = tokens[0].text;
          for (std::string_view ender : enders) {
            if (tag == ender) {
              ended_by = tag;
              TRY_VOID(expect_bare(tokens, piece.line));
              return {};
            }
          }
          TRY_VOID(statement(out, tag, std::move(tokens), piece.line));
          break;
        }
      }
    }
    if (!enders.empty()) {
      // Reported at the last piece, as the opening tag's line is not passed in. The last ender is
      // the one named, which is why endif has to come after else in the list given for an if.
      return error_at(pieces_.empty() ? 1 : pieces_.back().line,
                      fmt::format("missing {{% {} %}}", enders.back()));
    }
    return {};
  }

  // `tokens` still starts with the tag's name.
  Result<void, TemplateError> statement(std::vector<Node>& out, const std::string& tag,
                                        std::vector<Token> tokens, size_t line) {
    tokens.erase(tokens.begin());
    ExprParser parser(std::move(tokens));
    auto fail = [&](Problem p) { return error_at(line, p.what); };
    Node node;
    node.line = line;
    std::string ended_by;
    if (tag == "if") {
      node.kind = Node::Kind::kIf;
      TRY(node.expr, parser.expression().transform_error(fail));
      TRY_VOID(check_end(parser, line));
      TRY_VOID(block(node.body, {"else", "endif"}, ended_by));
      // A second else is not among these enders and fails as an unknown tag, and so does elif; a
      // chain of conditions needs an if nested in the else part.
      if (ended_by == "else") TRY_VOID(block(node.orelse, {"endif"}, ended_by));
    } else if (tag == "for") {
      node.kind = Node::Kind::kFor;
      TRY(node.text, parser.name().transform_error(fail));
      TRY_VOID(parser.expect_keyword("in").transform_error(fail));
      TRY(node.expr, parser.expression().transform_error(fail));
      TRY_VOID(check_end(parser, line));
      TRY_VOID(block(node.body, {"endfor"}, ended_by));
    } else if (tag == "set") {
      node.kind = Node::Kind::kSet;
      TRY(node.text, parser.name().transform_error(fail));
      TRY_VOID(parser.expect_op("=").transform_error(fail));
      TRY(node.expr, parser.expression().transform_error(fail));
      TRY_VOID(check_end(parser, line));
    } else {
      return error_at(line, fmt::format("unknown tag '{}'", tag));
    }
    out.push_back(std::move(node));
    return {};
  }

  static Result<std::vector<Token>, TemplateError> tokens_of(const Piece& piece) {
    auto tokens = tokenize(piece.content);
    if (!tokens) return error_at(piece.line, tokens.error().what);
    return std::move(tokens).value();
  }
  static Result<ExprPtr, TemplateError> whole_expression(const std::string& src, size_t line) {
    auto tokens = tokenize(src);
    if (!tokens) return error_at(line, tokens.error().what);
    ExprParser parser(std::move(tokens).value());
    auto expr = parser.expression();
    if (!expr) return error_at(line, expr.error().what);
    TRY_VOID(check_end(parser, line));
    return std::move(expr).value();
  }
  static Result<void, TemplateError> check_end(const ExprParser& parser, size_t line) {
    if (!parser.at_end()) return error_at(line, "unexpected text at the end of the tag");
    return {};
  }
  static Result<void, TemplateError> expect_bare(const std::vector<Token>& tokens, size_t line) {
    // Two tokens are the tag's name and the end token.
    if (tokens.size() != 2) return error_at(line, "unexpected text at the end of the tag");
    return {};
  }

  std::vector<Piece> pieces_;
  size_t pos_ = 0;
};

Result<void, TemplateError> render_nodes(const std::vector<Node>& nodes, Scopes& scopes,
                                         std::string& out);

Result<void, TemplateError> render_node(const Node& node, Scopes& scopes, std::string& out) {
  auto eval = [&](const Expr& e) -> Result<Value, TemplateError> {
    auto v = evaluate(e, scopes);
    if (!v) return error_at(node.line, v.error().what);
    return std::move(v).value();
  };
  switch (node.kind) {
    case Node::Kind::kBody:
      return render_nodes(node.body, scopes, out);
    case Node::Kind::kText:
      out += node.text;
      return {};
    case Node::Kind::kOutput: {
      TRY(Value v, eval(*node.expr));
      auto text = to_text(v);
      if (!text) return error_at(node.line, text.error().what);
      out += *text;
      return {};
    }
    case Node::Kind::kIf: {
      TRY(Value cond, eval(*node.expr));
      return render_nodes(truthy(cond) ? node.body : node.orelse, scopes, out);
    }
    case Node::Kind::kFor: {
      TRY(Value items, eval(*node.expr));
      // Undefined loops zero times; null goes on to the error below.
      if (!items) return {};
      if (!items->is_array()) return error_at(node.line, "for needs a list");
      for (const json& item : *items) {
        // Each item gets a fresh frame, popped before the result is looked at so that the stack is
        // balanced after a failure too. Only the named variable is set; there is no loop object as
        // in Jinja.
        scopes.push();
        scopes.set(node.text, item);
        auto done = render_nodes(node.body, scopes, out);
        scopes.pop();
        TRY_VOID(std::move(done));
      }
      return {};
    }
    case Node::Kind::kSet: {
      TRY(Value v, eval(*node.expr));
      // An undefined value is stored as null, so the name is defined from here on and writes out
      // as "none".
      scopes.set(node.text, v ? std::move(*v) : json());
      return {};
    }
  }
  return {};
}

Result<void, TemplateError> render_nodes(const std::vector<Node>& nodes, Scopes& scopes,
                                         std::string& out) {
  // Stops at the first failing node; what was already appended to out is dropped when
  // Template::render returns the error.
  for (const Node& node : nodes) TRY_VOID(render_node(node, scopes, out));
  return {};
}

}  // namespace

// No context is involved here, so a template can parse and still fail to render with particular
// values.
Result<Template, TemplateError> Template::parse(std::string_view source) {
  TRY(std::vector<Piece> pieces, split_pieces(source));
  TreeBuilder builder(std::move(pieces));
  TRY(Node root, builder.build());
  return Template(std::make_shared<const Node>(std::move(root)));
}

Result<std::string, TemplateError> Template::render(const json& context) const {
  // A new scope stack for each call, so nothing set by one render is seen by the next.
  Scopes scopes(context);
  std::string out;
  TRY_VOID(render_node(*root_, scopes, out));
  return out;
}

}  // namespace zor_core::agent::prompt
