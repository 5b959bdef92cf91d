// While a swap or the making of a build's temporary files is under way, the
// signals that end a change wait: each one sent meanwhile arrives when the
// block ends, never halfway.
#include "store/signal_block.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

namespace store {
namespace {

volatile sig_atomic_t g_arrived = 0;
extern "C" void NoteArrival(int) { g_arrived = 1; }

TEST(SignalBlockTest, EachEndingSignalWaitsUntilTheBlockEnds) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    struct sigaction noting = {}, previous = {};
    noting.sa_handler = NoteArrival;
    sigemptyset(&noting.sa_mask);
    ASSERT_EQ(sigaction(signal_number, &noting, &previous), 0);
    g_arrived = 0;
    {
      const SignalBlock hold;
      raise(signal_number);
      EXPECT_EQ(g_arrived, 0) << "arrived inside the block";
    }
    EXPECT_EQ(g_arrived, 1) << "never arrived after the block";
    sigaction(signal_number, &previous, nullptr);
  }
}

}  // namespace
}  // namespace store
