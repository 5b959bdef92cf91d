// torvdb: builds, checks, samples and searches article collections.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const torvdb::Streams streams{std::cout, std::cerr};
  const int status = torvdb::Main(args, streams);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "torvdb: cannot write the output\n";
    return torvdb::kExitFailure;
  }
  return status;
}
