/*
 * Checks the texts and factors that the number, time, file name and interface scale helpers
 * return. The number, time and scale results depend on two process-wide globals, velk::g_lang and
 * velk::g_level, so those tests set the global first and then call the helper. The Globals fixture
 * puts both back afterwards, which keeps one test's language from leaking into the next. Name
 * shortening is tested without that fixture.
 */
#include "TestUtil.h"

#include "Locale.h"
#include "Localize.h"
#include "Style.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <limits>

namespace {

// Keeps the process-wide language and level as they were.
class Globals : public ::testing::Test {
protected:
    void SetUp() override
    {
        lang = velk::g_lang;
        level = velk::g_level;
    }
    void TearDown() override
    {
        velk::g_lang = lang;
        velk::g_level = level;
    }
    int lang = 1;
    int level = 1;
};

enum { De = 0, En = 1, Fr = 2 };

TEST_F(Globals, FmtNumHasNoGroupSeparatorInAnyLanguage)
{
    struct Case {
        int lang;
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {De, 1234.5, 2, "1234,50"}, {En, 1234.5, 2, "1234.50"}, {Fr, 1234.5, 2, "1234,50"},
        {En, 1234567.0, 0, "1234567"}, {De, -2.5, 2, "-2,50"}, {En, 2.0, 3, "2.000"},
    };
    for (const Case& c : cases) {
        velk::g_lang = c.lang;
        EXPECT_EQ(velk::fmtNum(c.value, c.decimals), QString(c.text)) << "lang " << c.lang << " value " << c.value;
    }
    // Out-of-range language indexes are clamped.
    velk::g_lang = 7;
    // The upper clamp ends at French and the lower one at German. Both print a decimal comma, so a
    // fallback to English would show up here as "1.5".
    EXPECT_EQ(velk::fmtNum(1.5, 1), "1,5");
    velk::g_lang = -1;
    EXPECT_EQ(velk::fmtNum(1.5, 1), "1,5");
}

TEST_F(Globals, FmtTime)
{
    // Rounding to milliseconds has to carry into the minutes: 59.9996 s gives 01:00.000, not
    // 00:60.000. The sign comes from the input, so -0.0004 keeps its minus although it rounds to
    // zero. Minutes run past 59 without an hour field: 6000 s is 100:00.000.
    struct Case {
        int lang;
        double seconds;
        const char* text;
    } cases[] = {
        {En, 61.2345, "01:01.235"},
        {De, 61.2345, "01:01,235"},
        {Fr, 61.2345, "01:01,235"},
        {En, 0.0, "00:00.000"},
        {En, 0.0005, "00:00.001"},
        {En, -1.5, "-00:01.500"},
        {En, -0.0004, "-00:00.000"},
        {En, 59.9996, "01:00.000"},
        {En, 3600.0, "60:00.000"},
        {En, 6000.0, "100:00.000"},
    };
    for (const Case& c : cases) {
        velk::g_lang = c.lang;
        EXPECT_EQ(velk::fmtTime(c.seconds), QString(c.text)) << "seconds " << c.seconds;
    }
    velk::g_lang = En;
    EXPECT_EQ(velk::fmtTime(std::numeric_limits<double>::quiet_NaN()), "00:00.000");
    EXPECT_FALSE(velk::fmtTime(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_TRUE(velk::fmtTime(-1e300).startsWith('-'));
}

TEST(Formatting, ShortName)
{
    // A null path gives a dash, while a path ending in a separator has no file name and gives an
    // empty text. Just the last extension is cut, so "take.2.mp4" keeps its ".2".
    EXPECT_EQ(velk::shortName(QString(), 10), "-");
    EXPECT_EQ(velk::shortName("/rec/take.2.mp4", 10), "take.2");
    EXPECT_EQ(velk::shortName("C:\\rec\\take.2.mp4", 10), "take.2");
    EXPECT_EQ(velk::shortName("take", 10), "take");
    EXPECT_EQ(velk::shortName("/rec/folder/", 10), "");
}

TEST_F(Globals, ScaleWithoutScreenAndClamp)
{
    const double byLevel[3] = {0.6, 0.75, 1.0};
    for (int l = 0; l < 3; ++l) {
        velk::g_level = l;
        EXPECT_DOUBLE_EQ(velk::U(nullptr), byLevel[l]);
    }
    velk::g_level = 5;
    EXPECT_DOUBLE_EQ(velk::U(nullptr), 1.0);
    velk::g_level = -3;
    EXPECT_DOUBLE_EQ(velk::U(nullptr), 0.6);
}

TEST_F(Globals, ScaleFollowsScreenHeight)
{
    QScreen* qhd = nullptr;
    QScreen* uhd = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->geometry().height() == 1440)
            qhd = s;
        if (s->geometry().height() == 2160)
            uhd = s;
    }
    // Stops here because U also accepts a null screen and would return the plain level factor,
    // which would hide the real cause.
    ASSERT_TRUE(qhd && uhd) << "headless screens of 1440 and 2160 pixels expected";
    velk::g_level = 1;
    // The expected values are the level factor times height / 1080: 0.75 * 1440 / 1080 = 1.0, and
    // below 1.0 * 2160 / 1080 = 2.0 and 0.6 * 2 = 1.2.
    EXPECT_DOUBLE_EQ(velk::U(qhd), 1.0);
    velk::g_level = 2;
    EXPECT_DOUBLE_EQ(velk::U(uhd), 2.0);
    velk::g_level = 0;
    EXPECT_DOUBLE_EQ(velk::U(uhd), 1.2);
}

} // namespace
