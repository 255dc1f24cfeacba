// The demo circle: the moves it yields close the circle, and a stall does not
// make it jump.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "CircleDemo.h"

namespace {

TEST(CircleDemoTest, StartsThenDrawsAClosedCircle)
{
    CircleDemo demo(40.0, 4.0);
    EXPECT_FALSE(demo.Next(0.0));

    // One full turn at a poll every 10 ms.
    long x = 0, y = 0, minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 1; i <= 400; ++i) {
        const auto move = demo.Next(i * 0.01);
        ASSERT_TRUE(move);
        ASSERT_LE(std::abs(move->dx), 1);
        ASSERT_LE(std::abs(move->dy), 1);
        x += move->dx;
        y += move->dy;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    EXPECT_LE(std::abs(x), 1);
    EXPECT_LE(std::abs(y), 1);
    EXPECT_NEAR(maxX - minX, 80, 2);
    EXPECT_NEAR(maxY - minY, 80, 2);

    // A host that stalls for seconds does not make the pointer jump.
    const auto after = demo.Next(30.0);
    ASSERT_TRUE(after);
    EXPECT_LE(std::abs(after->dx), 3);
}

}  // namespace
