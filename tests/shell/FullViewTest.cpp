/*
 * Feeds mouse, wheel and window-state events to the picture window and its corner-editing
 * subclass, then checks their state and painted pixels. Geometry and tiles are set first; the fit
 * follows from them, through ensureFit or the first event that needs it. A picture point p appears
 * at window point offset + p * zoom, and most numbers here come from that formula or its inverse.
 * A quad corner is either free, held as a window point, or bound, held as a picture point that
 * follows zoom and pan; cornerPos gives the window position in both cases.
 */
#include "FullView.h"
#include "ShellTestUtil.h"
#include "Style.h"

#include <QCloseEvent>
#include <gtest/gtest.h>

using velk::FullView;
using velk::QuadView;
using velk::Tile;

namespace {

QImage picture(int w, int h, QColor c = QColor(40, 80, 120))
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A 960x540 picture in a 1920x1080 view on the main screen: fit scale exactly 2, no borders.
struct QuadFixture : ::testing::Test {
    QuadView view{4, false, true};
    // One entry for each onQuadChanged call: the quad's index, then how many of its corners are
    // bound.
    QList<std::pair<int, int>> changes;

    // The size and the picture have to be in place before ensureFit, which gives min(1920 / 960,
    // 1080 / 540) = 2. Without editable and a valid active index, presses would leave the quads
    // alone.
    void SetUp() override
    {
        view.setGeometry(screenMain()->geometry());
        view.setTiles({Tile{picture(960, 540), 1}});
        view.editable = true;
        view.active = 0;
        view.onQuadChanged = [this](int i, int n) { changes.append({i, n}); };
        view.ensureFit();
    }
    // The start has to lie within reach of the corner, or the press grabs something else. A
    // distance of a few pixels counts as a wobble and not as a drag, so the target should be well
    // away.
    void dragCorner(QPointF from, QPointF to)
    {
        press(&view, from);
        drag(&view, (from + to) / 2);
        drag(&view, to);
        release(&view, to);
    }
    // Returns the live quad, so each call after an event sees the new state.
    const QuadView::Quad& quad() const { return view.quads[0]; }
};

} // namespace

TEST(FullView, SlotLayoutForOneToFourPictures)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 1920, 1080));
    // No picture is laid out like one. Three pictures leave the lower right quarter empty, and a
    // count above four still gives four slots.
    EXPECT_EQ(v.slotRects(0), QList<QRectF>({QRectF(0, 0, 1920, 1080)}));
    EXPECT_EQ(v.slotRects(1), QList<QRectF>({QRectF(0, 0, 1920, 1080)}));
    EXPECT_EQ(v.slotRects(2), QList<QRectF>({QRectF(0, 0, 960, 1080), QRectF(960, 0, 960, 1080)}));
    EXPECT_EQ(v.slotRects(3),
              QList<QRectF>({QRectF(0, 0, 960, 540), QRectF(960, 0, 960, 540), QRectF(0, 540, 960, 540)}));
    const QList<QRectF> four = {QRectF(0, 0, 960, 540), QRectF(960, 0, 960, 540), QRectF(0, 540, 960, 540),
                                QRectF(960, 540, 960, 540)};
    EXPECT_EQ(v.slotRects(4), four);
    EXPECT_EQ(v.slotRects(7), four);
    // The scale is min(100 / 100, 100 / 50) = 1, which leaves 50 pixels of height; half of that
    // above the picture gives y = 10 + 25. A size with a zero side has no scale, so the whole area
    // comes back.
    EXPECT_EQ(FullView::fitRect(QSize(100, 50), QRectF(10, 10, 100, 100)), QRectF(10, 35, 100, 50));
    EXPECT_EQ(FullView::fitRect(QSize(0, 50), QRectF(10, 10, 100, 100)), QRectF(10, 10, 100, 100));
}

