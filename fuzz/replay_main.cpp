// Runs a fuzz target over files and folders of inputs (the committed corpus:
// seeds and the inputs of past crashes), without libFuzzer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace {

// Reads the whole file as raw bytes and hands it to the fuzz target once, ignoring the target's
// return value; a file that cannot be opened returns 1, which makes main stop at once.
int RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      // A folder is walked at every depth, and only its regular files are kept.
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(arg);
    }
    // Sorting makes the run order of each argument's inputs the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (RunFile(f) != 0) return 1;
      ++ran;
    }
  }
  // Only empty folders given still exit with failure.
  if (ran == 0) {
    std::cerr << "no inputs\n";
    return 1;
  }
  std::cout << "ran " << ran << " inputs\n";
  return 0;
}
