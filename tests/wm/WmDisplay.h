#pragma once
// A private virtual X server with the openbox window manager on it, and what the tests ask the X server:
// the managed windows in stacking order, their map state, the input focus, and requests a taskbar would send.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace wmtest {

struct WmDisplay {
    QProcess server;
    QProcess wm;
    QString name; // ":N"
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;

    // False when Xvfb or openbox is missing or does not come up.
    bool start(const QString& size = QStringLiteral("1920x1080x24"))
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return false;
        // The server picks a free display itself and writes its number once it accepts clients.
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
        conn = xcb_connect(name.toLatin1().constData(), nullptr);
        if (!conn || xcb_connection_has_error(conn))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;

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
        t.restart();
        while (!managed && t.elapsed() < 30000 && wm.state() == QProcess::Running) {
            managed = !cardinals(QByteArrayLiteral("WM_STATE"), probe, atom(QByteArrayLiteral("WM_STATE"))).isEmpty();
            if (!managed)
                QProcess().waitForFinished(50); // a short sleep without an event loop
        }
        xcb_destroy_window(conn, probe);
        xcb_flush(conn);
        return managed;
    }
    ~WmDisplay()
    {
        if (conn)
            xcb_disconnect(conn);
        for (QProcess* p : {&wm, &server})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(2000);
                }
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
    bool viewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr);
        const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return v;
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
            e.same_screen = 1;
            xcb_send_event(conn, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(conn);
        return true;
    }
};

extern WmDisplay* g_wm; // null: no display with a window manager; every test skips

} // namespace wmtest
