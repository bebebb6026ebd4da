#pragma once
// A private virtual X server with the openbox window manager on it, and what the tests ask the X server:
// the managed windows in stacking order, their map state, the input focus, and requests a taskbar would send.
#include "XDisplay.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace wmtest {

struct WmDisplay : xtest::XDisplay {
    QProcess wm;

    // False when Xvfb or openbox is missing or does not come up.
    bool start(const QString& size = QStringLiteral("1920x1080x24"))
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return false;
        if (!startServer(size))
            return false;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        wm.setProcessEnvironment(env);
        wm.setProgram(QStringLiteral("openbox"));
        wm.setArguments({QStringLiteral("--sm-disable")});
        wm.setStandardOutputFile(QProcess::nullDevice());
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start();
        if (!wm.waitForStarted(3000))
            return false;
        // The manager is ready once it has taken a probe window under its care (it names its check window on
        // the root before its event loop runs).
        const xcb_window_t probe = xcb_generate_id(conn);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(conn, probe);
        xcb_flush(conn);
        bool managed = false;
        QElapsedTimer t;
        t.start();
        while (!managed && t.elapsed() < 30000 && wm.state() == QProcess::Running) {
            managed = !cardinals(QByteArrayLiteral("WM_STATE"), probe, atom(QByteArrayLiteral("WM_STATE"))).isEmpty();
            if (!managed)
                QProcess().waitForFinished(50); // a short sleep without an event loop
        }
        xcb_destroy_window(conn, probe);
        xcb_flush(conn);
        return managed;
    }
    // Before the server it runs on.
    ~WmDisplay() { stop(wm); }

    QList<uint32_t> cardinals(const QByteArray& property, xcb_window_t w, xcb_atom_t type)
    {
        QList<uint32_t> out;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, atom(property), type, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
                out.append(v[i]);
        }
        std::free(r);
        return out;
    }
    QList<uint32_t> windows(const QByteArray& property, xcb_window_t w)
    {
        return cardinals(property, w, XCB_ATOM_WINDOW);
    }
    // The managed client windows, bottom to top.
    QList<uint32_t> stacking() { return windows(QByteArrayLiteral("_NET_CLIENT_LIST_STACKING"), root); }
    // Managed and above `below` in the stacking order.
    bool above(xcb_window_t w, xcb_window_t below)
    {
        const QList<uint32_t> s = stacking();
        return s.contains(w) && s.contains(below) && s.indexOf(w) > s.indexOf(below);
    }
    uint32_t pid(xcb_window_t w)
    {
        const QList<uint32_t> p = cardinals(QByteArrayLiteral("_NET_WM_PID"), w, XCB_ATOM_CARDINAL);
        return p.isEmpty() ? 0 : p.first();
    }
    // Position on the root and size of a window.
    QRect rootGeometry(xcb_window_t w)
    {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, w, root, 0, 0), nullptr);
        QRect r;
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(g);
        std::free(t);
        return r;
    }
    xcb_window_t focus()
    {
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr);
        const xcb_window_t w = f ? f->focus : 0;
        std::free(f);
        return w;
    }

    void clientMessage(xcb_window_t w, const QByteArray& type, uint32_t d0, uint32_t d1 = 0)
    {
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom(type);
        e.data.data32[0] = d0;
        e.data.data32[1] = d1;
        xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(conn);
    }
    // What a taskbar does: iconify a window, or bring it back and give it the focus.
    void iconify(xcb_window_t w) { clientMessage(w, QByteArrayLiteral("WM_CHANGE_STATE"), 3); }
    void activate(xcb_window_t w) { clientMessage(w, QByteArrayLiteral("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME); }
};

extern WmDisplay* g_wm; // null: no display with a window manager; every test skips

} // namespace wmtest