TEST(FullView, ImageRectsAreInScreenCoordinatesAndIgnoreZoom)
{
    FullView v;
    v.setGeometry(screenUhd()->geometry()); // 3840x2160 at x 1920
    v.setTiles({Tile{picture(1280, 720), 1}, Tile{picture(480, 1080), 2}});
    // Each slot is 1920x2160. The first picture scales by min(1.5, 3) = 1.5 to 1920x1080, leaving
    // 540 above it. The second scales by min(4, 2) = 2 to 960x2160, leaving 480 on its left.
    EXPECT_EQ(v.imageRects(), QList<QRect>({QRect(1920, 540, 1920, 1080), QRect(1920 + 1920 + 480, 0, 960, 2160)}));
    v.setTiles({Tile{QImage(), 1}, Tile{picture(10, 10), 2}, Tile{picture(10, 10), 3}});
    EXPECT_EQ(v.imageRects().value(0), QRect(1920, 0, 1920, 1080)); // no picture: the whole slot
    EXPECT_EQ(v.imageRects().size(), 3);

    FullView left;
    left.setGeometry(screenLeft()->geometry());
    left.setTiles({Tile{picture(1920, 1080), 1}});
    left.ensureFit();
    // One wheel notch is 120, so this is five notches in a single event. The rectangle below must
    // still be that of the fitted picture, at the screen's negative x.
    wheel(&left, QPointF(100, 100), 600);
    ASSERT_TRUE(left.zoomed);
    EXPECT_EQ(left.imageRects(), QList<QRect>({QRect(-1920, 0, 1920, 1080)}));
}

TEST(FullView, ZoomSurvivesOnlyTheSameSinglePicture)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 1920, 1080));
    v.setTiles({Tile{picture(960, 540), 7}});
    wheel(&v, QPointF(500, 500), 120);
    ASSERT_TRUE(v.zoomed);
    // A new image with the same number keeps the zoom: the number in the tile tells whether it is
    // the same picture, not the pixels or the size.
    v.setTiles({Tile{picture(960, 540), 7}});
    EXPECT_TRUE(v.zoomed);
    v.setTiles({Tile{picture(960, 540), 8}});
    EXPECT_FALSE(v.zoomed);
    v.ensureFit();
    EXPECT_EQ(v.zoom, 2);
    wheel(&v, QPointF(500, 500), 120);
    // Picture 8 is still the first tile, but with a second one beside it the zoom is dropped.
    v.setTiles({Tile{picture(960, 540), 8}, Tile{picture(960, 540), 9}});
    EXPECT_FALSE(v.zoomed);
    wheel(&v, QPointF(500, 500), 120); // several pictures: no zoom
    EXPECT_FALSE(v.zoomed);
}

TEST(FullView, WheelZoomsAboutTheCursorWithinItsLimits)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 1920, 1080));
    v.setTiles({Tile{picture(1000, 500), 1}});
    v.ensureFit();
    // The width is the tighter side: 1920 / 1000 = 1.92 against 1080 / 500 = 2.16. The picture is
    // then 960 high, which leaves a border of 60 above and below.
    EXPECT_DOUBLE_EQ(v.fitScale, 1.92);
    EXPECT_EQ(v.fitArea, QRectF(0, 60, 1920, 960));
    wheel(&v, QPointF(960, 540), 120);
    EXPECT_DOUBLE_EQ(v.zoom, 1.92 * 1.25);
    // The picture point (500, 250) stays under the cursor.
    EXPECT_NEAR((960 - v.offset.x()) / v.zoom, 500, 1e-9);
    EXPECT_NEAR((540 - v.offset.y()) / v.zoom, 250, 1e-9);
    const QPointF under = (QPointF(700, 400) - v.offset) / v.zoom;
    for (int i = 0; i < 30; ++i)
        wheel(&v, QPointF(700, 400), 120);
    // With the notch before the loop, 31 notches would give about 1000 times the fit, so the limit
    // of 32 is met long before the end. The offset has to follow the limited zoom, or the point
    // under the cursor would drift with each further notch.
    EXPECT_DOUBLE_EQ(v.zoom, 32 * 1.92);
    EXPECT_NEAR((700 - v.offset.x()) / v.zoom, under.x(), 1e-6);
    EXPECT_NEAR((400 - v.offset.y()) / v.zoom, under.y(), 1e-6);
    // Forty notches down in one event stop at the fit scale. The offset has to return to the
    // centred one whatever the cursor position, and zoomed has to be false again.
    wheel(&v, QPointF(10, 70), -120 * 40);
    EXPECT_FALSE(v.zoomed);
    EXPECT_DOUBLE_EQ(v.zoom, 1.92);
    EXPECT_EQ(v.offset, QPointF(0, 60));
}

