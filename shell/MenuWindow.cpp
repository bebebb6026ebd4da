/*
 * Draws a frameless, always-on-top menu window with its own frame, title and buttons, and adds a
 * variant with a playback row, its timeline and its keys. A window is filled by buildChrome,
 * optionally addBack, the content, then finishBuild; rebuild runs teardown and build again while
 * one corner stays where it was on the screen. That corner lives in the shared anchor: placing the
 * window sets it, dragging releases it, and a resize obeys it. In the transport part, buttons,
 * timeline, keys and the play clock change one position and playing flag, and updateTransport
 * copies that state into the widgets.
 */
#include "MenuWindow.h"

#include "IconButton.h"
#include "Locale.h"
#include "Localize.h"
#include "Style.h"
#include "Widgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace velk {

// Picks the corner of r that faces the nearest corner of the screen, by comparing the two centres.
// QRect::right() and bottom() name the last pixel inside, so a right or bottom anchor is stored
// one further, as an exclusive edge. Example: left 1500 and width 300 on a screen of 0 to 1919
// give centre 1649 against 959, so the right edge is kept with x = 1800.
Anchor nearestCorner(const QRect& r, const QRect& screen)
{
    Anchor a;
    a.anchored = true;
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    // With no usable screen there is nothing to compare against, so the bottom right corner is
    // kept.
    if (!screen.isValid()) {
        a.right = a.bottom = true;
        a.x = x2 + 1;
        a.y = y2 + 1;
        return a;
    }
    const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    a.right = cx >= (screen.left() + screen.right()) / 2;
    a.bottom = cy >= (screen.top() + screen.bottom()) / 2;
    a.x = a.right ? x2 + 1 : x1;
    a.y = a.bottom ? y2 + 1 : y1;
    return a;
}

// Turns the kept corner back into a top left position for a window of the given size. With a right
// anchor at 1800, a width of 300 gives x = 1500 and a width of 400 gives x = 1400, so the window
// grows to the left.
QPoint anchoredPos(const Anchor& a, const QSize& size, const QRect& G)
{
    int x = a.right ? a.x - size.width() : a.x;
    int y = a.bottom ? a.y - size.height() : a.y;
    if (G.isValid()) {
        // The outer max is applied last, so a window larger than the screen shows its top left
        // part and runs over on the right and bottom.
        x = std::max(std::min(x, G.right() - size.width() + 1), G.left());
        y = std::max(std::min(y, G.bottom() - size.height() + 1), G.top());
    }
    return {x, y};
}

MenuWindow::MenuWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The window reaches beyond the painted frame, where the chrome buttons stick out; that border
    // has to let the desktop show through.
    setAttribute(Qt::WA_TranslucentBackground, true);
}

// Asked by both the close button and closeEvent before the application quits; false keeps it
// running. The answer here is to go ahead.
bool MenuWindow::confirmClose()
{
    return true;
}

namespace {
// Used for painting and for measuring the title, so both agree on its width. The lower bound of 1
// is there because Qt rejects a pixel size of 0.
QFont titleFont(QFont f, double s)
{
    f.setPixelSize(std::max(1, int(17 * s)));
    f.setWeight(QFont::Bold);
    return f;
}
} // namespace

double MenuWindow::scaleNow() const
{
    return U(screen());
}

