/*
 * Paints up to four pictures in a frameless window; a single one can be zoomed with the wheel and
 * panned with the right button. The view state is a scale and a window offset: ensureFit refreshes
 * the fitted placement, input changes the state, clampView pulls it back into range and paintEvent
 * draws from it. Mouse input that panning does not take goes to hooks, through which QuadView
 * edits four-cornered shapes over the picture. A shape's corner is either free, kept in window
 * coordinates, or bound, kept in picture coordinates and so carried along by zoom and pan.
 */
#include "FullView.h"

#include "IconButton.h"
#include "Style.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace velk {

namespace {

constexpr int kMaxTiles = 4;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QColor alpha(QColor c, int a)
{
    c.setAlpha(a);
    return c;
}

} // namespace

// Integer division keeps the bar on whole pixels and straddling the middle: a height of 2160 gives
// thickness 2 from -1, 4320 gives 4 from -2. An odd thickness cannot be centred, so 3240 gives 3
// from -1.
DividerBar dividerBar(int H)
{
    if (H < 2160)
        return {1, 0};
    return {H / 1080, -(H / 2160)};
}

FullView::FullView() : QWidget(nullptr, Qt::FramelessWindowHint)
{
    // Qt does not clear the window before painting with this attribute, so paintEvent has to cover
    // every pixel itself; its black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

const QImage* FullView::single() const
{
    if (tiles.size() != 1 || tiles.front().image.isNull())
        return nullptr;
    return &tiles.front().image;
}

void FullView::setTiles(const QList<Tile>& next)
{
    // The old list is compared before it is overwritten. Only one picture replaced by one with the
    // same id keeps the zoom, as when a picture is refreshed in place.
    const bool keep = tiles.size() == 1 && next.size() == 1 && tiles.front().id == next.front().id;
    tiles = next;
    // Dropping the flag is enough: zoom and offset keep their old values until the next ensureFit
    // sees the flag cleared and sets both to the fit.
    if (!keep)
        zoomed = false;
    update();
}

QList<QRectF> FullView::slotRects(int n) const
{
    const double W = width(), H = height();
    if (n <= 1)
        return {QRectF(0, 0, W, H)};
    if (n == 2)
        return {QRectF(0, 0, W / 2, H), QRectF(W / 2, 0, W / 2, H)};
    // Three pictures use the same quarters as four, which leaves the bottom right one black.
    QList<QRectF> r = {QRectF(0, 0, W / 2, H / 2), QRectF(W / 2, 0, W / 2, H / 2), QRectF(0, H / 2, W / 2, H / 2)};
    if (n >= 4)
        r.append(QRectF(W / 2, H / 2, W / 2, H / 2));
    return r;
}

// Scales by the tighter of the two ratios and centres the rest. A 1920x1080 picture in a 960x1080
// slot gets k = 0.5, so it is 960x540 with 270 free above and below.
QRectF FullView::fitRect(QSize size, QRectF rect)
{
    // A null picture has size 0x0; returning the whole slot avoids dividing by zero and still
    // gives its background a target.
    if (size.width() <= 0 || size.height() <= 0)
        return rect;
    const double k = std::min(rect.width() / size.width(), rect.height() / size.height());
    const double w = size.width() * k, h = size.height() * k;
    return QRectF(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
}

QList<QRect> FullView::imageRects() const
{
    QList<QRect> out;
    const int n = std::min<int>(tiles.size(), kMaxTiles);
    const QList<QRectF> areas = slotRects(n);
    // fitRect works in window coordinates; adding the window's position turns the result into the
    // coordinates the window itself is placed in.
    for (int i = 0; i < n; ++i)
        out.append(fitRect(tiles[i].image.size(), areas[i]).toRect().translated(geometry().topLeft()));
    return out;
}

// Recomputed on each use because the window or the picture may have changed size since. While not
// zoomed the view follows the fit; once zoomed, only fitScale and fitArea are refreshed and the
// user's zoom and offset stay.
void FullView::ensureFit()
{
    const QImage* img = single();
    if (!img)
        return;
    const double W = width(), H = height(), iw = img->width(), ih = img->height();
    fitScale = std::min(W / iw, H / ih);
    fitArea = QRectF((W - iw * fitScale) / 2, (H - ih * fitScale) / 2, iw * fitScale, ih * fitScale);
    if (!zoomed) {
        zoom = fitScale;
        offset = fitArea.topLeft();
    }
}

// Keeps the picture's edges from coming inside fitArea, axis by axis, so no gap opens that the
// fitted picture would not have. Relies on fitArea being current, hence on an earlier ensureFit.
void FullView::clampView()
{
    const QImage* img = single();
    if (!img)
        return;
    const double pw = img->width() * zoom, ph = img->height() * zoom;
    // With fitArea from 0 to 1920 and a picture scaled to 3840, the offset may run from -1920 to
    // 0. A picture no wider than the area is pinned to its left edge.
    if (pw <= fitArea.width())
        offset.setX(fitArea.left());
    else
        offset.setX(std::max(std::min(offset.x(), fitArea.left()), fitArea.left() + fitArea.width() - pw));
    if (ph <= fitArea.height())
        offset.setY(fitArea.top());
    else
        offset.setY(std::max(std::min(offset.y(), fitArea.top()), fitArea.top() + fitArea.height() - ph));
    // The small tolerance absorbs rounding left by repeated wheel steps. Clearing the flag here
    // lets the picture follow the window size again after zooming all the way out.
    if (zoom <= 1.0000001 * fitScale) {
        zoom = fitScale;
        offset = fitArea.topLeft();
        zoomed = false;
    }
}

// Empty defaults, so the plain view ignores input and drawing it has no use for. Mouse moves do
// not reach moveHook while the right button is panning.
void FullView::pressHook(QMouseEvent*) {}
void FullView::moveHook(QMouseEvent*) {}
void FullView::releaseHook(QMouseEvent*) {}
void FullView::paintTileBackground(QPainter&, const QRectF&) {}
void FullView::paintOverlay(QPainter&) {}

void FullView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton && single()) {
        ensureFit();
        panning = true;
        lastMouse = e->position();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    pressHook(e);
}

void FullView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton && panning) {
        panning = false;
        unsetCursor();
        return;
    }
    releaseHook(e);
}

