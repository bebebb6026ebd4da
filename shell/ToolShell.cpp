/*
 * Turns the callbacks of the menu and the settings panel into changes of monitor, level and window
 * position. wire() connects them once the windows exist; from then on a level change goes through
 * setLevel() and a monitor change through placeOnScreen(), and both end with the settings panel
 * fitted to the menu's new place. The positions come from free functions that work on plain
 * rectangles and touch no window. The level is the global g_level, while the monitor index is kept
 * in the shell.
 */
#include "ToolShell.h"

#include "FullView.h"
#include "MenuWindow.h"
#include "SettingsPanel.h"
#include "Style.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velk {

QPoint settingsSpot(const QRect& V, const QRect& M, const QSize& P, int gap)
{
    const int y = std::min(V.bottom(), M.bottom()) - P.height();
    int x = M.left() - P.width() - gap;
    // No room on the left, so the panel goes to the right of the menu. With a view 0..1919 wide, a
    // menu from 100 to 399, a panel 400 wide and a gap of 10, x is -310 and becomes 409.
    if (x < V.left())
        x = M.right() + gap;
    if (x >= V.right() - P.width())
        x = V.right() - P.width();
    // The left and top limits come last, so a panel larger than the view keeps its top-left corner
    // visible.
    return {std::max(x, V.left()), std::max(y, V.top())};
}

bool dodgeSpot(const QList<QRect>& pictures, const QRect& M, const QRect& V, int step, QPoint* spot)
{
    auto coversPicture = [&](const QRect& r) {
        return std::any_of(pictures.begin(), pictures.end(), [&](const QRect& p) { return p.intersects(r); });
    };
    // A step of zero or less would never advance the loops below.
    if (!coversPicture(M) || step <= 0)
        return false;
    auto centre = [](const QRect& r) {
        return QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    };
    const QPoint mc = centre(M);
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (int y = V.top(); y + M.height() <= V.bottom(); y += step) {
        for (int x = V.left(); x + M.width() <= V.right(); x += step) {
            const QRect candidate(x, y, M.width(), M.height());
            if (coversPicture(candidate))
                continue;
            const QPoint c = centre(candidate);
            const double d = std::hypot(double(c.x() - mc.x()), double(c.y() - mc.y()));
            // Strictly less: among equally near places the topmost wins, then the leftmost.
            if (d < best) {
                best = d;
                found = true;
                if (spot)
                    *spot = candidate.topLeft();
            }
        }
    }
    return found;
}

QPoint menuSpot(const QRect& G, int menuWidth, double s)
{
    return {G.right() - menuWidth - int(40 * s), G.top() + int(40 * s)};
}

namespace {

// The window manager iconifies the transients together with the view, which leaves them minimized after the
// program has hidden them; shown again so, each would iconify the view with it. They come up unminimized.
struct ShowUnminimized : QObject {
    using QObject::QObject;
    // Returns false throughout, so the window still handles each event itself. The cast needs the
    // filter to sit on widgets only.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && (w->windowState() & Qt::WindowMinimized))
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        // An expose that came while the window still counted as minimized was not painted.
        if (event->type() == QEvent::WindowStateChange && !(w->windowState() & Qt::WindowMinimized) &&
            w->isVisible())
            w->update();
        return false;
    }
};

} // namespace

void stackOver(QWidget* window, QWidget* view)
{
    if (!window || !view)
        return;
    // winId() forces the native window into being; without it windowHandle() may be null and no
    // transient parent could be set.
    window->winId();
    view->winId();
    if (!window->windowHandle() || !view->windowHandle())
        return;
    window->windowHandle()->setTransientParent(view->windowHandle());
    window->installEventFilter(new ShowUnminimized(window));
}

ToolShell::ToolShell(FullView* view_, MenuWindow* menu_, SettingsPanel* panel_)
    : view(view_), menu(menu_), panel(panel_)
{
}

void ToolShell::wire()
{
    // The callbacks below use all three windows unchecked, so nothing is connected unless all
    // exist. They also capture this, so the shell must outlive their use.
    if (!view || !menu || !panel)
        return;
    stackOver(menu, view);
    stackOver(panel, view);
    menu->onDividers = [this](bool on) {
        view->dividers = on;
        view->update();
    };
    menu->onMinimize = [this] {
        panel->hide();
        view->showMinimized();
    };
    menu->onSettings = [this] {
        if (panel->isVisible()) {
            panel->hide();
            return;
        }
        panel->setMonitor(monitor);
        panel->setLevel(g_level);
        placeSettings();
        panel->show();
        panel->raise();
    };
    panel->onMonitor = [this](int m) {
        // The menu must be on its new monitor first, because placeSettings() reads its screen and
        // frame.
        placeOnScreen(m);
        if (onRelayout)
            onRelayout();
        if (QScreen* sc = menu->screen())
            panel->setScreen(sc);
        placeSettings();
        panel->raise();
        if (onSettingsChanged)
            onSettingsChanged();
    };
    panel->onLevel = [this](int l) { setLevel(l); };
    // The level change rebuilds the menu, which deletes the widgets the wheel event is travelling through.
    menu->onWheel = [this](int step) {
        // g_level is read when the timer fires, so two quick steps of +1 from level 0 give 2. With
        // the menu as context, the call is dropped if the menu is gone.
        QTimer::singleShot(0, menu, [this, step] { setLevel(g_level + step); });
    };
}

void ToolShell::setLevel(int level)
{
    level = std::clamp(level, 0, 2);
    // Turning the wheel past either end stops here, without a rebuild or a settings callback.
    if (level == g_level)
        return;
    g_level = level;
    if (menu)
        menu->rebuild();
    if (panel) {
        panel->setLevel(level);
        if (panel->isVisible())
            placeSettings();
        else
            panel->restyle(U(menu ? menu->screen() : nullptr));
    }
    if (onRelayout)
        onRelayout();
    if (onSettingsChanged)
        onSettingsChanged();
}

void ToolShell::placeOnScreen(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // An index beyond the connected screens, such as 2 with two screens, falls back to the first,
    // and monitor records that one.
    if (index < 0 || index >= screens.size())
        index = 0;
    monitor = index;
    QScreen* sc = screens[index];
    const QRect G = sc->geometry();
    const double s = U(sc);
    if (view) {
        view->setScreen(sc);
        view->setGeometry(G);
        view->showFullScreen();
    }
    if (menu) {
        menu->setScreen(sc);
        menu->move(G.topLeft());
        menu->rebuild();
        // Placed after the rebuild, since the spot depends on the menu's final width.
        menu->placeAt(menuSpot(G, menu->width(), s));
        menu->show();
        menu->raise();
    }
    if (panel)
        panel->restyle(s);
}

void ToolShell::placeSettings()
{
    if (!panel || !menu || !view)
        return;
    const double s = U(menu->screen());
    // Restyled before the move, because the position is computed from the panel's size.
    panel->restyle(s);
    panel->move(settingsSpot(view->geometry(), menu->frameGeometry(), panel->size(), int(10 * s)));
}

void ToolShell::dodge()
{
    if (!view || !menu)
        return;
    // About 20 scaled pixels, but at least 8, which limits how many places are tried.
    const int step = std::max(int(20 * U(view->screen())), 8);
    QPoint spot;
    if (dodgeSpot(view->imageRects(), menu->frameGeometry(), view->geometry(), step, &spot))
        menu->placeAt(spot);
}

} // namespace velk
