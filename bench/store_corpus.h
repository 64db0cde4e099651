// Shared by the store benchmarks: a fresh temp folder, and deterministic chat-length messages of
// mixed Japanese and English text. Words follow a Zipf law over a few thousand Japanese
// compounds and English-like words, so some words are everywhere and most are rare, as in real
// chat; a few fixed sentences are mixed in.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zor_bench {

inline std::filesystem::path make_temp_dir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline const std::vector<std::string>& fixed_sentences() {
  static const std::vector<std::string> s = {"私は学生です",
                                             "今日は会議があります",
                                             "東京タワーに行きました",
                                             "この資料を確認してください",
                                             "データベースの移行が終わりました",
                                             "検索の精度を上げたい",
                                             "エラーが発生しました",
                                             "テストがすべて通りました",
                                             "承認をお願いします",
                                             "要約を作成してください"};
  return s;
}

// Two-kanji compounds ranked by frequency (rank 0 the most frequent).
inline const std::vector<std::string>& japanese_words() {
  static const std::vector<std::string> words = [] {
    const char* kanji[] = {"会", "議", "資", "料", "検", "索", "設", "定", "開", "発", "報", "告",
                           "予", "算", "確", "認", "作", "成", "問", "題", "処", "理", "変", "更",
                           "管", "制", "情", "運", "用", "計", "画", "品", "質", "分", "析", "結",
                           "果", "対", "応", "連", "絡", "準", "備", "完", "了", "利", "経", "営",
                           "技", "術", "調", "査", "業", "務", "方", "法", "時", "間", "場", "所",
                           "社", "員", "顧", "客", "市", "統", "環", "境", "安", "全", "期", "限"};
    std::vector<std::string> out;
    const size_t n = std::size(kanji);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        if (i != j) out.push_back(std::string(kanji[(i * 7 + j) % n]) + kanji[(j * 5 + i) % n]);
      }
    }
    return out;
  }();
  return words;
}

inline const std::vector<std::string>& english_words() {
  static const std::vector<std::string> words = [] {
    const char* onsets[] = {"b", "c", "d", "f", "g", "l",  "m",  "n",
                            "p", "r", "s", "t", "v", "st", "tr", "pl"};
    const char* vowels[] = {"a", "e", "i", "o", "u", "ea", "io"};
    const char* codas[] = {"", "n", "r", "s", "t", "x", "nd", "ck"};
    std::vector<std::string> out;
    for (const char* o1 : onsets) {
      for (const char* v1 : vowels) {
        for (const char* o2 : onsets) {
          for (const char* c : codas) out.push_back(std::string(o1) + v1 + o2 + "e" + c);
        }
      }
    }
    // Spread the forms so that neighbouring ranks differ in more than their ending.
    std::vector<std::string> spread;
    for (size_t i = 0; i < out.size(); ++i) spread.push_back(out[(i * 389) % out.size()]);
    return spread;
  }();
  return words;
}

// About `size` bytes of Japanese Markdown (headings, paragraphs and numbered lists of the words
// above), as a long answer in Japanese: the morpheme index's heavy case.
inline std::string japanese_markdown(size_t size) {
  const auto& words = japanese_words();
  const auto& sentences = fixed_sentences();
  static const char* particles[] = {"は", "が", "を", "に", "で", "の", "と", "も"};
  std::mt19937 rng(20261218);
  const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const auto sentence = [&] {
    std::string s = pick(4) == 0 ? sentences[pick(sentences.size())] + "。" : "";
    for (size_t w = 0, n = 4 + pick(8); w < n; ++w) {
      s += words[pick(words.size())];
      s += particles[pick(std::size(particles))];
    }
    return s + "です。";
  };
  std::string text;
  for (int section = 1; text.size() < size; ++section) {
    text += "## 第" + std::to_string(section) + "節の" + words[pick(words.size())] + "\n\n";
    for (size_t p = 0, n = 1 + pick(3); p < n; ++p) {
      for (size_t k = 0, m = 2 + pick(4); k < m; ++k) text += sentence();
      text += "\n\n";
    }
    for (size_t i = 1, n = pick(4); i <= n; ++i)
      text += std::to_string(i) + ". " + sentence() + "\n";
    text += "\n";
  }
  return text;
}

class MessageGenerator {
 public:
  explicit MessageGenerator(uint32_t seed = 20250101)
      : rng_(seed), ja_(zipf(japanese_words().size())), en_(zipf(english_words().size())) {}

  // 40 to about 400 characters: Japanese, English or both.
  std::string next() {
    const int style = pick(3);  // 0 Japanese, 1 English, 2 mixed
    const int sentences = 1 + pick(5);
    std::string text;
    if (pick(10) == 0) text += fixed_sentences()[pick(fixed_sentences().size())] + "。";
    for (int s = 0; s < sentences; ++s) {
      const bool japanese = style == 0 || (style == 2 && pick(2) == 0);
      const int words = 3 + pick(8);
      for (int w = 0; w < words; ++w) {
        if (japanese) {
          static const char* particles[] = {"は", "が", "を", "に", "で", "の", "と", "も"};
          text += japanese_words()[ja_(rng_)];
          text += particles[pick(std::size(particles))];
        } else {
          text += english_words()[en_(rng_)];
          text += ' ';
        }
      }
      text += japanese ? "です。" : ". ";
    }
    return text;
  }

 private:
  static std::discrete_distribution<size_t> zipf(size_t n) {
    std::vector<double> weights(n);
    for (size_t r = 0; r < n; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    return std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  int pick(size_t n) { return static_cast<int>(rng_() % n); }

  std::mt19937 rng_;
  std::discrete_distribution<size_t> ja_;
  std::discrete_distribution<size_t> en_;
};

}  // namespace zor_bench