// Creates the window's layout and the buttons on its frame, which are placed by hand in
// placeChrome and not by the layout. The window must have no layout yet, since Qt refuses a second
// one; teardown sees to that before a rebuild.
QVBoxLayout* MenuWindow::buildChrome(double s)
{
    closeButton = minimizeButton = gripButton = settingsButton = dividersButton = backButton = nullptr;
    auto* layout = new QVBoxLayout(this);
    // The top and bottom margins include the 15 * s by which frameRect is inset. At scale 1 the
    // content starts 61 pixels down, 46 below the frame's top line, which leaves room for the
    // title.
    layout->setContentsMargins(int(18 * s), int(46 * s + 15 * s), int(18 * s), int(15 * s + 16 * s));
    layout->setSpacing(0);

    auto make = [this](Icon icon, IconButton::Style style, int w, int h) {
        auto* b = new IconButton(icon, style, this);
        b->side = w;
        b->setFixedSize(w, h);
        return b;
    };
    closeButton = make(Icon::Close, IconButton::RoundRed, int(26 * s), int(26 * s));
    closeButton->setToolTip(L("Close"));
    QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] {
        if (confirmClose())
            QApplication::quit();
    });

    minimizeButton = make(Icon::Minus, IconButton::WhiteSquare, int(22 * s), int(22 * s));
    minimizeButton->setToolTip(L("Minimize"));
    QObject::connect(minimizeButton, &QAbstractButton::clicked, this, [this] {
        if (onMinimize)
            onMinimize();
    });

    dividersButton = make(Icon::Grid, IconButton::WhiteToggle, int(22 * s), int(22 * s));
    dividersButton->setToolTip(L(dividersTip));
    // Restored from dividersOn before the signal is connected, so building the button does not
    // call onDividers.
    dividersButton->setChecked(dividersOn);
    QObject::connect(dividersButton, &QAbstractButton::toggled, this, [this](bool on) {
        dividersOn = on;
        if (onDividers)
            onDividers(on);
    });

    gripButton = make(Icon::Grip, IconButton::WhiteSquare, int(54 * s), int(16 * s));
    gripButton->setCursor(Qt::SizeAllCursor);
    // The grip is only a picture: presses pass through to the window, whose mousePressEvent starts
    // the drag.
    gripButton->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A grip that lets the mouse through never shows its own cursor; the window shows it over the grip.
    setMouseTracking(true);

    settingsButton = make(Icon::Gear, IconButton::WhiteRound, int(26 * s), int(26 * s));
    settingsButton->setToolTip(L("Settings"));
    QObject::connect(settingsButton, &QAbstractButton::clicked, this, [this] {
        if (onSettings)
            onSettings();
    });
    return layout;
}

// Call it after buildChrome, which resets backButton and creates the dividers button hidden here,
// and before finishBuild, which places and raises the new button.
void MenuWindow::addBack(double s, std::function<void()> action)
{
    backButton = new IconButton(Icon::Back, IconButton::WhiteRound, this);
    backButton->side = int(26 * s);
    backButton->setFixedSize(backButton->side, backButton->side);
    backButton->setToolTip(L("Back to the main menu"));
    QObject::connect(backButton, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    if (dividersButton)
        dividersButton->hide();
}

QWidget* MenuWindow::sep(double s)
{
    auto* line = new QFrame(this);
    line->setObjectName("sep");
    // Never thinner than one pixel: a scale of 0.75 would truncate to 0, while 2.5 gives 2.
    line->setFixedHeight(int(s) > 0 ? int(s) : 1);
    return line;
}

// Last step of a build. The size is settled first because placeChrome works from width and height;
// the raise then puts the buttons above content widgets that were created after them.
void MenuWindow::finishBuild()
{
    fixToContent(this);
    placeChrome();
    for (IconButton* b : {settingsButton, closeButton, minimizeButton, gripButton, dividersButton, backButton})
        if (b)
            b->raise();
}

void MenuWindow::teardown()
{
    // Dialogs and boxes opened over the menu are its children too, but windows of their own, often on the
    // stack of the code that opened them: only the content goes.
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : children)
        if (!w->isWindow())
            delete w;
    // The layout is no widget, so the loop leaves it. It must be gone before buildChrome can
    // install a new one.
    delete layout();
    closeButton = minimizeButton = gripButton = settingsButton = dividersButton = backButton = nullptr;
}

// Chooses the kept corner for a rectangle on the screen that holds its centre, so a window lying
// across two screens is judged by the one with its middle. If the centre is on no screen, the
// window's own screen is used.
void MenuWindow::anchorTo(const QRect& rect)
{
    const QPoint centre((rect.left() + rect.right()) / 2, (rect.top() + rect.bottom()) / 2);
    const QScreen* sc = QGuiApplication::screenAt(centre);
    if (!sc)
        sc = screen();
    anchor = nearestCorner(rect, sc ? sc->geometry() : QRect());
}

