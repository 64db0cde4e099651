#include "tools/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/ignore.h"
#include "tools/ignore_files.h"
#include "util/mutex.h"
#include "util/sync.h"
#include "util/text.h"

namespace zor_core::tools {
namespace fs = std::filesystem;
using walk_paths::base_of;
using walk_paths::join;
using walk_paths::within;
namespace {

constexpr std::array<std::string_view, 4> kSkippedNames = {"node_modules", "target", ".venv",
                                                           "__pycache__"};
constexpr std::string_view kGlobError = "glob `{}` を解釈できません: {}";
// Helper threads start once this many folders wait to be read, so small listings stay on the
// caller's thread.
constexpr size_t kFoldersBeforeHelpers = 4;
constexpr unsigned kMaxThreads = 8;
// How many entries the helpers may read ahead of the caller beyond the limit: they stop there,
// so a small limit on a large tree reads little more than it keeps.
constexpr size_t kReadAhead = 4096;
// And at most this many in all, whatever the limit: what is read ahead is held until the caller
// assembles it, so a large tree's memory would otherwise follow the helpers' lead.
constexpr size_t kMaxReadAhead = 32768;

static_assert(sizeof(WalkEntry) == 24);

bool is_skipped_name(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

struct WalkConfig {
  const PathPolicy* policy;
  DirReader* reader;
  std::string root;
  size_t root_base;
  std::optional<size_t> max_depth;
  std::optional<GlobPattern> glob;
  std::vector<FixedRules> fixed;
  WalkDetail detail = WalkDetail::kSizes;
};

struct Node {
  enum class State { kPending, kRunning, kDone };
  // An entry read, its name in the node's `names`.
  struct Item {
    std::optional<uint64_t> size;
    uint32_t name_offset = 0;
    uint32_t name_size = 0;
    bool is_dir = false;
    bool is_link = false;
    bool is_regular = false;
    Node* child = nullptr;  // set when the walk enters the folder
  };

  Node(std::string p, size_t d, std::shared_ptr<const IgnoreLevel> l)
      : path(std::move(p)), depth(d), levels(std::move(l)) {}

  std::string path;
  size_t depth;
  std::shared_ptr<const IgnoreLevel> levels;          // the rules of the folders above
  zor_core::UnderLock<State> state{State::kPending};  // Walk::mu_
  std::vector<std::string> errors;
  std::vector<Item> items;  // released once assembled
  std::string names;        // the items' names, one after another; released with them
  // Freed once the node's entries are assembled: by then every child is done and out of the
  // pending stack.
  std::vector<std::unique_ptr<Node>> children;
};

// Whether a name begins with "config" in any case, without a lowered copy.
bool starts_with_config(std::string_view name) {
  constexpr std::string_view kConfig = "config";
  if (name.size() < kConfig.size()) return false;
  for (size_t i = 0; i < kConfig.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kConfig[i]) return false;
  }
  return true;
}

// Reads one folder: its ignore files, then its entries, filtered and with metadata.
void read_folder(const WalkConfig& config, Node& node) {
  DirReader& reader = *config.reader;
  auto listing = reader.read_dir(node.path);
  if (!listing) {
    node.errors.push_back(std::move(listing.error().message));
    return;
  }
  const std::shared_ptr<const IgnoreLevel> levels =
      folder_rules(reader, node.path, listing->entries, node.levels, node.errors);
  const bool enter = !config.max_depth || node.depth + 1 < *config.max_depth;
  // One buffer for every entry's whole path: the folder's path, then the name.
  std::string full = node.path;
  if (full.empty() || full.back() != '/') full.push_back('/');
  const size_t name_at = full.size();
  for (DirReader::Entry& e : listing->entries) {
    // Names that are not UTF-8 have no relative path to show: neither listed nor entered.
    if (!text::is_valid_utf8(e.name)) continue;
    // The folders above passed the same test, so the final name decides the guard's name rule.
    if (is_skipped_name(e.name) || is_protected_name(e.name)) continue;
    full.resize(name_at);
    full.append(e.name);
    // Credential files known by folder and name (".kube/config", ".docker/config.json").
    if (starts_with_config(e.name) && is_protected_path(full)) continue;
    bool denied = false;
    for (const fs::path& root : config.policy->denied_roots)
      denied = denied || within(full, root.native());
    if (denied) continue;
    const bool is_dir = e.type == DirReader::Type::kDir;
    const std::string_view rel = std::string_view(full).substr(config.root_base);
    if (config.glob && config.glob->matches(rel, is_dir)) {
      // A match of the glob is listed whatever the ignore files say.
    } else if (config.glob && !is_dir) {
      continue;
    } else if (is_ignored(levels.get(), config.fixed, full, is_dir)) {
      continue;
    }
    Node::Item item;
    item.is_link = e.type == DirReader::Type::kLink;
    if (is_dir) {
      item.is_dir = true;
    } else if (item.is_link && !resolve_tool_path(*config.policy, full)) {
      // A link the path guard refuses is listed as a link: its target is not looked at.
    } else if (!item.is_link && config.detail == WalkDetail::kTypes) {
      // Not a link: the listing's type is what the metadata would say.
      item.is_regular = e.type == DirReader::Type::kFile;
    } else if (auto meta = reader.metadata_at(*listing, e.name.c_str(), full)) {
      item.is_dir = meta->is_dir;
      item.is_regular = meta->is_regular;
      if (!meta->is_dir && config.detail == WalkDetail::kSizes) item.size = meta->size;
    }
    if (is_dir && enter) {
      node.children.push_back(std::make_unique<Node>(full, node.depth + 1, levels));
      item.child = node.children.back().get();
    }
    item.name_offset = static_cast<uint32_t>(node.names.size());
    item.name_size = static_cast<uint32_t>(e.name.size());
    node.names.append(e.name);
    node.items.push_back(item);
  }
}

// Runs the walk: the caller's thread assembles entries in depth-first order and reads any folder
// it reaches first; helpers read pending folders ahead of it.
class Walk {
 public:
  Walk(const WalkConfig& config, size_t limit)
      : config_(config),
        limit_(limit),
        read_ahead_cap_(std::min(limit, kMaxReadAhead - kReadAhead) + kReadAhead) {}
  ~Walk() { stop_helpers(); }

