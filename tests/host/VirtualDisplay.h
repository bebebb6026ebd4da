#pragma once
// A private virtual X server for tests that must see the program's windows and answer a modal box in a child
// process: lists the mapped top-level windows with their names and types keys into one of them.
#include "XDisplay.h"

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace hosttest {

struct VirtualDisplay : xtest::XDisplay {
    bool start() { return startServer(); }

    // Top-level windows that are mapped now, as (window, name).
    QList<QPair<xcb_window_t, QString>> shown()
    {
        QList<QPair<xcb_window_t, QString>> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (viewable(kids[i]))
                out.append({kids[i], windowName(kids[i])});
        }
        std::free(tree);
        return out;
    }
    QList<QRect> shownRects()
    {
        QList<QRect> out;
        for (const auto& w : shown())
            out << geometry(w.first);
        return out;
    }
    QStringList shownNames()
    {
        QStringList out;
        for (const auto& w : shown())
            out << w.second;
        return out;
    }

    // Presses and releases Return in the window (a synthetic event addressed to it).
    bool pressReturn(xcb_window_t w) { return key(w, 0xff0d); }
};

} // namespace hosttest
