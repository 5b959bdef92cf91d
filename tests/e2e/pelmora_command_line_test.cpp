// pelmora's command line as a user types it: -h, and a later -C (here
// shortened) overriding an earlier one, as an alias's would be.
#include <gtest/gtest.h>

#include <string>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

TEST(PelmoraCommandLineTest, ShortHelpExitsZeroWithTheHelp) {
  PelmoraSession session;
  auto term = session.Start({"-h"});
  ASSERT_TRUE(term);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  EXPECT_TRUE(
      term->RowText(1).starts_with("Usage: pelmora [OPTION]... [--] [VIEWER [ARGUMENT]...]"))
      << term->Dump();
  EXPECT_NE(term->ScreenText().find("  -h, --help            display this help and exit"),
            std::string::npos)
      << term->Dump();
}

TEST(PelmoraCommandLineTest, ALaterCollectionOptionOverridesAnEarlierOne) {
  PelmoraSession session;
  std::string output;
  ASSERT_EQ(session.RunTorvdb({"sample", "--articles", "20", "-C", session / "kb"}, &output), 0)
      << output;
  auto term = session.Start({"--collection=" + session / "nowhere", "--coll", session / "kb"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(PelmoraSession::ChooseMenuItem(*term, 1));
  term->Type("e\r");
  ASSERT_TRUE(PelmoraSession::WaitForResultList(*term));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

}  // namespace
}  // namespace testing_support