  void run(Node& root, WalkResult& result) {
    struct Frame {
      Node* node;
      size_t next;
    };
    std::vector<Frame> stack;
    visit(root, result);
    stack.push_back({&root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.node->items.size()) {
        // Its entries are in the result and its sub-folders done: memory follows the result.
        std::vector<Node::Item>().swap(frame.node->items);
        std::string().swap(frame.node->names);
        std::vector<std::unique_ptr<Node>>().swap(frame.node->children);
        stack.pop_back();
        continue;
      }
      Node& node = *frame.node;
      const Node::Item& item = node.items[frame.next++];
      if (result.entries.size() == limit_) {
        result.truncated = true;
        break;
      }
      const std::string_view name(node.names.data() + item.name_offset, item.name_size);
      const std::string_view folder = node.path.size() > config_.root_base
                                          ? std::string_view(node.path).substr(config_.root_base)
                                          : std::string_view();
      const std::string_view rel_path =
          folder.empty() ? result.paths.add(name) : result.paths.add(folder, "/", name);
      result.entries.emplace_back(rel_path, item.size, item.is_dir, item.is_link, item.is_regular);
      if (Node* child = item.child) {
        visit(*child, result);
        stack.push_back({child, 0});
      }
    }
    stop_helpers();
  }

 private:
  // Makes sure the node has been read, then takes over its errors.
  void visit(Node& node, WalkResult& result) {
    zor_core::MutexLock lock(mu_);
    if (node.state.under(mu_) == Node::State::kPending) {
      node.state.under(mu_) = Node::State::kRunning;
      // Out of the pending stack, so that no pointer to it outlives it there. Depth-first, the
      // caller's next folder is almost always the one on top.
      if (const auto at = std::find(pending_.rbegin(), pending_.rend(), &node);
          at != pending_.rend()) {
        pending_.erase(std::next(at).base());
      }
      lock.unlock();
      read_folder(config_, node);
      lock.lock();
      publish(node);
    } else {
      awaited_ = &node;
      done_cv_.wait(lock,
                    [&]() REQUIRES(mu_) { return node.state.under(mu_) == Node::State::kDone; });
      awaited_ = nullptr;
    }
    ahead_ -= std::min(ahead_, node.items.size());
    work_cv_.notify_all();
    lock.unlock();
    for (std::string& e : node.errors) result.errors.push_back(std::move(e));
  }

  // Marks a read node done and queues its sub-folders, first one on top. The lock is let go
  // while the helpers start.
  void publish(Node& node) REQUIRES(mu_) {
    node.state.under(mu_) = Node::State::kDone;
    ahead_ += node.items.size();
    for (auto it = node.items.rbegin(); it != node.items.rend(); ++it) {
      if (it->child) pending_.push_back(it->child);
    }
    if (awaited_ == &node) done_cv_.notify_all();
    work_cv_.notify_all();
    if (!helpers_started_ && pending_.size() >= kFoldersBeforeHelpers) {
      helpers_started_ = true;
      zor_core::run_unlocked(mu_, [&] { start_helpers(); });
    }
  }

  void start_helpers() {
    const unsigned threads = std::min(zor_core::sync::hardware_threads(), kMaxThreads);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { helper_loop(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the caller reads what they do not
      }
    }
  }

  void helper_loop() {
    zor_core::MutexLock lock(mu_);
    while (true) {
      work_cv_.wait(lock, [&]() REQUIRES(mu_) {
        return stop_ || (!pending_.empty() && ahead_ < read_ahead_cap_);
      });
      if (stop_) return;
      Node* node = pending_.back();
      pending_.pop_back();
      node->state.under(mu_) = Node::State::kRunning;
      lock.unlock();
      read_folder(config_, *node);
      lock.lock();
      publish(*node);
    }
  }

