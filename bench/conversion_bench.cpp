// The conversion of a UTF-8 source to code page 437, alone: each FILE read
// into memory, converted ROUNDS times, and the time per round printed with
// the bytes in and out and the characters that had no form. The script
// conversion_bench.sh sets it beside iconv on the same bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "intake/encoding.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: conversion_bench FILE [ROUNDS]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "conversion_bench: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string utf8 = bytes.str();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::size_t out_size = 0;
  std::size_t unmapped_count = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::vector<intake::UnmappedCharacter> unmapped;
    out_size = intake::ConvertUtf8ToCp437(utf8, 1, unmapped).size();
    unmapped_count = unmapped.size();
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu bytes in, %zu out, %zu without a form: %.3f ms a round (%.1f MB/s)\n",
              utf8.size(), out_size, unmapped_count, took.count() / rounds,
              utf8.size() / (took.count() / rounds) / 1000.0);
  return 0;
}
