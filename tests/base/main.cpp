#include "ToolIdentity.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

bool g_toolInfoEmptyAtStart = false;

int main(int argc, char** argv)
{
    const velk::ToolInfo& info = velk::toolInfo();
    g_toolInfoEmptyAtStart = info.name.isEmpty() && info.version.isEmpty() && info.dataFolder.isEmpty()
        && info.mergeRules.isEmpty() && info.dataPatterns.isEmpty() && info.dataFolders.isEmpty()
        && info.programFiles.isEmpty() && info.exportFiles.isEmpty();

    // Two headless screens of known height for the scale tests.
    QTemporaryDir tmp;
    const QString config = tmp.filePath("screens.json");
    QFile f(config);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens":[
            {"name":"qhd","x":0,"y":0,"width":2560,"height":1440,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
            {"name":"uhd","x":2560,"y":0,"width":3840,"height":2160,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
