/*
 * Passes TMPDIR values as plain arguments, so the environment is never touched.
 */
#include "platform/temporary_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(TemporaryDirectoryTest, TmpdirWhenSetAndNotEmptyElseTmp) {
  // Null must be caught before the first character is read.
  EXPECT_EQ(TemporaryDirectoryFrom(nullptr), "/tmp");
  EXPECT_EQ(TemporaryDirectoryFrom(""), "/tmp");
  EXPECT_EQ(TemporaryDirectoryFrom("/var/tmp"), "/var/tmp");
  EXPECT_EQ(TemporaryDirectoryFrom("it's a $dir"), "it's a $dir");  // taken as it stands
}

}  // namespace
}  // namespace platform
