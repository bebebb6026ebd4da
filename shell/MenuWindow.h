#pragma once
// The dark floating menu window, its playback transport, the seek bar and the application-wide transport keys.
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace velk {

class IconButton;
class Timeline;

// A window corner held at a screen point. A right or bottom anchor stores the coordinate just past the edge.
struct Anchor {
    bool anchored = false;
    bool right = true;
    bool bottom = false;
    int x = 0;
    int y = 0;
};

// Anchor of rect to the nearest corner of the screen geometry; an invalid screen anchors bottom-right.
Anchor nearestCorner(const QRect& rect, const QRect& screen);
// Top-left that keeps the anchored corner of a window of this size, pushed back onto the screen
// (its left or top edge wins when the window is larger); an invalid screen does no pushing.
QPoint anchoredPos(const Anchor& anchor, const QSize& size, const QRect& screen);

class MenuWindow : public QWidget {
public:
    MenuWindow();

    std::function<void()> onChange;
    std::function<void()> onSettings;
    std::function<void(int step)> onWheel;
    std::function<void(bool on)> onDividers;
    std::function<void()> onMinimize;

    // Chrome of the current build; null until built and after each teardown.
    IconButton* closeButton = nullptr;
    IconButton* minimizeButton = nullptr;
    IconButton* gripButton = nullptr;
    IconButton* settingsButton = nullptr;
    IconButton* dividersButton = nullptr;
    IconButton* backButton = nullptr;

    QString dividersTip = QStringLiteral("Separator lines between the pictures"); // English key
    bool dividersOn = false;
    bool dragging = false;
    int wheelAcc = 0;
    QPoint dragOffset;
    Anchor anchor;

    virtual bool confirmClose();
    virtual void build() = 0;
    virtual QString title() const = 0;

    QVBoxLayout* buildChrome(double s);
    void addBack(double s, std::function<void()> action);
    QWidget* sep(double s);
    void finishBuild();
    void rebuild();
    void placeAt(const QPoint& topLeft);
    void applyAnchor();
    void placeChrome();
    QRectF frameRect() const;
    QRect gripRect() const;
    // Where the title is painted: on the frame's top line, 16 units in from both sides (the design's box of 400
    // units cut titles that the frame had room for); and the title as painted there, shortened in the middle
    // when it is longer still (a host's setup name, a long row name).
    QRectF titleRect() const;
    QString shownTitle() const;

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Deletes every child widget and the layout of the current build and forgets their pointers.
    virtual void teardown();
    // Scale of this window: velk::U of its screen.
    double scaleNow() const;
    // Anchors to the nearest corner of rect, on the screen under its centre (else the window's own).
    void anchorTo(const QRect& rect);
};

// A menu window with a playback position and a transport row.
class TransportMenu : public MenuWindow {
public:
    double pos = 0.0;
    bool playing = false;

    IconButton* playButton = nullptr;
    Timeline* timeline = nullptr;
    QLabel* timeLabel = nullptr;
    QTimer* clockTimer = nullptr;
    QElapsedTimer clock;

    void teardown() override;

    virtual double duration() const = 0;
    virtual void updateTransport();
    virtual double stepFps() const = 0;

    QBoxLayout* buildTransportRow(double s, double widthFactor, bool enabled);
    void step(int n);
    void togglePlay();
    void seek(double t);
    void startPlayClock(std::function<void()> tick);
};

// The seek bar: a track, the played part, optional ticks and a knob.
class Timeline : public QWidget {
public:
    using QWidget::QWidget;

    std::function<void(double seconds)> onSeek;
    std::function<void(int steps)> onStep;
    double pos = 0.0;
    double duration = 0.0;
    double tickStart = 0.0;
    double tickStep = 0.0;
    int wheelAcc = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void seekTo(double x);
};

// Left, Right and Space as transport steps, for key presses in the view or the menu.
class TransportKeys : public QObject {
public:
    QWidget* view = nullptr;
    TransportMenu* menu = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace velk
