#pragma once
// The full-screen picture view (one to four pictures, zoom and pan of a single one) and its four-corner
// selection view.
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace velk {

// One picture handed to the view; an unchanged id keeps the zoom.
struct Tile {
    QImage image;
    qint64 id = 0;
};

class FullView : public QWidget {
public:
    FullView();

    std::function<bool()> onClose;
    std::function<void(bool minimized)> onMinimized;

    QList<Tile> tiles;
    bool dividers = false;
    double zoom = 1.0;     // screen pixels per picture pixel of the single picture
    double fitScale = 1.0; // zoom at which the single picture just fits
    QRectF fitArea;        // the single picture at fit scale, centred
    QPointF offset;        // window position of the single picture's top-left
    QPointF lastMouse;
    bool zoomed = false;
    bool panning = false;
    bool reportedMinimized = false; // what onMinimized last said

    void setTiles(const QList<Tile>& tiles);
    QList<QRectF> slotRects(int n) const;
    QList<QRect> imageRects() const;
    void ensureFit();
    void clampView();
    static QRectF fitRect(QSize size, QRectF rect);

    // The single non-null picture, or null when there is not exactly one.
    const QImage* single() const;

    virtual void pressHook(QMouseEvent* event);
    virtual void moveHook(QMouseEvent* event);
    virtual void releaseHook(QMouseEvent* event);
    virtual void paintTileBackground(QPainter& painter, const QRectF& target);
    virtual void paintOverlay(QPainter& painter);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// Divider bars of a window of this size: thickness and start relative to the middle.
struct DividerBar {
    int thickness = 1;
    int start = 0;
};
DividerBar dividerBar(int windowHeight);

class QuadView : public FullView {
public:
    // Corners 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left. Bound corners sit on picture pixel centres.
    struct Quad {
        bool isSet = false;
        QPointF widgetPts[4];
        QPointF imagePts[4];
        bool bound[4] = {false, false, false, false};
    };

    QuadView(int count, bool showAll, bool fill);

    std::function<void(int index, int boundCorners)> onQuadChanged;

    QList<Quad> quads;
    bool showAll = false;
    bool fill = false;
    bool editable = false;
    int active = -1;

    bool moving = false;
    bool moved = false;
    bool wasBound = false;
    bool lensShown = false;
    int dragCorner = -1;
    QPointF pressPos;
    QPointF lensPos;
    QPointF grabOffset;
    int hoverCorner = -1;

    int boundCount(int index) const;
    QList<QPointF> boundQuad(int index) const;
    void resetQuad(int index);
    void resetSelection();
    void initQuad(Quad& q);
    int hitCorner(QPointF p) const;
    bool insideQuad(QPointF p) const;
    void updateHover(QPointF p);
    double handleSide() const;
    double lineW() const;

    // Window position of a corner: on its pixel when bound, else where it was left.
    QPointF cornerPos(const Quad& q, int corner) const;

    virtual void paintQuadUnder(QPainter& painter, int index, const Quad& quad, bool active, double lineWidth);

    void pressHook(QMouseEvent* event) override;
    void moveHook(QMouseEvent* event) override;
    void releaseHook(QMouseEvent* event) override;
    void paintOverlay(QPainter& painter) override;

    void paintLens(QPainter& painter);
};

} // namespace velk