void MenuWindow::rebuild()
{
    const bool wasVisible = isVisible();
    const QRect before = geometry();
    // A shown window stays mapped: under an X11 window manager, unmapping and at once mapping it again can lose
    // the window for good (the withdrawal overtakes the new map). Painting waits instead, so no half-built
    // content shows, and the new children are shown the way showing the window would show them.
    if (wasVisible)
        setUpdatesEnabled(false);
    teardown();
    build(); // its finishBuild shows the new content and takes its size
    // Taken from the geometry before the teardown, so the old rectangle decides the corner,
    // whatever the resize during build did. This also anchors the window again after a drag had
    // released it.
    anchorTo(before);
    applyAnchor();
    if (wasVisible)
        setUpdatesEnabled(true);
}

// Anchors with the current size, so the content should be built before the window is placed.
void MenuWindow::placeAt(const QPoint& topLeft)
{
    move(topLeft);
    anchorTo(QRect(topLeft, size()));
}

void MenuWindow::applyAnchor()
{
    // Right and bottom anchors are exclusive edges; one pixel back lies inside the window. Without
    // that, a window flush with a screen's right edge would look up the neighbouring screen.
    const QPoint corner(anchor.right ? anchor.x - 1 : anchor.x, anchor.bottom ? anchor.y - 1 : anchor.y);
    const QScreen* sc = QGuiApplication::screenAt(corner);
    if (!sc)
        sc = screen();
    const QPoint target = anchoredPos(anchor, size(), sc ? sc->geometry() : QRect());
    if (target != pos())
        move(target);
}

// Centres the buttons on the frame's top line (y0) and bottom line (y1). At scale 1 and width 300,
// the close button of 26 sits at 300 - 21 - 26 = 253, the minimize button of 22 at 253 - 8 - 22 =
// 223, and the grip is centred on 150.
void MenuWindow::placeChrome()
{
    const double s = scaleNow();
    const int y0 = int(15 * s);
    const int y1 = int(height() - 15 * s);
    if (gripButton)
        gripButton->move(int(0.5 * (width() - 6 * s) + 3 * s) - gripButton->width() / 2, y0 - gripButton->height() / 2);
    // The other buttons are placed relative to the close button. It is null between teardown and
    // the next build, when a resize may still arrive.
    if (!closeButton)
        return;
    const int cx = int(width() - 21 * s - closeButton->width());
    closeButton->move(cx, y0 - closeButton->height() / 2);
    if (minimizeButton)
        minimizeButton->move(cx - int(8 * s) - minimizeButton->width(), y0 - minimizeButton->height() / 2);
    if (settingsButton)
        settingsButton->move(cx + closeButton->width() / 2 - settingsButton->width() / 2,
                             y1 - settingsButton->height() / 2);
    const int leftCentre = int(21 * s) + closeButton->width() / 2;
    if (backButton)
        backButton->move(leftCentre - backButton->width() / 2, y0 - backButton->height() / 2);
    if (dividersButton)
        dividersButton->move(leftCentre - dividersButton->width() / 2, y1 - dividersButton->height() / 2);
}

// The visible panel. The strips of 15 * s above and below it hold the outer halves of the buttons,
// so these insets must match placeChrome and the margins in buildChrome.
QRectF MenuWindow::frameRect() const
{
    const double s = scaleNow();
    return QRectF(3 * s, 15 * s, width() - 6 * s, height() - 30 * s);
}

QRect MenuWindow::gripRect() const
{
    return gripButton ? gripButton->geometry() : QRect();
}

bool MenuWindow::event(QEvent* e)
{
    const bool r = QWidget::event(e);
    // Content that changes its size after the build refits the window, but only once a fixed size
    // is set, which equal minimum and maximum sizes show. The comparison with the hint keeps a
    // request that changes nothing from causing another fit.
    if (e->type() == QEvent::LayoutRequest && layout() && minimumSize() == maximumSize()) {
        const QSize hint = sizeHint();
        if (hint.isValid() && (hint != size() || wrappedLabelsOutOfFit(this)))
            fixToContent(this);
    }
    return r;
}