TEST(FullView, RightButtonPansOnlyWithinThePicture)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 1920, 1080));
    v.setTiles({Tile{picture(1000, 500), 1}});
    press(&v, QPointF(900, 500), Qt::RightButton);
    drag(&v, QPointF(1900, 1000), Qt::RightButton); // not zoomed: nothing moves
    release(&v, QPointF(1900, 1000), Qt::RightButton);
    EXPECT_EQ(v.offset, QPointF(0, 60));
    wheel(&v, QPointF(960, 540), 120); // zoom 2.4: picture 2400x1200
    press(&v, QPointF(900, 500), Qt::RightButton);
    EXPECT_TRUE(v.panning);
    drag(&v, QPointF(1900, 1000), Qt::RightButton);
    // The wheel left the offset at (-240, -60). A drag of (1000, 500) would give (760, 440), so it
    // is held where the picture's edge meets that of the fit rect.
    EXPECT_EQ(v.offset, QPointF(0, 60)); // left and top edges of the fit rect
    drag(&v, QPointF(0, 0), Qt::RightButton);
    // The other limit is (-480, -180), where the right and bottom edges meet. Between the two
    // limits the picture covers the fit rect completely.
    EXPECT_EQ(v.offset, QPointF(1920 - 2400, 60 + 960 - 1200));
    release(&v, QPointF(0, 0), Qt::RightButton);
    EXPECT_FALSE(v.panning);
}

TEST(FullView, DividersAreOnePixelAt1080AndTwoAt2160)
{
    EXPECT_EQ(velk::dividerBar(1080).thickness, 1);
    EXPECT_EQ(velk::dividerBar(1080).start, 0);
    EXPECT_EQ(velk::dividerBar(2159).thickness, 1);
    EXPECT_EQ(velk::dividerBar(2160).thickness, 2);
    // The start is counted from the middle line: a two-pixel bar covers the pixel before the
    // middle and the middle one, a one-pixel bar just the middle one.
    EXPECT_EQ(velk::dividerBar(2160).start, -1);

    for (QScreen* sc : {screenMain(), screenUhd()}) {
        FullView v;
        v.setGeometry(sc->geometry());
        v.dividers = true;
        // A 16x9 picture fills a quarter slot exactly, and all of them are black, so white can
        // only come from a bar.
        v.setTiles({Tile{picture(16, 9, Qt::black), 1}, Tile{picture(16, 9, Qt::black), 2},
                    Tile{picture(16, 9, Qt::black), 3}});
        const QImage img = grabImage(&v);
        const int W = img.width(), H = img.height();
        const bool uhd = H == 2160;
        // The mask drops the alpha byte, so only the colour is compared.
        auto white = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
        EXPECT_TRUE(white(W / 2, 10));
        EXPECT_EQ(white(W / 2 - 1, 10), uhd);
        EXPECT_FALSE(white(W / 2 + 1, 10));
        EXPECT_FALSE(white(W / 2 - 2, 10));
        EXPECT_TRUE(white(10, H / 2));
        EXPECT_EQ(white(10, H / 2 - 1), uhd);
        EXPECT_FALSE(white(10, H / 2 + 1));
        v.setTiles({Tile{picture(16, 9, Qt::black), 1}, Tile{picture(16, 9, Qt::black), 2}});
        const QImage two = grabImage(&v);
        EXPECT_EQ(two.pixel(10, H / 2) & 0xFFFFFF, 0u); // two pictures: no horizontal bar
    }
}

