#pragma once
// A private virtual X server for tests that must see the program's windows and answer a modal box in a child
// process: lists the mapped top-level windows with their names and types keys into one of them.
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace hosttest {

struct VirtualDisplay {
    QProcess server;
    QString name; // ":N"
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;

    // False when there is no Xvfb or it does not come up. The server picks a free display itself and writes
    // its number once it accepts clients.
    bool start()
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start();
        if (!server.waitForStarted(3000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 10000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(100);
            out += server.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        name = QStringLiteral(":%1").arg(n);
        xcb_connection_t* c = xcb_connect(name.toLatin1().constData(), nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            return false;
        }
        conn = c;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        return true;
    }
    ~VirtualDisplay()
    {
        if (conn)
            xcb_disconnect(conn);
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(3000)) {
                server.kill();
                server.waitForFinished(2000);
            }
        }
    }

    QString windowName(xcb_window_t w)
    {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QString out;
        if (r) {
            out = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                    xcb_get_property_value_length(r));
            std::free(r);
        }
        return out;
    }

    // Top-level windows that are mapped now, as (window, name).
    QList<QPair<xcb_window_t, QString>> shown()
    {
        QList<QPair<xcb_window_t, QString>> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, kids[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
                out.append({kids[i], windowName(kids[i])});
            std::free(a);
        }
        std::free(tree);
        return out;
    }
    QRect geometry(xcb_window_t w)
    {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
        QRect r;
        if (g)
            r = QRect(g->x, g->y, g->width, g->height);
        std::free(g);
        return r;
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
    bool pressReturn(xcb_window_t w)
    {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, uint8_t(count)), nullptr);
        if (!map)
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t code = 0;
        for (int k = 0; k < count && !code; ++k)
            for (int j = 0; j < map->keysyms_per_keycode; ++j)
                if (syms[k * map->keysyms_per_keycode + j] == 0xff0d) // Return
                    code = xcb_keycode_t(setup->min_keycode + k);
        std::free(map);
        if (!code)
            return false;
        for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t e;
            std::memset(&e, 0, sizeof e);
            e.response_type = type;
            e.detail = code;
            e.time = XCB_CURRENT_TIME;
            e.root = root;
            e.event = w;
            e.child = XCB_NONE;
            e.same_screen = 1;
            xcb_send_event(conn, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(conn);
        return true;
    }
};

} // namespace hosttest