void MenuWindow::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    if (gripButton && gripRect().contains(at)) {
        dragging = true;
        // A dragged window belongs to no corner: a later resize keeps its top left position until
        // placeAt or rebuild anchors it again.
        anchor.anchored = false;
        dragOffset = e->globalPosition().toPoint() - pos();
    }
}

void MenuWindow::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void MenuWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (dragging) {
        move(e->globalPosition().toPoint() - dragOffset);
        return;
    }
    // Tracking delivers moves without a pressed button. The attribute test limits unsetCursor to
    // the case where a cursor was set.
    if (gripButton && gripRect().contains(e->position().toPoint()))
        setCursor(Qt::SizeAllCursor);
    else if (testAttribute(Qt::WA_SetCursor))
        unsetCursor();
}

void MenuWindow::wheelEvent(QWheelEvent* e)
{
    // Wheels with fine resolution send parts of a notch, which add up to 120 here. What exceeds
    // one step is dropped: a single delta of 300 gives one onWheel call, unlike the timeline,
    // which would give two and keep 60.
    wheelAcc += e->angleDelta().y();
    if (std::abs(wheelAcc) >= 120) {
        const int step = wheelAcc > 0 ? 1 : -1;
        wheelAcc = 0;
        if (onWheel)
            onWheel(step);
    }
    e->accept();
}

