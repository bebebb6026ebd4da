#pragma once
// Screens of the test program and synthetic input for the window tests.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

// The headless screens, by name: "main" 1920x1080 at 0,0; "uhd" 3840x2160 right of it; "left" 1920x1080 at
// negative x.
inline QScreen* screenNamed(const char* name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}
inline QScreen* screenMain() { return screenNamed("main"); }
inline QScreen* screenUhd() { return screenNamed("uhd"); }
inline QScreen* screenLeft() { return screenNamed("left"); }
inline int screenIndex(QScreen* s) { return int(QGuiApplication::screens().indexOf(s)); }

// Mouse and wheel events delivered straight to a widget, positions in its own coordinates.
inline void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, at, b, b);
}
inline void drag(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, at, Qt::NoButton, b);
}
inline void hover(QWidget* w, QPointF at)
{
    mouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}
inline void release(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, at, b, Qt::NoButton);
}
inline void wheel(QWidget* w, QPointF at, int deltaY)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// A widget rendered into an ARGB picture the size of the widget.
inline QImage grabImage(QWidget* w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Runs queued calls and zero-delay timers.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}