void FullView::mouseMoveEvent(QMouseEvent* e)
{
    if (!panning) {
        moveHook(e);
        return;
    }
    if (zoomed) {
        offset += e->position() - lastMouse;
        clampView();
    }
    // Updated even when nothing is zoomed; otherwise zooming in with the button still held would
    // make the next move jump by the whole distance travelled before.
    lastMouse = e->position();
    update();
}

void FullView::wheelEvent(QWheelEvent* e)
{
    e->accept();
    if (!single())
        return;
    ensureFit();
    // One ordinary wheel notch is 120 units and scales by 1.25; finer devices send smaller deltas
    // and get the matching fraction of a step.
    const double factor = std::pow(1.25, e->angleDelta().y() / 120.0);
    const double next = std::clamp(zoom * factor, fitScale, 32 * fitScale);
    const QPointF c = e->position();
    // Keeps the picture point under the pointer in place. With the pointer at 500, offset 100 and
    // zoom going from 1 to 1.25, the new offset is 500 - 400 * 1.25 = 0. It needs the old zoom, so
    // zoom is assigned afterwards.
    offset = c - (c - offset) * (next / zoom);
    zoom = next;
    // Set before clampView, which clears it again when the step ended at the fitted scale.
    zoomed = true;
    clampView();
    update();
}

void FullView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (const QImage* img = single()) {
        ensureFit();
        // Only the part that can show is scaled: a picture zoomed 32 times would be huge otherwise.
        const QRectF seen((-offset.x()) / zoom, (-offset.y()) / zoom, width() / zoom, height() / zoom);
        // Two extra picture pixels on each side keep the cut edge, and the smoothing along it,
        // outside the window. At zoom 4 a 1920 wide window shows 480 picture pixels, so only about
        // 484 are scaled.
        const QRect src = QRect(QPoint(int(std::floor(seen.left())) - 2, int(std::floor(seen.top())) - 2),
                                QPoint(int(std::ceil(seen.right())) + 2, int(std::ceil(seen.bottom())) + 2))
                              .intersected(img->rect());
        if (!src.isEmpty())
            p.drawImage(QRectF(offset + QPointF(src.topLeft()) * zoom, QSizeF(src.size()) * zoom), *img, src);
    } else {
        const int n = std::min<int>(tiles.size(), kMaxTiles);
        const QList<QRectF> areas = slotRects(n);
        for (int i = 0; i < n; ++i) {
            // The target is worked out for a null picture too, so its background is still painted,
            // over the whole slot.
            const QRectF target = fitRect(tiles[i].image.size(), areas[i]);
            paintTileBackground(p, target);
            if (!tiles[i].image.isNull())
                p.drawImage(target, tiles[i].image);
        }
    }
    paintOverlay(p);
    // Drawn last, so the bars lie over both the pictures and the overlay. The horizontal bar
    // appears only from three pictures on, when there is a second row.
    if (dividers && tiles.size() >= 2) {
        const int W = width(), H = height();
        const DividerBar bar = dividerBar(H);
        p.fillRect(QRect(W / 2 + bar.start, 0, bar.thickness, H), Qt::white);
        if (tiles.size() >= 3)
            p.fillRect(QRect(0, H / 2 + bar.start, W, bar.thickness), Qt::white);
    }
}

