/*
 * Runs the start of the program in stages: the early switches, then the command line, then the
 * windows. Either of the first two ends the run by returning zero or more, which becomes the exit
 * code; a negative value passes control on. The tool's description is filled in first because the
 * first and last stages take it.
 */
#include "main.h"

#include "Cli.h"
#include "PlatformArgs.h"
#include "SyncTool.h"
#include "ToolIdentity.h"
#include "ToolRuntime.h"

#include <QStringList>

int qMain(int argc, char** argv)
{
    velk::ToolInfo info;
    info.name = QStringLiteral("Ondrix");
    info.version = QStringLiteral("0.6 alpha");
    info.dataPatterns = QStringList{QStringLiteral("*.mp4"), QStringLiteral("*.mkv"), QStringLiteral("*.mov"),
                                    QStringLiteral("*.m4v"), QStringLiteral("*.mp3"),
                                    QStringLiteral("* Render-Delay.txt")};
    info.referenceFiles = QStringList{QStringLiteral("Flashbeep.mp4"), QStringLiteral("Swaytone.mp3")};

    // "--version", "--install-into" and "--export" end the process before anything else is created.
    const int early = velk::earlyCommandLine(info);
    if (early >= 0)
        return early;

    {
        const QStringList args = velk::rawArguments(argc, argv);
        const int r = ondrix::runCli(args);
        if (r >= 0)
            return r;
    }
    return runWindows(info, argc, argv);
}