  void stop_helpers() {
    {
      zor_core::MutexLock lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }

  const WalkConfig& config_;
  const size_t limit_;
  const size_t read_ahead_cap_;
  zor_core::Mutex mu_;
  std::condition_variable_any work_cv_;         // helpers: work queued, read-ahead room, or stop
  std::condition_variable_any done_cv_;         // the caller: the node it waits for is done
  std::vector<Node*> pending_ GUARDED_BY(mu_);  // A stack: depth-first order.
  Node* awaited_ GUARDED_BY(mu_) = nullptr;
  size_t ahead_ GUARDED_BY(mu_) = 0;  // Entries read but not yet assembled.
  bool stop_ GUARDED_BY(mu_) = false;
  bool helpers_started_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> helpers_;
};

std::optional<std::string> read_if_present(DirReader& reader, const std::string& path) {
  if (!reader.exists(path)) return std::nullopt;
  auto text = reader.read_user_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string_view TextArena::add(std::string_view a, std::string_view b, std::string_view c) {
  const size_t size = a.size() + b.size() + c.size();
  if (size > capacity_ - used_) {
    capacity_ = std::max(size, kBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  char* out = at;
  for (std::string_view part : {a, b, c}) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  used_ += size;
  return {at, size};
}

std::string WalkResult::path_of(const WalkEntry& entry) const {
  return join(root, entry.rel_path());
}

WalkEnvironment WalkEnvironment::for_home(std::string_view home, std::string_view xdg_config_home,
                                          DirReader* reader) {
  WalkEnvironment env;
  env.reader = reader;
  DirReader& r = reader != nullptr ? *reader : system_dir_reader();
  if (home.empty() && xdg_config_home.empty()) return env;
  const std::string config_dir =
      !xdg_config_home.empty() ? std::string(xdg_config_home) : join(std::string(home), ".config");
  std::optional<std::string> excludes;
  std::vector<std::string> configs = {join(config_dir, "git/config")};
  if (!home.empty()) configs.push_back(join(std::string(home), ".gitconfig"));
  for (const std::string& file : configs) {
    if (auto text = read_if_present(r, file)) {
      if (auto value = git_config_excludes_file(*text)) excludes = std::move(value);
    }
  }
  if (excludes && !home.empty() && (*excludes == "~" || excludes->starts_with("~/"))) {
    excludes = std::string(home) + excludes->substr(1);
  }
  env.global_excludes = excludes ? fs::path(*excludes) : fs::path(join(config_dir, "git/ignore"));
  return env;
}

WalkEnvironment WalkEnvironment::from_process() {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return for_home(home != nullptr ? home : "", xdg != nullptr ? xdg : "");
}

bool is_skipped_dir_name(const fs::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  return is_skipped_name(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

bool walk_entry_filter(const PathPolicy& policy, const fs::path& path) {
  if (is_skipped_dir_name(path) || is_protected_path(path)) return false;
  for (const fs::path& root : policy.denied_roots) {
    if (path_is_within(path, root)) return false;
  }
  return true;
}

Result<WalkResult, std::string> walk_files(const PathPolicy& policy, const fs::path& root,
                                           std::optional<size_t> max_depth,
                                           std::optional<std::string_view> glob, size_t limit) {
  return walk_files(policy, root, max_depth, glob, limit, WalkEnvironment::from_process());
}

Result<WalkResult, std::string> walk_files(const PathPolicy& policy, const fs::path& root,
                                           std::optional<size_t> max_depth,
                                           std::optional<std::string_view> glob, size_t limit,
                                           const WalkEnvironment& environment, WalkDetail detail) {
  WalkConfig config{&policy,
                    environment.reader != nullptr ? environment.reader : &system_dir_reader(),
                    root.native(),
                    0,
                    max_depth,
                    std::nullopt,
                    {},
                    detail};
  if (glob) {
    auto compiled = GlobPattern::compile(*glob, true);
    if (!compiled) return fmt::format(kGlobError, *glob, compiled.error().message);
    config.glob = std::move(*compiled);
  }
  while (config.root.size() > 1 && config.root.back() == '/') config.root.pop_back();
  config.root_base = base_of(config.root);
  WalkResult result;
  result.root = config.root;
  if (max_depth == 0) return result;
  // A root that is a file has nothing below it.
  if (auto meta = config.reader->metadata(config.root); meta && !meta->is_dir) return result;
  RulesAbove above =
      rules_above(policy, *config.reader, config.root, environment.global_excludes, result.errors);
  config.fixed = std::move(above.fixed);
  Node top(config.root, 0, std::move(above.levels));
  Walk(config, limit).run(top, result);
  std::sort(result.entries.begin(), result.entries.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.rel_path() < b.rel_path(); });
  return result;
}

}  // namespace zor_core::tools
