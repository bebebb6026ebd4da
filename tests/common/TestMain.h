#pragma once
// What the test programs with their own main share: headless screens of known geometry, quiet for the
// headless platform's notes, and the application object around the test run.
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <initializer_list>

namespace testmain {

struct Screen {
    const char* name;
    int x, y, width, height;
};

// Points the offscreen platform at these screens (first listed is the primary). The file lives in `dir`,
// which must outlive the application object's creation.
inline void headlessScreens(const QTemporaryDir& dir, std::initializer_list<Screen> screens)
{
    QString list;
    for (const Screen& s : screens)
        list += QStringLiteral("%1{\"name\":\"%2\",\"x\":%3,\"y\":%4,\"width\":%5,\"height\":%6,"
                               "\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}")
                    .arg(list.isEmpty() ? QString() : QStringLiteral(","), QString::fromLatin1(s.name))
                    .arg(s.x)
                    .arg(s.y)
                    .arg(s.width)
                    .arg(s.height);
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile f(config);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QStringLiteral("{\"screens\":[%1]}").arg(list).toUtf8());
        f.close();
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

// The headless platform says so for every raise and size hint; nothing to learn from it.
inline QtMessageHandler g_previous = nullptr;
inline void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (g_previous)
        g_previous(type, context, text);
}
inline void quietHeadlessNotes() { g_previous = qInstallMessageHandler(quietHandler); }

// Every test, with an application object of the kind the area needs.
template <class App>
int runAll(int& argc, char** argv)
{
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace testmain
