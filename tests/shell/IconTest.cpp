/*
 * Checks the icon drawing and the icon button by rendering them into images and reading single
 * pixels back. Icons are painted by drawn() onto a transparent square, so an alpha above zero
 * means that something was painted there, and paintedPixels() counts such pixels. Buttons are
 * rendered through grabImage() without being shown, which needs a fixed size first so that the
 * sampled coordinates hold. The first test pins the screen layout of the test program, the last
 * one the logo pictures in the resources.
 */
#include "IconButton.h"
#include "ShellTestUtil.h"

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

using velk::Icon;
using velk::IconButton;

namespace {

QImage drawn(Icon icon, const QColor& colour, int side = 64)
{
    QImage img(side, side, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so without this fill neither the counts nor the alpha
    // checks would mean anything.
    img.fill(Qt::transparent);
    QPainter p(&img);
    velk::drawIcon(p, icon, QRectF(0, 0, side, side), colour);
    return img;
}

int paintedPixels(const QImage& img)
{
    // The comparison adds 1 for each pixel with an alpha above 0, so faint antialiased edges count
    // like solid ones.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) > 0;
    return n;
}

} // namespace

TEST(Screens, ThreeHeadlessScreens)
{
    // A wrong count ends the test here, before the look-ups by name, which give null for a missing
    // screen.
    ASSERT_EQ(QGuiApplication::screens().size(), 3);
    EXPECT_EQ(screenMain()->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(screenUhd()->geometry(), QRect(1920, 0, 3840, 2160));
    EXPECT_EQ(screenLeft()->geometry(), QRect(-1920, 0, 1920, 1080));
}

TEST(DrawIcon, RecordIsFullRedFromAlpha120AndFaintBelow)
{
    struct Case {
        int alpha;
        int expect;
    };
    // The cases sit on both sides of the step: alpha 120 gives 255, alpha 119 gives 80, and even
    // alpha 0 still gives 80. The white passed in lends only its alpha, as the centre stays red.
    for (const Case c : {Case{255, 255}, Case{120, 255}, Case{119, 80}, Case{70, 80}, Case{0, 80}}) {
        const QColor centre = QColor::fromRgba(drawn(Icon::Record, QColor(255, 255, 255, c.alpha)).pixel(32, 32));
        EXPECT_EQ(centre.alpha(), c.expect) << "alpha " << c.alpha;
        EXPECT_EQ(centre.red(), 0xDC);
        EXPECT_EQ(centre.green(), 0x26);
    }
}

TEST(DrawIcon, EveryIconPaintsInsideItsRectAndOutOfRangeNothing)
{
    // Values 0 to 25 must each paint something; 26 and -1, just outside that range, are tried
    // after the loop.
    for (int v = 0; v <= 25; ++v) {
        QImage img(96, 96, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        velk::drawIcon(p, Icon(v), QRectF(16, 16, 64, 64), Qt::white);
        p.end();
        EXPECT_GT(paintedPixels(img), 40) << "icon " << v;
        // Nothing far outside the rect (strokes may reach half a pen width past it).
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                if (x < 12 || y < 12 || x > 84 || y > 84) {
                    // The rect covers 16 to 80, so this leaves a band of 4 pixels around it for
                    // strokes. An assertion ends the test at the first stray pixel instead of
                    // reporting each one.
                    ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << "icon " << v << " at " << x << "," << y;
                }
    }
    EXPECT_EQ(paintedPixels(drawn(Icon(26), Qt::white)), 0);
    EXPECT_EQ(paintedPixels(drawn(Icon(-1), Qt::white)), 0);
}

TEST(DrawIcon, LeavesThePainterAsItWas)
{
    // The image is left unfilled because only the state of the painter is read, not the pixels.
    QImage img(32, 32, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setPen(QPen(Qt::green, 3));
    p.setBrush(Qt::blue);
    velk::drawIcon(p, Icon::Folder, QRectF(0, 0, 32, 32), Qt::white);
    velk::drawIcon(p, Icon::SendToHost, QRectF(0, 0, 32, 32), Qt::white);
    EXPECT_EQ(p.pen().color(), QColor(Qt::green));
    EXPECT_EQ(p.pen().widthF(), 3.0);
    EXPECT_EQ(p.brush().color(), QColor(Qt::blue));
    // Antialiasing is off in a new painter, so a hint left on by drawIcon() would show here.
    EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
}

TEST(DrawIcon, ColorBarsHasItsSixColours)
{
    const QImage img = drawn(Icon::ColorBars, Qt::white, 100);
    // Centres of the six squares: (0.26 + 0.24 c, 0.37 + 0.25 r).
    const QRgb want[6] = {0xDC2626, 0xEAB308, 0x22C55E, 0x06B6D4, 0x3B82F6, 0xD946EF};
    for (int i = 0; i < 6; ++i) {
        // The remainder gives the column and the quotient the row: i = 4 is column 1, row 1, so
        // about x 50, y 62.
        const int x = int((0.26 + 0.24 * (i % 3)) * 100), y = int((0.37 + 0.25 * (i / 3)) * 100);
        EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, want[i]) << i;
    }
}

TEST(IconButton, ConstructionFollowsStyle)
{
    for (int s = IconButton::Flat; s <= IconButton::Ring; ++s) {
        IconButton b(Icon::Play, IconButton::Style(s));
        // Only the two toggle styles may hold a checked state.
        EXPECT_EQ(b.isCheckable(), s == IconButton::FlatToggle || s == IconButton::WhiteToggle);
        EXPECT_EQ(b.focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(b.testAttribute(Qt::WA_Hover));
        EXPECT_EQ(b.sizeHint(), QSize(24, 24));
        EXPECT_TRUE(b.image.isNull());
    }
    IconButton b(Icon::Play, IconButton::Flat);
    // The hint is worked out from side on each call, so a change after construction counts.
    b.side = 40;
    EXPECT_EQ(b.sizeHint(), QSize(40, 40));
}

// Windows mix icon buttons with Qt's own buttons (message boxes, combo boxes): a search for icon buttons
// must find exactly those, never a plain button read as one.
TEST(IconButton, SearchesAndCastsTellItFromOtherButtons)
{
    QWidget parent;
    auto* icon = new IconButton(Icon::Record, IconButton::RoundRed, &parent);
    auto* plain = new QPushButton(QStringLiteral("OK"), &parent);
    new QCheckBox(&parent);
    EXPECT_EQ(parent.findChildren<IconButton*>(), QList<IconButton*>{icon});
    EXPECT_EQ(qobject_cast<IconButton*>(plain), nullptr);
    EXPECT_EQ(qobject_cast<IconButton*>(static_cast<QObject*>(icon)), icon);
    // Without a meta-object of its own the class would report a base's name here, and
    // findChildren() and qobject_cast would match by that base.
    EXPECT_STREQ(icon->metaObject()->className(), "velk::IconButton");
    EXPECT_EQ(parent.findChildren<QAbstractButton*>().size(), 3);
}

TEST(IconButton, UncheckedFlatToggleWithoutHoverPaintsNoBackground)
{
    IconButton b(Icon::Minus, IconButton::FlatToggle);
    b.setFixedSize(40, 40);
    const QImage off = grabImage(&b);
    // Only the icon's short line in the middle; the corners of the button stay empty.
    EXPECT_EQ(qAlpha(off.pixel(4, 4)), 0);
    EXPECT_EQ(qAlpha(off.pixel(20, 8)), 0);
    b.setChecked(true);
    const QImage on = grabImage(&b);
    // The OR sets the alpha to 255, as rgb() does, so only the colour is compared and the
    // background may be translucent.
    EXPECT_EQ(on.pixel(20, 8) | 0xFF000000, velk::kLilac.rgb());
}

TEST(IconButton, StylesPaintTheirBackgrounds)
{
    struct Case {
        IconButton::Style style;
        QRgb centreLeft; // a point inside the background, off the icon
    };
    // The short line of the Minus icon leaves the point (20, 8) to the background. The expected
    // values include the alpha, so these backgrounds must be opaque.
    for (const Case c : {Case{IconButton::RoundRed, 0xFFDC2626}, Case{IconButton::WhiteSquare, 0xFFFFFFFF},
                         Case{IconButton::WhiteRound, 0xFFFFFFFF}, Case{IconButton::WhiteToggle, 0xFFFFFFFF}}) {
        IconButton b(Icon::Minus, c.style);
        b.setFixedSize(40, 40);
        EXPECT_EQ(grabImage(&b).pixel(20, 8), c.centreLeft) << int(c.style);
    }
}

TEST(IconButton, ImageIgnoresStyleAndDisabledIsFaint)
{
    QImage logo(32, 32, QImage::Format_ARGB32);
    logo.fill(QColor(0, 0, 255));
    IconButton b(Icon::SendToHost, IconButton::RoundRed);
    b.image = logo;
    // With H = 30 the inset of the picture is 3 pixels, which puts (33, 15) inside it and (10, 15)
    // to its left.
    b.setFixedSize(45, 30);
    const QImage on = grabImage(&b);
    // White body instead of the red round style; the picture at the right, inset 0.1 H.
    EXPECT_EQ(on.pixel(4, 4), 0xFFFFFFFF);
    EXPECT_EQ(on.pixel(33, 15), 0xFF0000FF);
    // The arrow in lilac at mid-height, left of the picture.
    EXPECT_EQ(on.pixel(10, 15), velk::kLilac.rgba());
    b.setEnabled(false);
    const QImage off = grabImage(&b);
    // 0.35 * 255 cut to a whole number is 89; for the covered point below, 0.35 + 0.35 * 0.65 =
    // 0.5775 gives 147. The tolerance of 2 takes up rounding in the blending.
    EXPECT_NEAR(qAlpha(off.pixel(4, 4)), int(0.35 * 255), 2);
    // The picture lies over the body, both at 35 %.
    EXPECT_NEAR(qAlpha(off.pixel(33, 15)), int((0.35 + 0.35 * 0.65) * 255), 2);
}

TEST(IconButton, DisabledFlatIconIsDim)
{
    IconButton b(Icon::Stop, IconButton::Flat);
    b.setFixedSize(40, 40);
    EXPECT_EQ(qAlpha(grabImage(&b).pixel(20, 20)), 230);
    b.setEnabled(false);
    EXPECT_EQ(qAlpha(grabImage(&b).pixel(20, 20)), 70);
}

TEST(HostLogo, BothSizesAreServedFromTheResources)
{
    for (int side : {16, 32}) {
        // One arg() call replaces both %1 markers, so 16 gives V-16x16.png.
        const QImage logo(QStringLiteral(":/icons/V-%1x%1.png").arg(side));
        ASSERT_FALSE(logo.isNull()) << side;
        EXPECT_EQ(logo.size(), QSize(side, side));
        // Opaque tile in the middle, transparent rounded corner.
        EXPECT_EQ(qAlpha(logo.pixel(side / 2, side / 4)), 255);
        EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);
    }
}
