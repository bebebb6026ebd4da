#pragma once
// A private virtual X server for tests that look at real windows from outside the program: starts Xvfb on a
// free display, holds an xcb connection to it, and asks it about windows or types keys into one.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace xtest {

struct XDisplay {
    QProcess server;
    QString name; // ":N"
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;

    XDisplay() = default;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay()
    {
        if (conn)
            xcb_disconnect(conn);
        stop(server);
    }

    // False when there is no Xvfb or it does not come up. The server picks a free display itself and writes
    // its number once it accepts clients.
    bool startServer(const QString& size = QStringLiteral("1920x1080x24"))
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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

    // Asks politely first; a process that hangs on exit must not hold up the test run.
    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }

    xcb_atom_t atom(const QByteArray& n)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(n.size()), n.constData()), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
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
    bool viewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr);
        const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return v;
    }
    // Position in the parent and size of a window.
    QRect geometry(xcb_window_t w)
    {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
        QRect r;
        if (g)
            r = QRect(g->x, g->y, g->width, g->height);
        std::free(g);
        return r;
    }

    // Presses and releases a key (by keysym) in the window, as an event addressed to it.
    bool key(xcb_window_t w, uint32_t keysym)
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
                if (syms[k * map->keysyms_per_keycode + j] == keysym)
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

} // namespace xtest
