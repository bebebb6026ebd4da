#pragma once
// The icon buttons among a widget's children. The button class has no meta-object of its own, so
// findChildren<velk::IconButton*> takes every button, and reading an icon from a plain push button reads memory
// that is not there: the type is told by the C++ cast instead.
#include "IconButton.h"

#include <QAbstractButton>
#include <QList>

inline QList<velk::IconButton*> iconButtons(const QObject* parent)
{
    QList<velk::IconButton*> out;
    for (QAbstractButton* b : parent->findChildren<QAbstractButton*>())
        if (auto* icon = dynamic_cast<velk::IconButton*>(b))
            out.append(icon);
    return out;
}
