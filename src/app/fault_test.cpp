// The whole program when the store fails under it: RunPelmora on a real
// collection whose real engine and text file are wrapped, once start-up has
// opened them, so that a chosen call fails. An error in a walk travels up to
// the fatal stop, which gives the terminal back before it prints its
// message and exits with status 2; the retrieve of retrieval by number is
// the one place that captures its error instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fatal.h"
#include "app/pelmora.h"
#include "search/export.h"
#include "store/engine.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"
#include "support/fake_store.h"
#include "support/fakes.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"
#include "ui/console.h"

namespace app {
namespace {

using testing_support::EngineOp;
using testing_support::FaultyEngine;
using testing_support::FaultyTextFile;
using testing_support::TextOp;

// Wraps the program's table and text file at the first wait for a key
// (start-up has opened both by then) and arms the fault on them.
class ArmingKeyboard : public testing_support::ScreenKeyboard {
 public:
  std::function<void(FaultyEngine&, FaultyTextFile&)> arm;

  std::string WaitKey() override {
    if (arm) {
      auto engine = std::make_unique<FaultyEngine>(std::move(store::ArticleTable));
      auto text = std::make_unique<FaultyTextFile>(std::move(store::ArticleText));
      std::exchange(arm, nullptr)(*engine, *text);
      store::ArticleTable = std::move(engine);
      store::ArticleText = std::move(text);
    }
    return ScreenKeyboard::WaitKey();
  }
};

class PelmoraFaultTest : public testing_support::ConsoleTest {
 protected:
  PelmoraFaultTest()
      : collection_(search_testing::FaultArticles()), in_collection_(collection_.dir()) {
    ui::InstallConsole(&keys, &speaker, &display);
    search::InstallCommandRunner(&runner);
  }
  ~PelmoraFaultTest() override {
    search::InstallCommandRunner(nullptr);
    store::ArticleTable.reset();
    store::ArticleText.reset();
  }

  // Runs the program as main does, with a restorer that says on stderr
  // when it ran.
  int Run() {
    SetTerminalRestorer([] { std::fputs("terminal given back\n", stderr); });
    ui::SetFatalHandler([](const base::Status& status) { FatalStop(status); });
    return RunPelmora({}, keys);
  }

  testing_support::TempCollection collection_;
  search_testing::InDirectory in_collection_;
  ArmingKeyboard keys;
  testing_support::FakeCommandRunner runner;
};

struct FatalCase {
  std::string what;
  std::vector<std::string> keys;  // menu keys as pushed, then text typed
  std::string typed;
  std::optional<EngineOp> engine_op;  // else text_op
  TextOp text_op = TextOp::kRead;
  int nth = 1;
  int code = base::kDeviceIoError;
  std::string stderr_text;  // what the fatal stop prints after the restorer
};

std::ostream& operator<<(std::ostream& os, const FatalCase& c) { return os << c.what; }

// A regular expression matching `text` as it stands.
std::string Literal(std::string_view text) {
  std::string re;
  for (char ch : text) {
    if (std::string_view("()[]{}.*+?^$|\\").find(ch) != std::string_view::npos) re += '\\';
    re += ch;
  }
  return re;
}

class FatalFaultTest : public PelmoraFaultTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalFaultTest, StopsWithTheTerminalGivenBackFirst) {
  const FatalCase& c = GetParam();
  keys.arm = [&c](FaultyEngine& engine, FaultyTextFile& text) {
    if (c.engine_op) {
      engine.FailNth(*c.engine_op, c.nth, c.code);
    } else {
      text.FailNth(c.text_op, c.nth, c.code);
    }
  };
  for (const std::string& key : c.keys) keys.Push(key);
  keys.Type(c.typed);
  const std::string expected = "terminal given back\n" + c.stderr_text + "\n";
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(kFatalExitStatus), Literal(expected));
}

const std::string kDown = platform::ExtendedKey('P');

INSTANTIATE_TEST_SUITE_P(
    Walks, FatalFaultTest,
    ::testing::Values(
        FatalCase{
            "the fifth MoveNext of the title search",
            {"\r"},
            "disk\r",
            EngineOp::kMoveNext,
            TextOp::kRead,
            5,
            base::kDeviceIoError,
            "Pelmora stopped: Device I/O error (injected into call 5 of MoveNext) (error 57)"},
        FatalCase{"the second lookup of the content search",
                  {kDown, "\r"},
                  "disk\r",
                  EngineOp::kSeekGreater,
                  TextOp::kRead,
                  2,
                  base::kDatabaseNeedsRepair,
                  "Pelmora stopped: Database needs repair (injected into call 2 of SeekGreater) "
                  "(error 88)"},
        FatalCase{"the scan of the text file",
                  {kDown, "\r"},
                  "disk\r",
                  std::nullopt,
                  TextOp::kView,
                  1,
                  base::kOutOfMemory,
                  "Pelmora stopped: Out of memory (injected into call 1 of View) (error 7)"},
        FatalCase{
            "the seek of retrieval by number",
            {kDown, kDown, "\r"},
            "9\r",
            EngineOp::kSeekEqual,
            TextOp::kRead,
            1,
            base::kDeviceIoError,
            "Pelmora stopped: Device I/O error (injected into call 1 of SeekEqual) (error 57)"},
        FatalCase{"the body read when viewing from the list",
                  {"\r"},
                  "disk\r\r",
                  std::nullopt,
                  TextOp::kRead,
                  1,
                  base::kDeviceIoError,
                  "Pelmora stopped: Device I/O error (injected into call 1 of Read) (error 57)"}));

// The guarded retrieve: its error is the article's absence, told on the
// message line; the program goes back to the menu and ends normally. It
// runs in a child as well, so that a fatal stop it should not reach fails
// this test rather than ending the test program.
TEST_F(PelmoraFaultTest, RetrievalByNumberCapturesTheRetrievesError) {
  keys.arm = [](FaultyEngine& engine, FaultyTextFile&) {
    engine.FailNth(EngineOp::kRetrieve, 1, base::kDeviceIoError);
  };
  keys.Push({kDown, kDown, "\r"});
  keys.Type("9\r");
  keys.Push({"\x1b", "\x1b"});  // dismisses the message, then leaves the menu
  auto run = [&] {
    const int status = Run();
    // What the user saw while the message waited for its key, and what ran.
    const platform::Frame& message = keys.screens_at_wait.at(keys.screens_at_wait.size() - 2);
    std::fprintf(stderr, "row 24: %s\nviewer runs: %zu, keys left: %zu\n",
                 testing_support::RowText(message, 24).c_str(), runner.commands.size(),
                 keys.pending());
    std::_Exit(status);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              Literal("row 24: Error: Document number Q9 does not exist in the database") + " *\n" +
                  Literal("viewer runs: 0, keys left: 0\n"));
}

}  // namespace
}  // namespace app