TEST(FullView, CloseAndMinimizeReachTheOwner)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 800, 600));
    v.show();
    int asked = 0;
    // Returning false refuses the close: close() reports false and the window stays visible.
    v.onClose = [&] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(v.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(v.isVisible());
    QList<bool> told;
    v.onMinimized = [&](bool m) { told.append(m); };
    v.setWindowState(Qt::WindowMinimized);
    v.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(told, QList<bool>({true, false}));
    // Going full screen and back is neither: the menu must not come up before the shell has placed it.
    v.setWindowState(Qt::WindowFullScreen);
    v.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(told, QList<bool>({true, false}));
    // Full screen and minimized are separate flags that can be set together. The minimized flag
    // has to be tested by itself, since comparing the whole state with WindowMinimized would miss
    // this case.
    v.setWindowState(Qt::WindowMinimized | Qt::WindowFullScreen);
    v.setWindowState(Qt::WindowFullScreen);
    EXPECT_EQ(told, QList<bool>({true, false, true, false}));
    // An iconify and a restore queued before either is handled: the restore's event carries the state from
    // before the iconify as its old state, and must still bring the menu back.
    struct StaleOldState : QObject {
        // The replacement event passes through this same filter. The flag lets it through to the
        // window; without it the filter would replace its own event over and over.
        bool inside = false;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() != QEvent::WindowStateChange || inside)
                return false;
            inside = true;
            // Old and current state are equal in this event, so a handler that compares the two
            // sees no change. It has to remember what it last reported to get this right.
            QWindowStateChangeEvent stale(static_cast<QWidget*>(o)->windowState());
            QCoreApplication::sendEvent(o, &stale);
            inside = false;
            return true;
        }
    } stale;
    v.installEventFilter(&stale);
    v.setWindowState(Qt::WindowMinimized | Qt::WindowFullScreen);
    v.setWindowState(Qt::WindowFullScreen);
    v.removeEventFilter(&stale);
    EXPECT_EQ(told, QList<bool>({true, false, true, false, true, false}));
    v.onClose = nullptr;
    v.hide();
}

TEST_F(QuadFixture, DefaultSquareAndBindingToPixelCentres)
{
    EXPECT_EQ(view.fitScale, 2);
    view.initQuad(view.quads[0]);
    EXPECT_TRUE(quad().isSet);
    // The default is a square with side 360 around the window's centre (960, 540), so it runs from
    // 780 to 1140 and from 360 to 720. Corner 0 is the top left, corner 2 the bottom right.
    EXPECT_EQ(quad().widgetPts[0], QPointF(780, 360));
    EXPECT_EQ(quad().widgetPts[2], QPointF(1140, 720));
    // Corner 0 dropped on picture point (100.3, 50.9): bound to (100.5, 50.5).
    dragCorner(QPointF(780, 360), QPointF(200.6, 101.8));
    EXPECT_TRUE(quad().bound[0]);
    EXPECT_EQ(quad().imagePts[0], QPointF(100.5, 50.5));
    // The corner is shown at the pixel's centre, 2 * 100.5 = 201, and not at the 200.6 where it
    // was dropped.
    EXPECT_EQ(view.cornerPos(quad(), 0), QPointF(201, 101));
    EXPECT_EQ(changes, (QList<std::pair<int, int>>{{0, 1}}));
    EXPECT_FALSE(view.lensShown);
    EXPECT_EQ(view.dragCorner, -1);
}

TEST_F(QuadFixture, PictureEdgesDecideBinding)
{
    struct Case {
        int corner;
        QPointF drop; // window point; the picture spans 0..1920 x 0..1080 at zoom 2
        bool bound;
        QPointF imagePt;
    };
    const Case cases[] = {
        {0, QPointF(0, 0), true, QPointF(0.5, 0.5)},
        {1, QPointF(1920, 100), false, QPointF()},   // x = iw: outside
        {2, QPointF(1919.9, 1079.9), true, QPointF(959.5, 539.5)},
        {3, QPointF(500, 1080), false, QPointF()},   // y = ih: outside
    };
    view.initQuad(view.quads[0]);
    for (const Case& c : cases) {
        dragCorner(view.cornerPos(quad(), c.corner), c.drop);
        EXPECT_EQ(quad().bound[c.corner], c.bound) << c.corner;
        if (c.bound)
            EXPECT_EQ(quad().imagePts[c.corner], c.imagePt) << c.corner;
        else
            EXPECT_EQ(quad().widgetPts[c.corner], c.drop) << c.corner;
    }
    EXPECT_EQ(view.boundCount(0), 2);
    EXPECT_EQ(changes.last(), std::make_pair(0, 2));
}

