// The bounded form of a fuzz target, run by CTest in the ordinary test trees: a fixed number of
// inputs from a seeded generator (random bytes, and bytes drawn from the characters the readers
// care about), so a run is short and repeatable. Usage: <target> [inputs] [seed].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  const unsigned long inputs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  // Markup, separators and multi-byte starts: what the readers branch on.
  constexpr std::string_view kAlphabet =
      "<>/=\"'&;:#!?[]{}*.,-_ \t\r\n\\%:data: event:id:retry:---\xef\xbb\xbf\xe3\x81\x82\xc3\xa9"
      "azAZ09";
  std::mt19937_64 random(seed);
  std::string input;
  for (unsigned long i = 0; i < inputs; ++i) {
    const size_t size = random() % 257;
    const bool from_alphabet = random() % 4 != 0;
    input.resize(size);
    for (char& c : input) {
      c = from_alphabet ? kAlphabet[random() % kAlphabet.size()] : static_cast<char>(random());
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  return 0;
}
