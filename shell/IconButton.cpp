/*
 * Draws the buttons' icons as vector shapes and paints the buttons that carry them. drawIcon
 * places its shapes by fractions of the given rectangle, so one description serves every size.
 * IconButton's constructor derives cursor, focus and checkability from its style; paintEvent then
 * either draws an assigned image with an arrow leading to it, or lays down the style's background,
 * picks a matching icon colour and hands both colour and inset rectangle to drawIcon.
 */
#include "IconButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace velk {

// Read in the constructor only, so a change affects buttons made afterwards and not existing ones.
bool IconButton::s_noFocus = true;

namespace {

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

} // namespace

// Draws one icon into rect and leaves the painter's state as it found it. Most icons use the
// colour passed in; Folder, Record and the swatches of the colour bars bring their own.
void drawIcon(QPainter& p, Icon icon, const QRectF& rect, const QColor& color)
{
    static const QColor c[6] = {QColor(0xDC, 0x26, 0x26), QColor(0xEA, 0xB3, 0x08), QColor(0x22, 0xC5, 0x5E),
                                QColor(0x06, 0xB6, 0xD4), QColor(0x3B, 0x82, 0xF6), QColor(0xD9, 0x46, 0xEF)};
    const int value = int(icon);
    // The switch below has 26 drawings, numbered from 0; a value past 25 draws nothing until this
    // limit is raised too. Returning before save keeps save and restore paired.
    if (value < 0 || value > 25)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // Strokes grow with the icon but never get thinner than 1.2: a width of 28 gives 2, while 14
    // would give 1 and is raised.
    const double pw = std::max(w / 14.0, 1.2);
    // Turns fractions into painter coordinates: in a 20x20 rectangle at (10, 10), P(0.5, 0.5) is
    // (20, 20).
    auto P = [&](double fx, double fy) { return QPointF(x + fx * w, y + fy * h); };
    auto R = [&](double x1, double y1, double x2, double y2) { return QRectF(P(x1, y1), P(x2, y2)); };
    const QPen pen(color, pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    auto outline = [&] {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    };
    auto filled = [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    };
    // Uses whatever pen is set, so outline or a setPen has to come first.
    auto line = [&](double x1, double y1, double x2, double y2) { p.drawLine(P(x1, y1), P(x2, y2)); };
    auto tri = [&](QPointF a, QPointF b, QPointF d) {
        const QPointF pts[3] = {a, b, d};
        p.drawPolygon(pts, 3);
    };
    // Measures everything from its own rectangle, pen included, because ColorBarsGear draws it
    // smaller than the whole icon.
    auto gear = [&](const QRectF& r) {
        const double gw = r.width();
        const QPointF m = r.center();
        p.setPen(QPen(color, std::max(gw / 14.0, 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 8; ++i) {
            const double a = qDegreesToRadians(45.0 * i);
            // For each tooth d points outwards and n across it. The tooth runs from 0.28 to 0.40
            // of the width and narrows slightly towards its tip; its foot lies just inside the
            // 0.288 circle, so the two join without a gap.
            const QPointF d(std::cos(a), std::sin(a)), n(-std::sin(a), std::cos(a));
            const double ri = 0.28 * gw, ro = 0.40 * gw, hi = 0.08 * gw, ho = 0.07 * gw;
            const QPointF pts[4] = {m + d * ri - n * hi, m + d * ro - n * ho, m + d * ro + n * ho, m + d * ri + n * hi};
            p.drawPolygon(pts, 4);
        }
        p.drawEllipse(m, 0.288 * gw, 0.288 * gw);
        p.drawEllipse(m, 0.16 * gw, 0.16 * gw);
    };
    auto colorBars = [&](const QRectF& r) {
        const double bx = r.x(), by = r.y(), bw = r.width(), bh = r.height();
        const double bpw = std::max(bw / 14.0, 1.2);
        p.setPen(QPen(color, 0.8 * bpw, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(QPointF(bx + 0.08 * bw, by + 0.18 * bh), QPointF(bx + 0.92 * bw, by + 0.82 * bh)),
                          0.06 * bw, 0.06 * bw);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 6; ++i) {
            // Fills a grid of three columns and two rows: i = 4 is column 1, row 1, so it starts
            // at 0.40 across and 0.52 down. A step of 0.24 with swatches 0.2 wide leaves 0.04
            // between columns.
            const int col = i % 3, row = i / 3;
            p.setBrush(c[i]);
            p.drawRect(QRectF(bx + (0.16 + 0.24 * col) * bw, by + (0.27 + 0.25 * row) * bh, 0.2 * bw, 0.2 * bh));
        }
    };

    switch (icon) {
    case Icon::Folder: {
        p.setPen(QPen(QColor(0, 0, 0, 160), 0.8 * pw, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The back outline is left open where the front flap covers it. Filling closes the shape
        // anyway, and the flap has to be drawn second to lie on top.
        QPainterPath back;
        back.moveTo(P(0.08, 0.82));
        back.lineTo(P(0.08, 0.22));
        back.lineTo(P(0.36, 0.22));
        back.lineTo(P(0.44, 0.32));
        back.lineTo(P(0.82, 0.32));
        back.lineTo(P(0.82, 0.45));
        p.setBrush(QColor(0xEA, 0xB3, 0x08));
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(P(0.08, 0.82));
        front.lineTo(P(0.24, 0.45));
        front.lineTo(P(0.95, 0.45));
        front.lineTo(P(0.80, 0.82));
        front.closeSubpath();
        p.setBrush(QColor(0xFA, 0xCC, 0x15));
        p.drawPath(front);
        break;
    }
    case Icon::Save: {
        outline();
        QPainterPath body;
        body.moveTo(P(0.15, 0.12));
        body.lineTo(P(0.72, 0.12));
        body.lineTo(P(0.88, 0.28));
        body.lineTo(P(0.88, 0.88));
        body.lineTo(P(0.15, 0.88));
        body.closeSubpath();
        p.drawPath(body);
        p.drawRect(R(0.30, 0.12, 0.66, 0.38));
        p.drawRect(R(0.27, 0.56, 0.76, 0.88));
        break;
    }
    case Icon::Camera: {
        outline();
        p.drawRoundedRect(R(0.08, 0.30, 0.92, 0.84), 0.08 * w, 0.08 * w);
        QPainterPath hump;
        // The hump ends half a pen width above the body's top line, exactly at that line's outer
        // edge. With the flat caps set below the strokes meet without overlapping, which would
        // show as darker spots in a translucent colour.
        hump.moveTo(x + 0.36 * w, y + 0.30 * h - pw / 2);
        hump.lineTo(P(0.36, 0.18));
        hump.lineTo(P(0.64, 0.18));
        hump.lineTo(x + 0.64 * w, y + 0.30 * h - pw / 2);
        p.setPen(QPen(color, pw, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(hump);
        // Brings back the round pen that the hump replaced, for the lens circle.
        outline();
        p.drawEllipse(R(0.34, 0.40, 0.66, 0.74));
        break;
    }
    case Icon::Eye: {
        outline();
        QPainterPath eye;
        eye.moveTo(P(0.06, 0.5));
        eye.quadTo(P(0.5, 0.05), P(0.94, 0.5));
        eye.quadTo(P(0.5, 0.95), P(0.06, 0.5));
        p.drawPath(eye);
        p.setBrush(color);
        p.drawEllipse(R(0.38, 0.38, 0.62, 0.62));
        break;
    }
    case Icon::Gear:
        gear(rect);
        break;
    case Icon::Close:
        outline();
        line(0.32, 0.32, 0.68, 0.68);
        line(0.68, 0.32, 0.32, 0.68);
        break;
    case Icon::Minus:
        outline();
        line(0.28, 0.5, 0.72, 0.5);
        break;
    case Icon::Plus:
        outline();
        line(0.28, 0.5, 0.72, 0.5);
        line(0.5, 0.28, 0.5, 0.72);
        break;
    case Icon::Grid:
        p.setPen(QPen(color, std::max(0.55 * pw, 1.0), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        line(0.22, 0.5, 0.78, 0.5);
        line(0.5, 0.22, 0.5, 0.78);
        break;
    case Icon::Grip:
        outline();
        for (double fx : {0.25, 0.5, 0.75})
            line(fx, 0.3, fx, 0.7);
        break;
    case Icon::SendToHost: {
        outline();
        line(0.08, 0.5, 0.48, 0.5);
        line(0.36, 0.36, 0.48, 0.5);
        line(0.36, 0.64, 0.48, 0.5);
        const QRectF box = R(0.56, 0.22, 0.94, 0.78);
        p.drawRoundedRect(box, 0.06 * w, 0.06 * w);
        QFont f = p.font();
        // Qt requires a pixel size above zero, hence the lower limit of 1 for very small icons; a
        // height of 24 gives 10. The letter takes the pen colour set by outline.
        f.setPixelSize(std::max(1, int(0.42 * h)));
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("V"));
        break;
    }
    case Icon::Back:
        outline();
        line(0.28, 0.5, 0.74, 0.5);
        line(0.28, 0.5, 0.46, 0.32);
        line(0.28, 0.5, 0.46, 0.68);
        break;
    case Icon::ColorBars:
        colorBars(rect);
        break;
    case Icon::ColorBarsGear:
        // Meant for a rectangle wider than high: bars in a square at the left, gear at the right
        // edge and centred vertically. For 48x24 the bars end at 24 and the gear starts at 28.32;
        // a width below 1.82 times the height makes them overlap.
        colorBars(QRectF(x, y, h, h));
        gear(QRectF(x + w - 0.82 * h, y + 0.09 * h, 0.82 * h, 0.82 * h));
        break;
    case Icon::Reload:
        outline();
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at 200 degrees and runs 220 clockwise over the top to 340, close to where the two
        // lines form the arrow head.
        p.drawArc(R(0.18, 0.22, 0.82, 0.86), 3200, -3520);
        line(0.79, 0.67, 0.62, 0.64);
        line(0.79, 0.67, 0.83, 0.50);
        break;
    case Icon::Record:
        p.setPen(Qt::NoPen);
        // Only the alpha of the passed colour matters here: the dot stays red and turns pale at
        // 119 or less. The button's 230 for enabled gives 255, its 70 for disabled gives 80.
        p.setBrush(withAlpha(QColor(0xDC, 0x26, 0x26), color.alpha() > 119 ? 255 : 80));
        p.drawEllipse(R(0.22, 0.22, 0.78, 0.78));
        break;
    case Icon::Stop:
        filled();
        p.drawRoundedRect(R(0.27, 0.27, 0.73, 0.73), 0.04 * w, 0.04 * w);
        break;
    case Icon::Play:
        filled();
        tri(P(0.32, 0.20), P(0.80, 0.50), P(0.32, 0.80));
        break;
    case Icon::Pause:
        filled();
        p.drawRect(R(0.27, 0.22, 0.42, 0.78));
        p.drawRect(R(0.58, 0.22, 0.73, 0.78));
        break;
    case Icon::ToStart:
        filled();
        p.drawRect(R(0.22, 0.25, 0.31, 0.75));
        tri(P(0.78, 0.25), P(0.35, 0.50), P(0.78, 0.75));
        break;
    case Icon::FrameBack:
        filled();
        tri(P(0.60, 0.25), P(0.20, 0.50), P(0.60, 0.75));
        p.drawRect(R(0.67, 0.25, 0.77, 0.75));
        break;
    case Icon::FrameForward:
        filled();
        p.drawRect(R(0.23, 0.25, 0.33, 0.75));
        tri(P(0.40, 0.25), P(0.80, 0.50), P(0.40, 0.75));
        break;
    case Icon::Speaker: {
        filled();
        const QPointF pts[6] = {P(0.10, 0.38), P(0.28, 0.38), P(0.50, 0.18), P(0.50, 0.82), P(0.28, 0.62), P(0.10, 0.62)};
        p.drawPolygon(pts, 6);
        outline();
        // Both arcs span 100 degrees, from 50 below to 50 above three o'clock, and so open like
        // waves to the right of the cone.
        p.drawArc(R(0.40, 0.30, 0.70, 0.70), -800, 1600);
        p.drawArc(R(0.40, 0.14, 0.92, 0.86), -800, 1600);
        break;
    }
    case Icon::AutoSync:
        outline();
        line(0.5, 0.14, 0.5, 0.86);
        line(0.06, 0.5, 0.40, 0.5);
        line(0.40, 0.5, 0.28, 0.38);
        line(0.40, 0.5, 0.28, 0.62);
        line(0.94, 0.5, 0.60, 0.5);
        line(0.60, 0.5, 0.72, 0.38);
        line(0.60, 0.5, 0.72, 0.62);
        break;
    case Icon::MoveInto:
        outline();
        p.drawRoundedRect(R(0.06, 0.24, 0.40, 0.76), 0.04 * w, 0.04 * w);
        line(0.46, 0.5, 0.66, 0.5);
        line(0.66, 0.5, 0.58, 0.42);
        line(0.66, 0.5, 0.58, 0.58);
        p.drawRoundedRect(R(0.72, 0.38, 0.94, 0.62), 0.03 * w, 0.03 * w);
        break;
    case Icon::TwoPills:
        outline();
        // The pills overlap between 0.42 and 0.58 of the height; with no brush set, both outlines
        // stay visible there.
        p.drawRoundedRect(R(0.34, 0.10, 0.66, 0.58), 0.15 * w, 0.15 * w);
        p.drawRoundedRect(R(0.34, 0.42, 0.66, 0.90), 0.15 * w, 0.15 * w);
        break;
    }
    p.restore();
}

IconButton::IconButton(Icon icon_, Style style_, QWidget* parent)
    : QAbstractButton(parent), icon(icon_), style(style_)
{
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which the hover colours in
    // paintEvent depend on.
    setAttribute(Qt::WA_Hover, true);
    if (s_noFocus)
        setFocusPolicy(Qt::NoFocus);
    // Only the toggle styles can hold a checked state; for the others isChecked stays false in
    // paintEvent.
    setCheckable(style == FlatToggle || style == WhiteToggle);
}

QSize IconButton::sizeHint() const
{
    return QSize(side, side);
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = isEnabled();
    const bool hovered = enabled && underMouse();
    const bool checked = isChecked();

    // An assigned image takes over the whole look: the early return means that style and icon play
    // no part. Opacity dims background, picture and arrow together when disabled.
    if (!image.isNull()) {
        p.setOpacity(enabled ? 1.0 : 0.35);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = 0.22 * std::min(r.width(), r.height());
        p.setPen(Qt::NoPen);
        p.setBrush(hovered ? QColor(0xE1, 0xE1, 0xE1) : QColor(Qt::white));
        p.drawRoundedRect(r, radius, radius);
        const double H = r.height();
        const double pad = 0.1 * H;
        const double side_ = 0.8 * H;
        // The picture sits against the right edge and the arrow fills the space to its left. With
        // H = 30 the pad is 3 and the picture 24 wide; a right edge at 90 puts it from 63 to 87
        // and the arrow's tip at 61.8.
        const QRectF pic(r.right() - pad - side_, r.top() + pad, side_, side_);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Scaled to a square whatever the image's shape. The lower limit of 1 matters on tiny
        // buttons, where rounding to 0 would produce an empty image.
        p.drawImage(pic, image.scaled(QSize(std::max(1, int(std::lround(side_))), std::max(1, int(std::lround(side_)))),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const double a = 0.22 * side_;
        const double midY = r.top() + H / 2;
        const QPointF tip(pic.left() - 0.4 * pad, midY);
        p.setPen(QPen(kLilac, std::max(0.09 * side_, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The shaft stops 0.6 a before the tip, inside the head, whose base is at 1.1 a. Its round
        // end is thus hidden under the head and does not blunt the point.
        p.drawLine(QPointF(r.left() + 1.4 * pad, midY), QPointF(tip.x() - 0.6 * a, midY));
        p.setBrush(kLilac);
        const QPointF head[3] = {tip, QPointF(tip.x() - 1.1 * a, midY - a), QPointF(tip.x() - 1.1 * a, midY + a)};
        p.drawPolygon(head, 3);
        return;
    }

    // One pixel of margin keeps the smoothed edges of the background from being cut off at the
    // widget's border.
    const QRectF R = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Starting colour for icons on no background; the cases below replace it where they paint one
    // that needs another contrast.
    QColor iconColor = enabled ? QColor(255, 255, 255, 230) : QColor(255, 255, 255, 70);
    const QColor dark(0x14, 0x14, 0x14);
    const QColor hoverGrey(0xE1, 0xE1, 0xE1);
    const double squareRadius = 0.22 * std::min(R.width(), R.height());
    p.setPen(Qt::NoPen);
    switch (style) {
    case Flat:
    case FlatToggle:
        // Checked outranks hovered, so a switched on toggle keeps its plain lilac under the
        // pointer. Without either state a flat button has no background at all.
        if (style == FlatToggle && checked) {
            p.setBrush(kLilac);
            p.drawRoundedRect(R, 0.2 * R.width(), 0.2 * R.width());
            iconColor = Qt::white;
        } else if (hovered) {
            p.setBrush(QColor(255, 255, 255, 40));
            p.drawRoundedRect(R, 0.2 * R.width(), 0.2 * R.width());
        }
        break;
    case RoundRed:
        p.setBrush(hovered ? kRed.lighter(120) : kRed);
        p.drawEllipse(R);
        iconColor = Qt::white;
        break;
    case WhiteSquare:
        p.setBrush(hovered ? hoverGrey : QColor(Qt::white));
        p.drawRoundedRect(R, squareRadius, squareRadius);
        iconColor = dark;
        break;
    case WhiteRound:
        p.setBrush(hovered ? hoverGrey : QColor(Qt::white));
        p.drawEllipse(R);
        iconColor = dark;
        break;
    case WhiteToggle:
        if (checked)
            p.setBrush(hovered ? kLilac.lighter(115) : kLilac);
        else
            p.setBrush(hovered ? hoverGrey : QColor(Qt::white));
        p.drawRoundedRect(R, squareRadius, squareRadius);
        iconColor = checked ? QColor(Qt::white) : dark;
        break;
    case Ring: {
        const QColor ring = hovered ? kLilac : dark;
        p.setPen(QPen(ring, std::max(0.06 * R.width(), 1.2), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(R);
        iconColor = ring;
        break;
    }
    }
    // Insets the icon by 8 percent on each side, so it keeps its distance from the background's
    // edge at any size: a 28 px area leaves 23.52 for the icon.
    drawIcon(p, icon, R.adjusted(0.08 * R.width(), 0.08 * R.height(), -0.08 * R.width(), -0.08 * R.height()),
             iconColor);
}

} // namespace velk