TEST_F(QuadFixture, TiesGoToTheHigherCornerAndReachIsThreeHandles)
{
    view.initQuad(view.quads[0]);
    QuadView::Quad& q = view.quads[0];
    q.widgetPts[1] = QPointF(100, 100);
    q.widgetPts[2] = QPointF(120, 100);
    // Both corners are 10 away, and the higher one wins. One pixel to the left the distances are 9
    // and 11, so the nearer one does.
    EXPECT_EQ(view.hitCorner(QPointF(110, 100)), 2);
    EXPECT_EQ(view.hitCorner(QPointF(109, 100)), 1);
    const double reach = 3 * view.handleSide();
    EXPECT_EQ(reach, 3 * std::max(12 * velk::U(view.screen()), 7.0));
    // The reach itself still counts as a hit; a hundredth of a pixel further does not.
    EXPECT_EQ(view.hitCorner(QPointF(100, 100 - reach)), 1);
    EXPECT_EQ(view.hitCorner(QPointF(100, 100 - reach - 0.01)), -1);
    press(&view, QPointF(110, 100));
    EXPECT_EQ(view.dragCorner, 2);
    release(&view, QPointF(110, 100));
    // An active index beyond the quads has to give no hit and no inside, rather than an access out
    // of range.
    view.active = 9;
    EXPECT_EQ(view.hitCorner(QPointF(110, 100)), -1);
    EXPECT_FALSE(view.insideQuad(QPointF(960, 540)));
}

TEST_F(QuadFixture, WobbleLeavesAFreeCornerAndFreesABoundOne)
{
    view.initQuad(view.quads[0]);
    const QPointF start = quad().widgetPts[3];
    press(&view, start);
    drag(&view, start + QPointF(2, 0));
    release(&view, start + QPointF(2, 0));
    EXPECT_FALSE(quad().bound[3]);
    // Two pixels are too few for a drag, so the corner returns to where it started. The release is
    // still reported.
    EXPECT_EQ(quad().widgetPts[3], start);
    EXPECT_EQ(changes.size(), 1);

    dragCorner(start, QPointF(301, 801)); // bound to (150.5, 400.5), shown at (301, 801)
    ASSERT_TRUE(quad().bound[3]);
    wheel(&view, QPointF(960, 540), 120); // zoom moves the bound corner with the picture
    // At zoom 2.5 with offset (-240, -135) the point (150.5, 400.5) appears at (136.25, 866.25).
    const QPointF shown = view.cornerPos(quad(), 3);
    EXPECT_NE(shown, QPointF(301, 801));
    press(&view, shown);
    drag(&view, shown + QPointF(0, 2));
    release(&view, shown + QPointF(0, 2));
    // A click or wobble on a bound corner is how it is freed. It keeps the place where it was
    // shown, not the pointer's, so it does not jump.
    EXPECT_FALSE(quad().bound[3]);
    EXPECT_EQ(quad().widgetPts[3], shown);
    EXPECT_EQ(changes.size(), 3);
    EXPECT_EQ(changes.last(), std::make_pair(0, 0));
}

