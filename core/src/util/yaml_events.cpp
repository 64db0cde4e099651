#include "util/yaml_events.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace zor_core::yaml {
namespace {

constexpr int kFirstYamlLine = 2;

Mark mark_of(const YAML::Mark& mark) { return Mark{mark.line, mark.column}; }

class Walker : public YAML::EventHandler {
 public:
  Walker(Aliases aliases, yaml::Handler& handler) : aliases_(aliases), handler_(handler) {}

  const std::optional<std::string>& error() const { return error_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    node(Node{Kind::kNull, {}, mark_of(mark)}, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (aliases_ == Aliases::kReport) {
      node(Node{Kind::kAlias, {}, mark_of(mark)}, 0);
      return;
    }
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      node(Node{Kind::kNull, {}, mark_of(mark)}, 0);
    } else {
      node(Node{it->second.first, it->second.second, mark_of(mark)}, 0);
    }
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    node(Node{Kind::kText, value, mark_of(mark)}, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    node(Node{Kind::kSequence, {}, mark_of(mark)}, anchor);
    frames_.push_back(Frame{false, true, 0, std::nullopt});
  }
  void OnSequenceEnd() override { frames_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    node(Node{Kind::kMapping, {}, mark_of(mark)}, anchor);
    frames_.push_back(Frame{true, true, mappings_++, std::nullopt});
  }
  void OnMapEnd() override { frames_.pop_back(); }

 private:
  struct Frame {
    bool mapping;
    bool expect_key;
    size_t id;
    std::optional<Node> key;  // the key whose value comes next
  };

  void report(std::optional<std::string> problem) {
    if (problem && !error_) error_ = std::move(problem);
  }

  // Every node passes here before a container's frame is pushed, so frames_.back() is the
  // container that holds it.
  void node(Node node, YAML::anchor_t anchor) {
    if (anchor != 0 && aliases_ == Aliases::kExpand) anchors_[anchor] = {node.kind, node.text};
    if (frames_.empty()) {
      report(handler_.on_root(node));
      return;
    }
    Frame& frame = frames_.back();
    if (!frame.mapping) return;
    if (frame.expect_key) {
      frame.expect_key = false;
      report(handler_.on_key(node, frame.id));
      frame.key = std::move(node);
      return;
    }
    frame.expect_key = true;
    if (frames_.size() == 1) report(handler_.on_root_entry(*frame.key, node));
  }

  Aliases aliases_;
  yaml::Handler& handler_;
  std::vector<Frame> frames_;
  size_t mappings_ = 0;
  std::map<YAML::anchor_t, std::pair<Kind, std::string>> anchors_;
  std::optional<std::string> error_;
};

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kText:
      return "text";
    case Kind::kAlias:
      return "an alias";
    case Kind::kSequence:
      return "a sequence";
    case Kind::kMapping:
      return "a mapping";
  }
  return "?";
}

std::optional<std::string> Handler::on_key(const Node&, size_t) { return std::nullopt; }

std::string at(const Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + kFirstYamlLine, mark.column + 1);
}

std::optional<std::string> walk_events(std::string_view yaml, Aliases aliases, Handler& handler) {
  Walker walker(aliases, handler);
  try {
    std::istringstream in{std::string(yaml)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(walker);  // only the first document counts
  } catch (const YAML::Exception& e) {
    if (walker.error()) return walker.error();
    return fmt::format("{} at {}", e.msg, at(mark_of(e.mark)));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return walker.error();
}

}  // namespace zor_core::yaml
