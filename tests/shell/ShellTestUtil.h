#pragma once
#include <QGuiApplication>
#include <QScreen>

// The headless screens of the test program, by name.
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