void FullView::closeEvent(QCloseEvent* e)
{
    // The callback can veto closing by returning false; the event is then ignored and the
    // application keeps running. With no callback set, closing quits.
    if (onClose && !onClose()) {
        e->ignore();
        return;
    }
    e->accept();
    QApplication::quit();
}

void FullView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !onMinimized)
        return;
    // Only a change of the minimized state counts: going full screen, or a window manager passing through
    // other states, must not show the menu before the shell has placed it. The event's old state is not
    // trusted: an iconify and a restore queued together both carry the state from before the iconify.
    if (reportedMinimized == isMinimized())
        return;
    // Stored before the call, so a state change triggered from inside the callback is compared
    // with the new value and is not reported twice.
    reportedMinimized = isMinimized();
    onMinimized(reportedMinimized);
}

// ---- four-corner selection ----

QuadView::QuadView(int count, bool showAll_, bool fill_) : showAll(showAll_), fill(fill_)
{
    for (int i = 0; i < count; ++i)
        quads.append(Quad());
    // Without tracking, Qt sends moves only while a button is held, and updateHover would never
    // see the pointer approach a corner.
    setMouseTracking(true);
}

int QuadView::boundCount(int index) const
{
    if (index < 0 || index >= quads.size())
        return 0;
    const Quad& q = quads[index];
    return int(q.bound[0]) + int(q.bound[1]) + int(q.bound[2]) + int(q.bound[3]);
}

// Returns all four stored picture points whether or not they are bound. A free corner yields the
// origin or its last bound position, so the result describes the shape only when boundCount is 4.
QList<QPointF> QuadView::boundQuad(int index) const
{
    if (index < 0 || index >= quads.size())
        return {};
    const Quad& q = quads[index];
    return {q.imagePts[0], q.imagePts[1], q.imagePts[2], q.imagePts[3]};
}

void QuadView::resetQuad(int index)
{
    if (index < 0 || index >= quads.size())
        return;
    quads[index] = Quad();
    // Clearing the active quad also ends any drag on it; a later move or release would otherwise
    // write the old drag into the fresh quad.
    if (index == active) {
        dragCorner = -1;
        lensShown = false;
        moving = false;
        hoverCorner = -1;
    }
    update();
}

void QuadView::resetSelection()
{
    for (Quad& q : quads) {
        // An unset quad gets its starting square back from initQuad, at the next paint if it is
        // the active one, or at the next press.
        q.isSet = false;
        for (bool& b : q.bound)
            b = false;
    }
    update();
}

// Places a free square around the window's middle, corners clockwise from the top left. A picture
// 1080 high at fit scale 1 gives a side of 360, so in a 1920x1080 window it runs from (780, 360)
// to (1140, 720). Does nothing once the quad is set; needs a current fitScale.
void QuadView::initQuad(Quad& q)
{
    if (q.isSet)
        return;
    const QImage* img = single();
    const double side = img ? img->height() * fitScale / 3 : height() / 3.0;
    const double cx = width() / 2.0, cy = height() / 2.0, h = side / 2;
    q.isSet = true;
    q.widgetPts[0] = QPointF(cx - h, cy - h);
    q.widgetPts[1] = QPointF(cx + h, cy - h);
    q.widgetPts[2] = QPointF(cx + h, cy + h);
    q.widgetPts[3] = QPointF(cx - h, cy + h);
    for (bool& b : q.bound)
        b = false;
}

