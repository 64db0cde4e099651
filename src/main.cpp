#include <cstdio>

int main() {
  std::printf("tarn-agent %s\n", ZOR_VERSION);
  return 0;
}
