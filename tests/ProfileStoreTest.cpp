#include <gtest/gtest.h>
#include "ProfileStore.h"
TEST(ProfileStore, Smoke) {
  quimbalet::ProfileStore s;
  s.WriteString("A","b","c");
  EXPECT_EQ(s.ToString(), "[A]\r\nb=c\r\n");
}
