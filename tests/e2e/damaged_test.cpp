// Pelmora on a damaged torvdb.mdb: whatever the damage, and whether the
// open or a walk meets it, the run ends in the fatal stop, with the
// terminal given back, a message naming the file, and the file unchanged.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPage = 4096;

// The damages, each found from what the file holds rather than from where a
// build happens to put things.
struct Damage {
  const char* name;
  std::function<void(std::string& mdb, const std::string& title)> apply;
};

const Damage kDamages[] = {
    {"the page size in both meta pages",
     [](std::string& mdb, const std::string&) {
       for (size_t at : {size_t{40}, kPage + 40}) mdb[at + 2] = '\x10';
     }},
    {"every page past the meta pages filled with 0xFF",
     [](std::string& mdb, const std::string&) {
       std::memset(mdb.data() + 2 * kPage, 0xFF, mdb.size() - 2 * kPage);
     }},
    // The lower bound of a page's free space below its header: LMDB then
    // counts keys that are not there, and trips or loops on them.
    {"the header of each page that holds a title",
     [](std::string& mdb, const std::string& title) {
       for (size_t at = mdb.find(title); at != std::string::npos; at = mdb.find(title, at + 1)) {
         const size_t page = at / kPage * kPage;
         mdb[page + 12] = 2;
         mdb[page + 13] = 0;
       }
     }},
};

TEST(DamagedCollectionTest, EveryDamageEndsInTheFatalStopWithTheTerminalBack) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    PelmoraSession session;
    std::string output;
    ASSERT_EQ(session.RunTorvdb({"sample", "--articles", "40", "--seed", "1", "-C", "."}, &output),
              0)
        << output;
    ASSERT_EQ(session.RunTorvdb({"search", "--title", "E", "."}, &output), 0) << output;
    // The first hit's title: "Q123\tTitle\n".
    const size_t tab = output.find('\t');
    ASSERT_NE(tab, std::string::npos) << output;
    const std::string title = output.substr(tab + 1, output.find('\n') - tab - 1);
    const std::string path = session / "torvdb.mdb";
    std::string mdb = ReadFile(path).value_or("");
    ASSERT_NE(mdb.find(title), std::string::npos);
    damage.apply(mdb, title);
    WriteFile(path, mdb);
    fs::remove(path + "-lock");

    auto term = session.Start();
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->SendKey(Key::kReturn);
    ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
    term->Type("e\r");
    const auto status = term->WaitForExit();
    ASSERT_TRUE(status) << term->Dump();
    EXPECT_TRUE(status->exited) << *status;
    EXPECT_NE(status->code, 0);
    std::string screen = term->ScreenText();
    std::erase(screen, '\n');
    EXPECT_NE(screen.find("Pelmora stopped: "), std::string::npos) << term->Dump();
    EXPECT_NE(screen.find("torvdb.mdb"), std::string::npos) << term->Dump();
    EXPECT_TRUE(term->CursorVisible());
    EXPECT_FALSE(term->AltScreen());
    EXPECT_TRUE(term->Termios().c_lflag & ECHO);
    EXPECT_TRUE(term->Termios().c_lflag & ICANON);
    EXPECT_TRUE(ReadFile(path) == mdb) << "the reader changed the file";
  }
}

}  // namespace
}  // namespace testing_support
