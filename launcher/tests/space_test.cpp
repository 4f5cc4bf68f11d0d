#include "korvel/space.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace korvel;

TEST(Space, ShortageNeverReadsAsEnough) {
  struct Row {
    std::uint64_t needed;
    std::uint64_t available;
    const char* said;
  };
  const Row rows[] = {
      {540000000, 8000000, "it needs 540 MB in /tmp, 8 MB free"},
      // A need just over a megabyte counts as the next; free space just
      // under one as the one below.
      {18000001, 17999999, "it needs 19 MB in /tmp, 17 MB free"},
      {1, 0, "it needs 1 MB in /tmp, 0 MB free"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    EXPECT_EQ(spaceShortage(row.needed, row.available, "/tmp"), row.said);
  }
}

TEST(Space, FreeSpaceOfAMissingDirectoryIsUnknown) {
  EXPECT_TRUE(freeSpace("/").has_value());
  EXPECT_FALSE(freeSpace("/nonexistent/korvel-space-test").has_value());
}

}  // namespace
