#include "search/morpheme_index.h"

#include <mecab.h>

#include <cstddef>
#include <memory>
#include <mutex>

#include "util/panic.h"
#include "util/text.h"

namespace zor_core::search {
namespace {

constexpr std::string_view kDictionaryPanic =
    "embedded ipadic dictionary is bundled at compile time";
// Debian's mecab-ipadic-utf8; the rc file is given so no user or system mecabrc can swap the
// dictionary or its output format.
constexpr const char* kModelArgs = "-d /var/lib/mecab/dic/ipadic-utf8 -r /dev/null";

struct Tokenizer {
  std::unique_ptr<MeCab::Model> model;
  std::unique_ptr<MeCab::Tagger> tagger;
};

const Tokenizer& tokenizer() {
  static std::once_flag once;
  static Tokenizer instance;
  std::call_once(once, [] {
    instance.model.reset(MeCab::createModel(kModelArgs));
    if (instance.model) instance.tagger.reset(instance.model->createTagger());
    if (!instance.model || !instance.tagger) panic(kDictionaryPanic);
  });
  return instance;
}

// A lattice holds one parse; each thread keeps its own so the shared tagger needs no lock.
MeCab::Lattice& thread_lattice(const Tokenizer& t) {
  thread_local std::unique_ptr<MeCab::Lattice> lattice(t.model->createLattice());
  return *lattice;
}

// A lattice keeps the nodes of the longest text it parsed for as long as it lives (about 80
// bytes a byte of text: a long answer's search row left its thread's lattice holding 80 MiB), so
// a text longer than this is parsed in a lattice of its own, dropped once it is read.
constexpr std::size_t kThreadLatticeBytes = 64 * 1024;

}  // namespace

std::string morpheme_tokenize(std::string_view text) {
  const Tokenizer& t = tokenizer();
  std::unique_ptr<MeCab::Lattice> own;
  if (text.size() > kThreadLatticeBytes) own.reset(t.model->createLattice());
  MeCab::Lattice& lattice = own ? *own : thread_lattice(t);
  lattice.set_sentence(text.data(), text.size());
  if (!t.tagger->parse(&lattice)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const MeCab::Node* node = lattice.bos_node(); node != nullptr; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    const std::string_view surface(node->surface, node->length);
    if (text::is_blank(surface)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(surface);
  }
  return out;
}

}  // namespace zor_core::search