QPointF QuadView::cornerPos(const Quad& q, int c) const
{
    // A bound point 100.5 at zoom 2 and offset 10 lands at window position 211; a free corner
    // stays put while the picture moves beneath it.
    return q.bound[c] ? q.imagePts[c] * zoom + offset : q.widgetPts[c];
}

double QuadView::handleSide() const
{
    // paintOverlay works out its handle size by the same formula; the two must change together or
    // the area that reacts will no longer match the handle drawn.
    return std::max(12 * U(screen()), 7.0);
}

double QuadView::lineW() const
{
    return std::max(2 * U(screen()), 1.0);
}

// Finds the nearest corner of the active quad within three handle sides, or -1. With 12 px handles
// that is 36 px. The limit shrinks to each closer corner found, and on a tie the later corner
// wins.
int QuadView::hitCorner(QPointF p) const
{
    if (active < 0 || active >= quads.size())
        return -1;
    const Quad& q = quads[active];
    double best = 3 * handleSide();
    int hit = -1;
    for (int c = 0; c < 4; ++c) {
        const double d = distance(cornerPos(q, c), p);
        if (d <= best) {
            best = d;
            hit = c;
        }
    }
    return hit;
}

bool QuadView::insideQuad(QPointF p) const
{
    if (active < 0 || active >= quads.size())
        return false;
    const Quad& q = quads[active];
    QPolygonF poly;
    for (int c = 0; c < 4; ++c)
        poly << cornerPos(q, c);
    return poly.containsPoint(p, Qt::OddEvenFill);
}

void QuadView::updateHover(QPointF p)
{
    if (!single() || !editable || active < 0 || active >= quads.size() || !quads[active].isSet) {
        // Editing has ended (another page, several pictures): the hand or move cursor must not stay behind.
        if (testAttribute(Qt::WA_SetCursor))
            unsetCursor();
        hoverCorner = -1;
        return;
    }
    const int corner = hitCorner(p);
    if (corner >= 0)
        setCursor(Qt::PointingHandCursor);
    else if (insideQuad(p))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(Qt::ArrowCursor);
    // Repaints only when another corner becomes hovered, since only the enlarged handle depends on
    // it and not the pointer's exact position.
    if (corner != hoverCorner) {
        hoverCorner = corner;
        update();
    }
}

void QuadView::pressHook(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !single() || !editable || active < 0 || active >= quads.size())
        return;
    ensureFit();
    Quad& q = quads[active];
    // Done before the hit test, which would otherwise measure against corners that were never
    // placed.
    initQuad(q);
    moved = false;
    pressPos = e->position();
    dragCorner = hitCorner(pressPos);
    if (dragCorner >= 0) {
        // Remembered because a press and release without a drag frees a bound corner, while
        // moveHook clears the bound flag as soon as a drag starts.
        wasBound = q.bound[dragCorner];
        // Keeps the corner at its distance from the pointer, so it does not jump when grabbed off
        // centre: a corner at (200, 200) pressed at (190, 205) gives (10, -5).
        grabOffset = cornerPos(q, dragCorner) - pressPos;
    } else if (insideQuad(pressPos)) {
        moving = true;
        lastMouse = pressPos;
        setCursor(Qt::ClosedHandCursor);
    }
}

void QuadView::moveHook(QMouseEvent* e)
{
    const QPointF at = e->position();
    const bool inRange = active >= 0 && active < quads.size();
    if (dragCorner >= 0 && inRange) {
        // Up to 3 px of movement still counts as a click. Once the drag has begun, moved stays
        // true, so returning to the start does not turn it back into a click.
        if (!moved && distance(at, pressPos) <= 3)
            return;
        moved = true;
        Quad& q = quads[active];
        // The corner is free during the drag, so cornerPos reads the window point that follows the
        // pointer; releaseHook decides whether to bind it again.
        q.bound[dragCorner] = false;
        q.widgetPts[dragCorner] = at + grabOffset;
        lensShown = true;
        lensPos = q.widgetPts[dragCorner];
        setCursor(Qt::BlankCursor);
        update();
    } else if (moving && inRange) {
        const QPointF delta = at - lastMouse;
        Quad& q = quads[active];
        // Dragging the inside shifts only the free corners; the bound ones stay on their picture
        // pixels.
        for (int c = 0; c < 4; ++c)
            if (!q.bound[c])
                q.widgetPts[c] += delta;
        lastMouse = at;
        update();
    } else {
        updateHover(at);
    }
}