void MenuWindow::paintEvent(QPaintEvent*)
{
    const double s = scaleNow();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF F = frameRect();
    p.setPen(QPen(QColor(0, 0, 0, 30), 3 * s, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(kMenuBg);
    p.drawRoundedRect(F, 14 * s, 14 * s);
    // A second, narrower outline over the first: the wide dark one stays visible on both sides of
    // the white line as a soft rim.
    p.setPen(QPen(kWhite, std::max(1.6 * s, 1.0), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(F, 14 * s, 14 * s);
    p.setFont(titleFont(font(), s));
    p.setPen(kWhite);
    p.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
}

QRectF MenuWindow::titleRect() const
{
    const double s = scaleNow();
    const QRectF F = frameRect();
    // Ends 38 * s below the frame's top line, inside the 46 * s that buildChrome keeps free of
    // content. The max keeps the width from going negative in a very narrow window.
    return {F.x() + 16 * s, F.y() + 8 * s, std::max(0.0, F.width() - 32 * s), 30 * s};
}

QString MenuWindow::shownTitle() const
{
    const QFontMetricsF fm(titleFont(font(), scaleNow()));
    return fm.elidedText(title(), Qt::ElideMiddle, titleRect().width());
}

void MenuWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The buttons follow the new size first; then an anchored window moves so that its kept corner
    // stays put.
    placeChrome();
    if (anchor.anchored)
        applyAnchor();
}

void MenuWindow::closeEvent(QCloseEvent* e)
{
    if (confirmClose()) {
        e->accept();
        QApplication::quit();
    } else {
        e->ignore();
    }
}

// ---- transport ----

void TransportMenu::teardown()
{
    // The base deletes the row's widgets, so the pointers are cleared at once. The play timer is
    // no widget and survives; its ticks then find null pointers in updateTransport and skip them.
    MenuWindow::teardown();
    playButton = nullptr;
    timeline = nullptr;
    timeLabel = nullptr;
}

// Builds the row and returns it without a parent, for the caller to add to a layout. The widgets
// are children of the window itself, so teardown finds them.
QBoxLayout* TransportMenu::buildTransportRow(double s, double widthFactor, bool enabled)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(int(4 * s));
    const int b = int(26 * s);
    auto make = [&](Icon icon, const char* tip) {
        auto* btn = new IconButton(icon, IconButton::Flat, this);
        btn->side = b;
        btn->setFixedSize(b, b);
        btn->setToolTip(L(tip));
        btn->setEnabled(enabled);
        row->addWidget(btn);
        return btn;
    };
    IconButton* toStart = make(Icon::ToStart, "To the start");
    QObject::connect(toStart, &QAbstractButton::clicked, this, [this] {
        playing = false;
        pos = std::clamp(0.0, 0.0, std::max(0.0, duration()));
        updateTransport();
        if (onChange)
            onChange();
    });
    IconButton* back = make(Icon::FrameBack, "1 frame back (Left arrow)");
    QObject::connect(back, &QAbstractButton::clicked, this, [this] { step(-1); });
    IconButton* play = make(Icon::Play, "Play (Space)");
    QObject::connect(play, &QAbstractButton::clicked, this, [this] { togglePlay(); });
    IconButton* forward = make(Icon::FrameForward, "1 frame forward (Right arrow)");
    QObject::connect(forward, &QAbstractButton::clicked, this, [this] { step(+1); });
    row->addSpacing(int(4 * s));

    auto* line = new Timeline(this);
    line->setFixedSize(int(s * widthFactor), int(22 * s));
    line->setCursor(Qt::PointingHandCursor);
    line->setEnabled(enabled);
    // Seeking on the timeline stops playback, unlike seek(), which leaves the playing flag as it
    // is.
    line->onSeek = [this](double t) {
        playing = false;
        pos = std::clamp(t, 0.0, std::max(0.0, duration()));
        updateTransport();
        if (onChange)
            onChange();
    };
    line->onStep = [this](int n) { step(n); };
    row->addWidget(line);

    // Its text from the start: the window takes its size before the transport is first brought up to date.
    auto* label = new QLabel(QStringLiteral("%1 / %2").arg(fmtTime(pos), fmtTime(duration())), this);
    label->setObjectName("time");
    row->addWidget(label);

    playButton = play;
    timeline = line;
    timeLabel = label;
    return row;
}

// The one way from the state to the widgets. The timeline paints from its own copies of position
// and duration, so each change of pos or playing has to be followed by this call.
void TransportMenu::updateTransport()
{
    const double d = duration();
    if (timeLabel)
        timeLabel->setText(QStringLiteral("%1 / %2").arg(fmtTime(pos), fmtTime(d)));
    if (timeline) {
        timeline->pos = pos;
        timeline->duration = d;
        timeline->update();
    }
    if (playButton) {
        playButton->icon = playing ? Icon::Pause : Icon::Play;
        playButton->setToolTip(playing ? L("Pause (Space)") : L("Play (Space)"));
        playButton->update();
    }
}

void TransportMenu::step(int n)
{
    const double d = duration();
    const double f = stepFps();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    if (!(d > 0) || !(f > 0))
        return;
    playing = false;
    // Snaps to the nearest frame before stepping. At 25 fps and pos 1.03, 25.75 rounds to 26; one
    // step forward gives 27 / 25 = 1.08 and one back gives 1.0. At the end the clamp may leave pos
    // on the duration itself, between two frames.
    pos = std::clamp((n + std::round(pos * f)) / f, 0.0, d);
    updateTransport();
    if (onChange)
        onChange();
}

void TransportMenu::togglePlay()
{
    const double d = duration();
    if (!(d > 0))
        return;
    // Play at the end starts over. The small tolerance catches a position that rounding left just
    // short of the duration.
    if (!playing && pos >= d - 1e-6)
        pos = 0;
    playing = !playing;
    updateTransport();
}

void TransportMenu::seek(double t)
{
    pos = std::clamp(t, 0.0, std::max(0.0, duration()));
    updateTransport();
    if (onChange)
        onChange();
}

// Starts the clock, or swaps its callback when called again. The tick runs while paused too, so
// callers can do regular work in it.
void TransportMenu::startPlayClock(std::function<void()> tick)
{
    if (!clockTimer) {
        clockTimer = new QTimer(this);
        clockTimer->setInterval(15);
    }
    // Drops the connection of an earlier call; otherwise each timeout would run both handlers and
    // the old callback would go on.
    QObject::disconnect(clockTimer, nullptr, this, nullptr);
    clock.start();
    QObject::connect(clockTimer, &QTimer::timeout, this, [this, tick] {
        // Playback advances by the time measured since the last tick, not by the nominal 15 ms, so
        // a tick 40 ms late in coming adds 0.04 s. Restarting during a pause as well keeps the
        // paused time from being added on resume.
        const qint64 ms = clock.restart();
        if (playing) {
            pos += ms / 1000.0;
            const double d = duration();
            if (pos >= d) {
                pos = std::max(0.0, d);
                playing = false;
            }
        }
        updateTransport();
        if (tick)
            tick();
    });
    clockTimer->start();
}

// ---- timeline ----

void Timeline::seekTo(double x)
{
    const double H = height(), W = width();
    if (!(duration > 0) || !onSeek)
        return;
    // The track is inset by 0.3 of the height at each end, as in paintEvent. With W = 200 and H =
    // 20 the span is 188, so x = 100 gives (100 - 6) / 188 = 0.5. The position itself is not
    // changed here; the owner's onSeek does that and writes it back.
    const double span = W - 0.6 * H;
    const double fraction = span > 0 ? std::clamp((x - 0.3 * H) / span, 0.0, 1.0) : 0.0;
    onSeek(duration * fraction);
}

void Timeline::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        seekTo(e->position().x());
}

void Timeline::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        seekTo(e->position().x());
}

