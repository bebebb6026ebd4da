#pragma once
// The toolkit's colours, its 26 vector icons and its only button type.
#include <QAbstractButton>
#include <QColor>
#include <QImage>

class QPainter;

namespace velk {

inline const QColor kRed{0xDC, 0x26, 0x26};
inline const QColor kLine{255, 255, 255, 90};
inline const QColor kLilac{0xA8, 0x55, 0xF7};
inline const QColor kWhite{255, 255, 255, 230};
inline const QColor kMenuBg{0, 0, 0, 150};

enum class Icon {
    Folder, Save, Camera, Eye, Gear, Close, Minus, Plus, Grid, Grip, SendToHost, Back, ColorBars,
    ColorBarsGear, Reload, Record, Stop, Play, Pause, ToStart, FrameBack, FrameForward, Speaker, AutoSync,
    MoveInto, TwoPills
};

// Paints one icon into rect in the given colour; the painter's state is left as it was.
void drawIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& color);

// Has its own meta-object, so that qobject_cast and findChildren tell it from other buttons.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Style { Flat, FlatToggle, RoundRed, WhiteSquare, WhiteRound, WhiteToggle, Ring };

    IconButton(Icon icon, Style style, QWidget* parent = nullptr);

    Icon icon;
    QImage image; // when set: the picture with an arrow pointing at it, style and icon ignored
    Style style;
    int side = 24; // what sizeHint gives; set before setFixedSize
    static bool s_noFocus;

    QSize sizeHint() const override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velk