void QuadView::releaseHook(QMouseEvent* e)
{
    // Editing is the left button's: another button let go during a corner drag must not drop the corner.
    if (e->button() != Qt::LeftButton)
        return;
    const QPointF at = e->position();
    const bool inRange = active >= 0 && active < quads.size();
    if (dragCorner >= 0) {
        if (inRange) {
            Quad& q = quads[active];
            const int c = dragCorner;
            const QImage* img = single();
            if (moved) {
                const QPointF p = at + grabOffset;
                const QPointF ip = zoom > 0 ? (p - offset) / zoom : QPointF(-1, -1);
                // The upper limits are exclusive: a point at exactly the width would round down to
                // a pixel past the last column.
                if (img && ip.x() >= 0 && ip.y() >= 0 && ip.x() < img->width() && ip.y() < img->height()) {
                    // Snaps to the centre of the pixel hit: (10.7, 20.2) becomes (10.5, 20.5).
                    q.imagePts[c] = QPointF(std::floor(ip.x()) + 0.5, std::floor(ip.y()) + 0.5);
                    q.bound[c] = true;
                } else {
                    // Dropped outside the picture there is no pixel to bind to, so the corner
                    // stays free where it was let go.
                    q.widgetPts[c] = p;
                    q.bound[c] = false;
                }
            } else if (wasBound) {
                // Has to come before the flag is cleared: cornerPos still uses the bound position
                // here, and the corner stays where it was seen instead of jumping to an old window
                // point.
                q.widgetPts[c] = cornerPos(q, c);
                q.bound[c] = false;
            }
        }
        lensShown = false;
        // The drag is over before the callback runs, so the callback can reset the quad or change
        // the active one without meeting a half finished drag.
        dragCorner = -1;
        if (inRange && onQuadChanged)
            onQuadChanged(active, boundCount(active));
        update();
    } else {
        moving = false;
    }
    updateHover(at);
}

void QuadView::paintQuadUnder(QPainter&, int, const Quad&, bool, double) {}

