// The Japanese morphological tokenizer of the core: MeCab with the IPADIC dictionary, in normal
// mode (no compound splitting, no user dictionary, no filters). Its token text is what the
// morpheme indexes of the store and of the help database hold, and what their queries are
// turned into, so both sides always come from this one function.
//
// One tokenizer per process, built on first use under a once-only guard and shared by every
// thread afterwards. A dictionary that cannot be loaded ends the process ("embedded ipadic
// dictionary is bundled at compile time").
#pragma once

#include <string>
#include <string_view>

namespace zor_core::search {

// The surface forms of the text's tokens in order, joined by one U+0020. White space never
// becomes a token, so the result has no leading, trailing or doubled spaces and no line
// breaks; punctuation and symbols stay. A text without tokens gives the empty text; a text the
// tokenizer cannot handle is returned unchanged.
std::string morpheme_tokenize(std::string_view text);

}  // namespace zor_core::search
