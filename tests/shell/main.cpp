#include "ShellTestUtil.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Three headless screens: a 1080-line main screen, a 2160-line screen to its right and a second 1080-line
// screen to its left at negative coordinates.
int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    const QString config = tmp.filePath("screens.json");
    QFile f(config);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens":[
            {"name":"uhd","x":1920,"y":0,"width":3840,"height":2160,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
            {"name":"left","x":-1920,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
            {"name":"main","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
