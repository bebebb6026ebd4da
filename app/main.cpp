#include "main.h"

#include "Cli.h"
#include "PlatformArgs.h"
#include "SyncTool.h"
#include "ToolIdentity.h"

#include <QStringList>

int qMain(int argc, char** argv)
{
    velk::ToolInfo info;
    info.name = QStringLiteral("Ondrix");
    info.version = QStringLiteral("0.6 alpha");
    info.dataPatterns = QStringList{QStringLiteral("*.mp4"), QStringLiteral("*.mkv"), QStringLiteral("*.mov"),
                                    QStringLiteral("*.m4v"), QStringLiteral("*.mp3"),
                                    QStringLiteral("* Render-Delay.txt")};

    // The early switches ("--version", "--install-into", "--export") are handled here once they exist; until
    // then the record only becomes process-wide.
    velk::setToolInfo(info);

    {
        const QStringList args = velk::rawArguments(argc, argv);
        const int r = ondrix::runCli(args);
        if (r >= 0)
            return r;
    }
    return runWindows(info, argc, argv);
}
