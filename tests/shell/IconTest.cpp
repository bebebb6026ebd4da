#include "IconButton.h"
#include "ShellTestUtil.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

TEST(Screens, ThreeHeadlessScreens)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 3);
    EXPECT_EQ(screenUhd()->geometry(), QRect(1920, 0, 3840, 2160));
    EXPECT_EQ(screenLeft()->geometry(), QRect(-1920, 0, 1920, 1080));
}
