// The matcher's AVX2 code must never leave the upper halves of the ymm
// registers dirty on its way out (a return, a call or a jump to another
// function) nor run legacy SSE code while they are: on some processors each
// such transition costs more than testing a whole title. The compiler does
// not always see to it (it once turned the AVX2 kernel's tail call of the
// SSE2 kernel into a bare jump), so this test reads the disassembly of the
// matcher's object file and follows every path through each function that
// touches a ymm register.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Instruction {
  uint64_t address = 0;
  std::string mnemonic;
  std::string operands;
  bool relocated = false;  // the operand is filled in at link time: another function
};

struct Function {
  std::string name;
  std::vector<Instruction> code;
};

bool IsHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads `objdump -dr --no-show-raw-insn -w -C` output.
std::vector<Function> ParseDisassembly(const std::string& text) {
  std::vector<Function> functions;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "0000000000000370 <name>:" starts a function.
    const std::size_t open = line.find(" <");
    if (open != std::string::npos && line.ends_with(">:") && IsHex(line.substr(0, open))) {
      functions.push_back({line.substr(open + 2, line.size() - open - 4), {}});
      continue;
    }
    if (functions.empty()) continue;
    // "     548:\tjmp    120 <...>" or, for a relocation, "\t\t\t549: R_X86_64_PLT32\tf-0x4".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string address = line.substr(0, colon).erase(0, line.find_first_not_of(" \t"));
    if (!IsHex(address)) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::string word;
    rest >> word;
    if (word.starts_with("R_X86_64_")) {
      if (!functions.back().code.empty()) functions.back().code.back().relocated = true;
      continue;
    }
    // Prefixes stand before the mnemonic.
    static const char* const kPrefixes[] = {"rep",     "repz", "repnz",  "repe", "repne", "lock",
                                            "notrack", "bnd",  "data16", "cs",   "ds"};
    for (bool prefix = true; prefix && !word.empty();) {
      prefix = false;
      for (const char* p : kPrefixes) {
        if (word == p) {
          rest >> word;
          prefix = true;
        }
      }
    }
    if (word.empty() || word == "(bad)") continue;
    Instruction insn;
    insn.address = std::strtoull(address.c_str(), nullptr, 16);
    insn.mnemonic = word;
    std::getline(rest, insn.operands);
    insn.operands.erase(0, insn.operands.find_first_not_of(" \t"));
    functions.back().code.push_back(insn);
  }
  return functions;
}

bool TouchesWide(const Instruction& insn) {
  return insn.operands.find("%ymm") != std::string::npos ||
         insn.operands.find("%zmm") != std::string::npos;
}

bool IsLegacySse(const Instruction& insn) {
  return insn.mnemonic[0] != 'v' && insn.operands.find("%xmm") != std::string::npos;
}

// Where the operand of a direct jump or call points, or false for an
// indirect one.
bool Target(const Instruction& insn, uint64_t& target) {
  const std::string& op = insn.operands;
  const std::size_t end = op.find_first_of(" <");
  if (op.empty() || op[0] == '*' || !IsHex(op.substr(0, end))) return false;
  target = std::strtoull(op.c_str(), nullptr, 16);
  return true;
}

