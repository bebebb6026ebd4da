#pragma once
// Arranges the picture view, the menu window and the settings panel of a tool on one monitor.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace velk {

class FullView;
class MenuWindow;
class SettingsPanel;

class ToolShell {
public:
    ToolShell(FullView* view, MenuWindow* menu, SettingsPanel* panel);

    std::function<void()> onRelayout;
    std::function<void()> onSettingsChanged;
    int monitor = 0;
    FullView* view = nullptr;
    MenuWindow* menu = nullptr;
    SettingsPanel* panel = nullptr;

    void wire();
    void setLevel(int level);
    void placeOnScreen(int index);
    void placeSettings();
    void dodge();
};

// Keeps a floating window stacked over the view: under X11 window managers a focused full-screen window lies
// above every stays-on-top window except the ones transient for it.
void stackOver(QWidget* window, QWidget* view);

// Where the settings panel goes beside the menu inside the view (edges inclusive).
QPoint settingsSpot(const QRect& view, const QRect& menu, const QSize& panel, int gap);
// Nearest top-left for the menu, scanned in steps of `step` over the view, where it covers none of the
// pictures; false when the menu covers no picture or no such place exists.
bool dodgeSpot(const QList<QRect>& pictures, const QRect& menu, const QRect& view, int step, QPoint* spot);
// Top-left of the menu on a screen: its top-right corner about 40 units in from the screen's.
QPoint menuSpot(const QRect& screen, int menuWidth, double scale);

} // namespace velk