void QuadView::paintOverlay(QPainter& p)
{
    if (!single() || !editable)
        return;
    const bool activeInRange = active >= 0 && active < quads.size();
    if (!showAll && !activeInRange)
        return;
    const double s = U(screen());
    const double m = std::max(2 * s, 1.0);
    const double hs = std::max(12 * s, 7.0);
    const double H = height();
    const double lw = std::max(2 * H / 1080, 1.5);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < quads.size(); ++i) {
        const bool isActive = i == active;
        // The active quad is given its starting square while painting, so it shows before any
        // click. Other quads appear only with showAll and at least one bound corner.
        if (isActive)
            initQuad(quads[i]);
        else if (!showAll || !quads[i].isSet || boundCount(i) == 0)
            continue;
        const Quad& q = quads[i];
        const bool complete = boundCount(i) == 4;
        if (complete)
            paintQuadUnder(p, i, q, isActive, lw);
        QPolygonF poly;
        for (int c = 0; c < 4; ++c)
            poly << cornerPos(q, c);
        if (fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(complete ? alpha(kLilac, 60) : QColor(Qt::transparent));
            p.drawPolygon(poly);
        }
        const int a = isActive ? 255 : 110;
        p.setBrush(Qt::NoBrush);
        // A solid black outline with white dashes over it stays visible on light and dark pictures
        // alike. Dash lengths count in pen widths, so 4 means 8 px with a 2 px pen.
        p.setPen(QPen(alpha(Qt::black, a), m, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPolygon(poly);
        QPen dash(alpha(Qt::white, a), m, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dash.setDashPattern({4, 4});
        p.setPen(dash);
        p.drawPolygon(poly);
        for (int c = 0; c < 4; ++c) {
            const QPointF at = poly[c];
            // The corner being dragged gets a cross with an open middle instead of a square that
            // would hide the target. With hs = 12 each arm runs from 4.2 to 16.8 px, a wide black
            // stroke under a thin white one.
            if (isActive && lensShown && c == dragCorner) {
                const double in = 0.35 * hs, out = 1.4 * hs;
                for (const auto& [colour, width] : {std::pair{QColor(Qt::black), 3 * m}, std::pair{QColor(Qt::white), m}}) {
                    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
                    p.drawLine(at - QPointF(out, 0), at - QPointF(in, 0));
                    p.drawLine(at + QPointF(in, 0), at + QPointF(out, 0));
                    p.drawLine(at - QPointF(0, out), at - QPointF(0, in));
                    p.drawLine(at + QPointF(0, in), at + QPointF(0, out));
                }
                continue;
            }
            const double side = (isActive && c == hoverCorner && dragCorner == -1) ? 1.4 * hs : hs;
            p.setPen(QPen(alpha(Qt::white, a), m, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            p.setBrush(q.bound[c] ? alpha(kLilac, a) : alpha(Qt::black, a));
            p.drawRect(QRectF(at.x() - side / 2, at.y() - side / 2, side, side));
        }
    }
    // Painted after all quads so that no outline or handle covers the lens.
    if (lensShown)
        paintLens(p);
    p.restore();
}

// Shows the picture around the dragged corner at eight times the current zoom, in a circle set off
// diagonally from the corner. The centre is about 1.77 R away, so the circle does not cover the
// corner itself.
void QuadView::paintLens(QPainter& p)
{
    const QImage* img = single();
    if (!img)
        return;
    const double H = height();
    const double lw = std::max(2 * H / 1080, 1.5);
    const double R = std::max(60.0, 110 * H / 1080);
    const QPointF c = lensPos;
    QPointF centre(c.x() - 1.25 * R, c.y() - 1.25 * R);
    // Flips to the other side when the circle would leave the window: with R = 110 that happens
    // for x below 247.5, and likewise for y.
    if (c.x() - 1.25 * R - R < 0)
        centre.setX(c.x() + 1.25 * R);
    if (c.y() - 1.25 * R - R < 0)
        centre.setY(c.y() + 1.25 * R);
    const double mag = 8 * zoom;
    const QPointF pp = (c - offset) / zoom; // picture point under the corner

    p.save();
    QPainterPath circle;
    circle.addEllipse(centre, R, R);
    p.setClipPath(circle);
    // Smoothing is off so that single picture pixels show as sharp squares.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.fillRect(QRectF(centre.x() - R, centre.y() - R, 2 * R, 2 * R), Qt::black);
    // Only the picture pixels that can show inside the lens are scaled.
    const double reach = R / mag + 1;
    const QRect src = QRect(QPoint(int(std::floor(pp.x() - reach)), int(std::floor(pp.y() - reach))),
                            QPoint(int(std::ceil(pp.x() + reach)), int(std::ceil(pp.y() + reach))))
                          .intersected(img->rect());
    if (!src.isEmpty()) {
        const QRectF target(centre + (QPointF(src.topLeft()) - pp) * mag, QSizeF(src.size()) * mag);
        p.drawImage(target, *img, src);
    }
    const double cw = std::max(0.6 * lw, 1.0);
    p.setPen(QPen(kLilac, cw, Qt::SolidLine, Qt::FlatCap));
    // The cross lines stop 0.6 of an enlarged pixel from the middle, which leaves the pixel there
    // readable.
    const double gap = 0.6 * mag;
    p.drawLine(QPointF(centre.x() - R, centre.y()), QPointF(centre.x() - gap, centre.y()));
    p.drawLine(QPointF(centre.x() + gap, centre.y()), QPointF(centre.x() + R, centre.y()));
    p.drawLine(QPointF(centre.x(), centre.y() - R), QPointF(centre.x(), centre.y() - gap));
    p.drawLine(QPointF(centre.x(), centre.y() + gap), QPointF(centre.x(), centre.y() + R));
    p.setBrush(Qt::NoBrush);
    // Outlines the pixel under the corner, rounded down just as releaseHook does, so the box marks
    // the pixel the corner will be bound to if let go now.
    const QPointF pixel = centre + (QPointF(std::floor(pp.x()), std::floor(pp.y())) - pp) * mag;
    p.drawRect(QRectF(pixel, QSizeF(mag, mag)));
    p.restore();
    // The restore above dropped the circular clip, which would have cut off the outer half of the
    // ring.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::white, lw));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, R, R);
    p.restore();
}

} // namespace velk