TEST_F(QuadFixture, OnlyTheLeftButtonDropsADraggedCorner)
{
    view.initQuad(view.quads[0]);
    press(&view, quad().widgetPts[0]);
    drag(&view, QPointF(300, 200));
    // A middle click in the middle of the drag: the corner stays held.
    mouse(&view, QEvent::MouseButtonPress, QPointF(300, 200), Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton);
    // The left button is still in the set of held buttons, so a release has to be judged by the
    // button that caused it.
    mouse(&view, QEvent::MouseButtonRelease, QPointF(300, 200), Qt::MiddleButton, Qt::LeftButton);
    EXPECT_EQ(view.dragCorner, 0);
    EXPECT_TRUE(view.lensShown);
    EXPECT_TRUE(changes.isEmpty());
    drag(&view, QPointF(401, 201));
    release(&view, QPointF(401, 201));
    EXPECT_TRUE(quad().bound[0]);
    EXPECT_EQ(quad().imagePts[0], QPointF(200.5, 100.5));
    EXPECT_EQ(changes, (QList<std::pair<int, int>>{{0, 1}}));
}

TEST_F(QuadFixture, MovingTheQuadMovesOnlyFreeCorners)
{
    view.initQuad(view.quads[0]);
    // (801, 381) is the centre of picture pixel (400, 190), so binding does not shift the corner.
    dragCorner(quad().widgetPts[0], QPointF(801, 381)); // bind corner 0 near where it was
    ASSERT_TRUE(quad().bound[0]);
    const QPointF bound0 = view.cornerPos(quad(), 0);
    const QPointF free1 = quad().widgetPts[1];
    press(&view, QPointF(960, 560));
    EXPECT_TRUE(view.moving);
    drag(&view, QPointF(1010, 580));
    release(&view, QPointF(1010, 580));
    EXPECT_FALSE(view.moving);
    // A bound corner belongs to the picture and stays, so moving the quad by (50, 20) changes its
    // shape.
    EXPECT_EQ(view.cornerPos(quad(), 0), bound0);
    EXPECT_EQ(quad().widgetPts[1], free1 + QPointF(50, 20));
}

TEST_F(QuadFixture, BindingFollowsZoomAndPan)
{
    view.initQuad(view.quads[0]);
    for (int i = 0; i < 4; ++i)
        wheel(&view, QPointF(0, 0), 120); // zoom about the top-left corner
    ASSERT_TRUE(view.zoomed);
    // The picture's top left corner is under the cursor at (0, 0), so zooming there leaves the
    // offset at zero and a window point is simply the picture point times zoom.
    EXPECT_EQ(view.offset, QPointF(0, 0));
    const double z = view.zoom;
    // Drop on window point (z * 10.2, z * 20.7): picture pixel (10, 20).
    dragCorner(view.cornerPos(quad(), 1), QPointF(z * 10.2, z * 20.7));
    EXPECT_EQ(quad().imagePts[1], QPointF(10.5, 20.5));
}

TEST_F(QuadFixture, NothingHappensWhenNotEditableOrOutOfRange)
{
    view.editable = false;
    press(&view, QPointF(780, 360));
    release(&view, QPointF(780, 360));
    EXPECT_FALSE(quad().isSet);
    EXPECT_TRUE(changes.isEmpty());
    view.editable = true;
    view.active = -1;
    press(&view, QPointF(780, 360));
    release(&view, QPointF(780, 360));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(view.boundCount(-1), 0);
    EXPECT_EQ(view.boundCount(4), 0);
    EXPECT_TRUE(view.boundQuad(-1).isEmpty());
    EXPECT_TRUE(view.boundQuad(4).isEmpty());
    // Four points come back although this quad was not set up, so the size does not tell how many
    // corners are bound; boundCount does.
    EXPECT_EQ(view.boundQuad(0).size(), 4);
    view.resetQuad(17); // no crash
}

TEST_F(QuadFixture, ResetClearsTheQuadAndSelectionKeepsPoints)
{
    view.initQuad(view.quads[0]);
    dragCorner(quad().widgetPts[0], QPointF(101, 101));
    view.resetSelection();
    EXPECT_FALSE(quad().isSet);
    EXPECT_EQ(view.boundCount(0), 0);
    // resetSelection clears the flags but leaves the old points behind, so imagePts means
    // something only while bound is set. resetQuad also clears both sets of points.
    EXPECT_EQ(quad().imagePts[0], QPointF(50.5, 50.5));
    view.resetQuad(0);
    EXPECT_EQ(quad().imagePts[0], QPointF());
    EXPECT_EQ(quad().widgetPts[0], QPointF());
}

