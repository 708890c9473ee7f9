#include <gtest/gtest.h>

#include "frontend/util.h"

TEST(Util, HexAndDecimalParsing) {
    EXPECT_EQ(fe_atox("1F"), 31u);
    EXPECT_EQ(fe_atox("1f"), 31u);
    EXPECT_EQ(fe_atox("7fffffff9"), 0xFFFFFFF9u);
    EXPECT_EQ(fe_atox("g12"), 0u);
    EXPECT_EQ(fe_atoi("12ab"), 12u);
    EXPECT_EQ(fe_atoi("-5"), 0u);
}
