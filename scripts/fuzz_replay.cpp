// Replays files through a libFuzzer target (LLVMFuzzerTestOneInput) once each, as a
// plain program: a test build links it to every fuzz target, so that the targets keep
// compiling with the code they reach and their seeds keep passing, sanitizers included.
// Usage: fuzz_NAME_replay FILE...; status 1 when a file cannot be read or none is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "fuzz replay: no input files\n");
    return 1;
  }
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fuzz replay: cannot read \"%s\"\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("fuzz replay: %d inputs, no fault\n", argc - 1);
  return 0;
}
