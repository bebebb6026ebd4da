// The built program: early switches, exit codes and one-line messages, and an install and export that
// really start from their new places.
#include "ChildRun.h"
#include "Fixture.h"

class Program : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        if (!QFileInfo(builtProgram()).isExecutable())
            GTEST_SKIP() << "the program has not been built";
        // A stand-alone copy of the real program laid out as the build lays it out.
        tool = t + "/tool";
        QDir().mkpath(tool + "/bin");
        ASSERT_TRUE(QFile::copy(builtProgram(), tool + "/bin/Ondrix"));
        ASSERT_TRUE(QFile::copy(builtProgram(), tool + "/Ondrix.exe"));
    }
    QString tool;
};

TEST_F(Program, VersionWinsOverEverything)
{
    const QString host = makeHost("host");
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"--install-into", host, "--version"},
                                    QStringList{"--version", "--measure", "missing.mp4"}}) {
        const ChildRun r = runProgram(tool + "/bin/Ondrix", args);
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, "0.6 alpha\n");
    }
    EXPECT_FALSE(QFileInfo::exists(host + "/bin/Ondrix.exe")) << "nothing installed";
}

TEST_F(Program, FailuresAreOneLineInTheHostsLanguage)
{
    ChildRun r = runProgram(tool + "/bin/Ondrix", {"--export"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "No target folder given.\n");

    r = runProgram(tool + "/bin/Ondrix", {"--install-into", t + "/nohost"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "No Vistrel found in " + t + "/nohost.\n");

    const QString host = makeHost("host", 6, 11, 0);
    writeText(host + "/Vistrel.json", R"({"Config":{"Language":"de"}})");
    QFile::remove(host + "/bin/Qt6Core.dll");
    r = runProgram(tool + "/bin/Ondrix", {"--install-into", host});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Die Qt-Version von Vistrel konnte nicht ermittelt werden: " + host + "/bin/Qt6Core.dll\n");
}

TEST_F(Program, InstallIntoAHostThenExportFromIt)
{
    const QString host = makeHost("host");
    writeText(tool + "/Take.mp4", "take");
    const QString caller = t + "/a/caller";
    QDir().mkpath(caller);
    // A relative target resolves against the caller's folder, not the folder the program was started in.
    qputenv("VISTREL_CALLER_CWD", caller.toLocal8Bit());
    ChildRun r = runProgram(tool + "/bin/Ondrix", {"--install-into", "../../host"}, {}, 0, tool);
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    qunsetenv("VISTREL_CALLER_CWD");
    EXPECT_TRUE(QFileInfo::exists(host + "/Ondrix.exe"));
    EXPECT_EQ(readText(host + "/Ondrix/Take.mp4"), "take");

    // The copy runs from the host's bin folder.
    r = runProgram(host + "/bin/Ondrix.exe", {"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0.6 alpha\n");

    // Inside the host the console speaks the host's language, the measuring modes' lines too.
    writeText(host + "/Vistrel.json", R"({"Config":{"Language":"de"}})");
    r = runProgram(host + "/bin/Ondrix.exe", {"--measure", t + "/missing.mp4"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.startsWith("ERROR Windows kann diese Datei nicht")) << r.out.toStdString();
    writeText(host + "/Vistrel.json", "{}");

    r = runProgram(host + "/bin/Ondrix.exe", {"--export", host + "/Sub"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "The target folder lies inside this Vistrel folder: " + host +
                         "/Sub Please choose a folder outside of it.\n");

    r = runProgram(host + "/bin/Ondrix.exe", {"--export", t + "/out"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(readText(t + "/out/Ondrix/Take.mp4"), "take");
    r = runProgram(t + "/out/Ondrix/bin/Ondrix.exe", {"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0.6 alpha\n");
}