void Timeline::wheelEvent(QWheelEvent* e)
{
    wheelAcc += e->angleDelta().y();
    while (std::abs(wheelAcc) >= 120) {
        const int n = wheelAcc > 0 ? 1 : -1;
        // Takes off one notch and keeps the rest, so a delta of 300 makes two steps and leaves 60
        // for the next event.
        wheelAcc -= 120 * n;
        if (onStep)
            onStep(n);
    }
    // Accepted even below a full notch, so the event does not travel on to the window and count
    // towards its onWheel.
    e->accept();
}

void Timeline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double H = height(), W = width();
    const QRectF track(0.3 * H, 0.38 * H, W - 0.6 * H, 0.24 * H);
    const double radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, isEnabled() ? 45 : 20));
    p.drawRoundedRect(track, radius, radius);
    // Without a duration only the empty track is drawn, which also keeps the divisions below from
    // dividing by zero.
    if (!(duration > 0))
        return;
    const double played = track.width() * std::clamp(pos / duration, 0.0, 1.0);
    QColor lilac = kLilac;
    lilac.setAlpha(110);
    p.setBrush(lilac);
    p.drawRoundedRect(QRectF(track.left(), track.top(), played, track.height()), radius, radius);
    // A step of zero or less means no ticks; the loop would never end with it.
    if (tickStep > 0) {
        p.setPen(QPen(QColor(255, 255, 255, 110), 1));
        for (double t = tickStart; t < duration; t += tickStep) {
            const double x = track.left() + track.width() * t / duration;
            p.drawLine(QPointF(x, track.top() - 0.12 * H), QPointF(x, track.bottom() + 0.12 * H));
        }
    }
    p.setPen(QPen(Qt::white, std::max(0.06 * H, 1.0)));
    p.setBrush(kLilac);
    // The radius of 0.26 H plus half the outline fits into the 0.3 H inset, so the knob is not cut
    // off at either end.
    p.drawEllipse(QPointF(track.left() + played, track.center().y()), 0.26 * H, 0.26 * H);
}

// ---- keys ----

bool TransportKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    // Keys count only in the view's or the menu's own window; a dialog opened over them is a
    // window of its own and keeps its keys.
    QWidget* top = w->window();
    if (!top || (top != view && top != menu))
        return false;
    // Fields that use the arrows or the space bar for editing or choosing keep them while they
    // have the focus.
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QLineEdit*>(focus) || qobject_cast<QComboBox*>(focus))
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Space)
        return false;
    if (menu) {
        if (key == Qt::Key_Left)
            menu->step(-1);
        else if (key == Qt::Key_Right)
            menu->step(+1);
        else
            menu->togglePlay();
    }
    // The key is consumed even without a menu. Passing it on would let Space also click a focused
    // button.
    return true;
}

} // namespace velk