// Every exit or legacy SSE instruction that some path reaches with dirty
// upper halves, as "function: address mnemonic" lines; empty when the
// function touches no ymm or zmm register.
std::vector<std::string> DirtyExits(const Function& f) {
  std::vector<std::string> problems;
  bool wide = false;
  for (const Instruction& insn : f.code) wide |= TouchesWide(insn);
  if (!wide || f.code.empty()) return problems;
  std::map<uint64_t, std::size_t> at;
  for (std::size_t k = 0; k < f.code.size(); ++k) at[f.code[k].address] = k;
  auto report = [&](const Instruction& insn, const char* why) {
    std::ostringstream line;
    line << f.name << ": " << std::hex << insn.address << " " << insn.mnemonic << " "
         << insn.operands << " (" << why << ")";
    problems.push_back(line.str());
  };
  // 0: not reached; 1: reached clean only; 2: reached dirty.
  std::vector<int> seen(f.code.size(), 0);
  std::vector<std::pair<std::size_t, bool>> work = {{0, false}};
  while (!work.empty()) {
    auto [k, dirty] = work.back();
    work.pop_back();
    for (; k < f.code.size(); ++k) {
      const int state = dirty ? 2 : 1;
      if (seen[k] >= state) break;
      seen[k] = state;
      const Instruction& insn = f.code[k];
      const std::string& m = insn.mnemonic;
      if (m == "vzeroupper" || m == "vzeroall") {
        dirty = false;
        continue;
      }
      if (TouchesWide(insn)) dirty = true;
      if (dirty && IsLegacySse(insn)) report(insn, "legacy SSE with dirty upper halves");
      if (m.starts_with("ret")) {
        if (dirty) report(insn, "returns with dirty upper halves");
        break;
      }
      if (m == "ud2" || m == "hlt") break;
      const bool call = m.starts_with("call");
      const bool jump = m.starts_with("j");
      if (!call && !jump) continue;
      uint64_t target = 0;
      const bool direct = Target(insn, target);
      const bool inside = direct && !insn.relocated && at.contains(target);
      if (call) {
        if (dirty) report(insn, "calls out with dirty upper halves");
        continue;
      }
      if (!direct) {
        report(insn, "an indirect jump this check cannot follow");
        break;
      }
      if (!inside) {  // a tail call
        if (dirty) report(insn, "jumps out with dirty upper halves");
        if (m == "jmp") break;
        continue;
      }
      work.push_back({at[target], dirty});
      if (m == "jmp") break;
    }
  }
  return problems;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(MatcherKernelExitsTest, NoPathLeavesTheWideCodeDirty) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the AVX2 kernel is built for x86-64 only";
#endif
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' checks call out of the kernels on their error paths:
  // that object is not the one that ships.
  GTEST_SKIP() << "not the shipped code under the sanitizers";
#endif
#if !PELMORA_MATCHER_OPTIMISED
  // Unoptimised code keeps the vectors in memory and calls helpers with
  // them live: a Debug build says nothing of what ships.
  GTEST_SKIP() << "the matcher is built without optimisation";
#endif
  const std::string object = PELMORA_MATCHER_OBJECT;
  const std::vector<Function> functions =
      ParseDisassembly(Output("objdump -dr --no-show-raw-insn -w -C '" + object + "' 2>&1"));
  int wide_functions = 0;
  std::vector<std::string> problems;
  for (const Function& f : functions) {
    for (const Instruction& insn : f.code) {
      if (TouchesWide(insn)) {
        ++wide_functions;
        break;
      }
    }
    for (std::string& p : DirtyExits(f)) problems.push_back(std::move(p));
  }
  // The AVX2 kernel is always built, so an empty reading means objdump failed.
  EXPECT_GE(wide_functions, 1) << "no ymm code found in " << object;
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

TEST(MatcherKernelExitsTest, SeesTheBareTailCallAndTheCleanReturn) {
  // The end of the AVX2 kernel as the compiler once emitted it.
  const std::string listing =
      "0000000000000120 <sse2(char const*)>:\n"
      " 120:\tmovdqu (%rdi),%xmm0\n"
      " 124:\tret\n"
      "0000000000000370 <avx2(char const*)>:\n"
      " 370:\tvpbroadcastb 0x8(%rdi),%ymm8\n"
      " 376:\tcmp    %rax,%rdx\n"
      " 379:\tjb     380 <avx2(char const*)+0x10>\n"
      " 37b:\tjmp    120 <sse2(char const*)>\n"
      " 380:\tvzeroupper\n"
      " 383:\tret\n"
      "0000000000000390 <extern_call(char const*)>:\n"
      " 390:\tvmovdqu (%rdi),%ymm0\n"
      " 394:\tcall   399 <extern_call(char const*)+0x9>\n"
      "\t\t\t395: R_X86_64_PLT32\tsomething-0x4\n"
      " 399:\tvzeroupper\n"
      " 39c:\tret\n";
  const std::vector<Function> functions = ParseDisassembly(listing);
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_TRUE(DirtyExits(functions[0]).empty());
  const std::vector<std::string> avx2 = DirtyExits(functions[1]);
  ASSERT_EQ(avx2.size(), 1u);
  EXPECT_NE(avx2[0].find("37b jmp"), std::string::npos) << avx2[0];
  const std::vector<std::string> call = DirtyExits(functions[2]);
  ASSERT_EQ(call.size(), 1u);
  EXPECT_NE(call[0].find("394 call"), std::string::npos) << call[0];
}

}  // namespace