TEST_F(QuadFixture, HoverShowsWhatAPressWouldDo)
{
    view.initQuad(view.quads[0]);
    hover(&view, QPointF(781, 361));
    EXPECT_EQ(view.hoverCorner, 0);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    hover(&view, QPointF(960, 540));
    EXPECT_EQ(view.hoverCorner, -1);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    hover(&view, QPointF(100, 900));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    press(&view, QPointF(780, 360));
    drag(&view, QPointF(700, 300));
    EXPECT_TRUE(view.lensShown);
    EXPECT_EQ(view.cursor().shape(), Qt::BlankCursor);
    release(&view, QPointF(700, 300));
    // The cursor has to be chosen again on release, without waiting for a move: the corner was
    // dropped right under the pointer.
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);

    // Editing ends (the tool leaves the corner page): the next move gives the default cursor back.
    hover(&view, QPointF(960, 540));
    ASSERT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    view.editable = false;
    hover(&view, QPointF(962, 540));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view.hoverCorner, -1);
}

TEST_F(QuadFixture, LensMagnifiesThePixelUnderTheCorner)
{
    QImage img = picture(960, 540, Qt::black);
    img.setPixel(400, 300, qRgb(255, 0, 0));
    view.setTiles({Tile{img, 1}});
    view.initQuad(view.quads[0]);
    press(&view, view.cornerPos(quad(), 2));
    drag(&view, QPointF(801, 601)); // picture point (400.5, 300.5)
    // Taken before the release, since dropping the corner hides the lens.
    const QImage shot = grabImage(&view);
    release(&view, QPointF(801, 601));
    const double R = std::max(60.0, 110.0);
    // The lens sits up and to the left of the corner, centred at (663.5, 463.5). The red pixel
    // reaches 8 window pixels to each side of that, so an offset of -4 is inside it and +24 falls
    // in its neighbour.
    const QPointF centre(801 - 1.25 * R, 601 - 1.25 * R);
    // One picture pixel is 16 window pixels in the lens: red around the centre, black a pixel further.
    EXPECT_EQ(shot.pixel(int(centre.x()) - 4, int(centre.y()) - 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(int(centre.x()) - 4, int(centre.y()) + 24) & 0xFFFFFF, 0u);
    EXPECT_EQ(shot.pixel(int(centre.x()) + 24, int(centre.y()) - 4) & 0xFFFFFF, 0u);
}

TEST(FullView, ZoomedPictureShowsThePixelUnderTheCursor)
{
    FullView v;
    v.setGeometry(QRect(0, 0, 1920, 1080));
    QImage img = picture(960, 540, Qt::black);
    img.setPixel(500, 300, qRgb(255, 0, 0));
    v.setTiles({Tile{img, 1}});
    v.ensureFit();
    const QPointF at(1001, 601); // the red pixel's centre at fit scale 2
    for (int i = 0; i < 12; ++i)
        wheel(&v, at, 120);
    // Twelve notches give 2 * 1.25^12, about 29. The checks below need a picture pixel this wide
    // to tell it from its neighbours.
    ASSERT_GT(v.zoom, 20);
    const QImage shot = grabImage(&v);
    EXPECT_GT(qRed(shot.pixel(1001, 601)), 240); // smooth scaling: near, not exactly, full red
    EXPECT_EQ(shot.pixel(1001, 601) & 0xFFFF, 0u);
    // Smooth scaling blends red into the neighbour up to one picture pixel from the centre. Two
    // window pixels past that distance the colour has to be pure black.
    EXPECT_EQ(shot.pixel(1001 + int(v.zoom) + 2, 601) & 0xFFFFFF, 0u);
    EXPECT_EQ(shot.pixel(1001, 601 - int(v.zoom) - 2) & 0xFFFFFF, 0u);
}
