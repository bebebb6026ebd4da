#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Two headless screens: the 1080-line main screen and a 2160-line screen to its right, so that the windows are
// built and pictured at both scales.
static QtMessageHandler g_previous = nullptr;

// The headless platform says so for every raise and size hint; nothing to learn from it.
static void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (g_previous)
        g_previous(type, context, text);
}

int main(int argc, char** argv)
{
    g_previous = qInstallMessageHandler(quietHandler);
    QTemporaryDir tmp;
    const QString config = tmp.filePath("screens.json");
    QFile f(config);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens":[
            {"name":"main","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
            {"name":"uhd","x":1920,"y":0,"width":3840,"height":2160,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
