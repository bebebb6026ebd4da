/*
 * Checks how a tool describes itself and how its folders are derived from the place of its program
 * file. The path rules come first, since the folder results are compared as cleaned texts with
 * forward slashes. The FolderRules fixture then builds small trees in a temporary folder,
 * overrides the program file path and reads back the root, settings, own and data folders. Tests
 * that need an installed host write its path to the registry store, which the base fixture
 * redirects to a file of its own.
 */
#include "TestUtil.h"

#include "RegistryHelper.h"
#include "RegistryStore.h"
#include "ToolIdentity.h"

namespace {

velk::ToolInfo ondrixInfo()
{
    velk::ToolInfo info;
    info.name = "Ondrix";
    info.version = "1.2.3";
    info.dataPatterns = {"*.mp4", "* Render-Delay.txt"};
    info.programFiles = {"Flashbeep.mp4"};
    return info;
}

TEST(ToolInfoRecord, StartsEmptyThenReplacedWholeAndStaysOneObject)
{
    // The empty state was recorded by main, because by the time this test runs another one may
    // already have set the record.
    EXPECT_TRUE(g_toolInfoEmptyAtStart);

    // The address is taken before the first set. Callers that hold this reference must see later
    // records through it, so setToolInfo has to assign into the same object.
    const velk::ToolInfo* first = &velk::toolInfo();
    velk::setToolInfo(ondrixInfo());
    const velk::ToolInfo copy = velk::toolInfo();
    EXPECT_EQ(copy.name, "Ondrix");
    EXPECT_EQ(copy.dataPatterns.size(), 2);

    velk::ToolInfo other;
    other.name = "Other";
    velk::setToolInfo(other);
    EXPECT_EQ(&velk::toolInfo(), first);
    EXPECT_EQ(velk::toolInfo().name, "Other");
    EXPECT_TRUE(velk::toolInfo().version.isEmpty());
    EXPECT_TRUE(velk::toolInfo().dataPatterns.isEmpty()) << "lists are replaced, not merged";
    EXPECT_TRUE(velk::toolInfo().programFiles.isEmpty());
    // An earlier copy keeps what it had.
    EXPECT_EQ(copy.name, "Ondrix");
    EXPECT_EQ(copy.programFiles, QStringList{"Flashbeep.mp4"});
}

TEST(PathRules, Clean)
{
    // Outer spaces go, backslashes become slashes, dot segments are resolved and closing
    // separators are dropped. A root keeps its separator: "D:\Tools\..\" becomes "D:/", not "D:".
    // A bare "c:" has none and gets none added.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"  C:\\Tools\\Ondrix\\  ", "C:/Tools/Ondrix"},
        {"C:\\", "C:/"},
        {"c:", "c:"},
        {"D:\\Tools\\..\\", "D:/"},
        {"C:/Tools/Ondrix.exe", "C:/Tools/Ondrix.exe"},
        {"/", "/"},
        {"/a/./b/../c//", "/a/c"},
        {"/a\\\\b///", "/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velk::clean(c.in), QString(c.out)) << "input " << c.in;
}

TEST(PathRules, SamePathAndInsideOrSame)
{
    QTemporaryDir tmp;
    const QString t = tmp.path();
    QDir().mkpath(t + "/Dir/sub");
    // This folder shares its first letter with the "/a" asked about further down, to catch a plain
    // text prefix test.
    QDir().mkpath(t + "/ab");
    touch(t + "/ab/x");
    touch(t + "/Dir/sub/f.txt");
    QFile::link(t + "/Dir", t + "/link");

    // Neither exists: cleaned texts, ignoring case.
    EXPECT_TRUE(velk::samePath(t + "/No/Such", t + "\\no\\such\\"));
    EXPECT_FALSE(velk::samePath(t + "/No/Such", t + "/No/Such2"));
    // One exists: cleaned texts as well.
    EXPECT_TRUE(velk::samePath(t + "/Dir", t + "/dir/"));
    EXPECT_FALSE(velk::samePath(t + "/Dir", t + "/Dir2"));
    // Both exist: links resolved.
    EXPECT_TRUE(velk::samePath(t + "/link/sub", t + "/Dir/sub"));

    EXPECT_TRUE(velk::insideOrSame(t + "/Dir/sub/f.txt", t + "/Dir"));
    EXPECT_TRUE(velk::insideOrSame(t + "/Dir", t + "/Dir/"));
    EXPECT_TRUE(velk::insideOrSame(t + "/link/sub", t + "/Dir"));
    EXPECT_FALSE(velk::insideOrSame(t + "/ab/x", t + "/a")) << "same leading letters is not inside";
    EXPECT_FALSE(velk::insideOrSame(t + "/Dir", t + "/Dir/sub"));
    // Both paths have to exist. This one would lie inside by its text alone, yet the answer is no.
    EXPECT_FALSE(velk::insideOrSame(t + "/Dir/missing", t + "/Dir"));
    EXPECT_FALSE(velk::insideOrSame(t + "/ab/x", t + "/missing"));
    // The root already ends in a separator. A prefix built by adding another one would be "//" and
    // match nothing. The file has to exist on the test machine.
    EXPECT_TRUE(velk::insideOrSame("/etc/hostname", "/"));
}

// Folder rules with the program file placed in temporary trees.
class FolderRules : public RegistryFixture {
protected:
    void SetUp() override
    {
        // The base goes first: it checks the temporary folder that t is taken from and redirects
        // the registry before a test can write to it.
        RegistryFixture::SetUp();
        velk::setToolInfo(ondrixInfo());
        t = tmp.path();
    }
    void TearDown() override
    {
        // The override is process-wide and would outlive the test. RealProgramPathIsThisTest never
        // calls runFrom and expects the path of the running program.
        velk::detail::setExeFileForTest(QString());
        RegistryFixture::TearDown();
    }
    // Puts a file at the path before naming it as the program file, so the folder rules work on a
    // path that exists.
    void runFrom(const QString& exe)
    {
        touch(exe);
        velk::detail::setExeFileForTest(exe);
    }
    QString t;
};

TEST_F(FolderRules, StandAloneFolder)
{
    runFrom(t + "/Tools/Ondrix");
    EXPECT_EQ(velk::exeFile(), t + "/Tools/Ondrix");
    EXPECT_EQ(velk::exeDir(), t + "/Tools");
    EXPECT_EQ(velk::toolRoot(), t + "/Tools");
    EXPECT_FALSE(velk::insideVistrel());
    EXPECT_EQ(velk::settingsPath(), t + "/Tools/Ondrix.json");
    EXPECT_EQ(velk::ownDir(), t + "/Tools");
    // ondrixInfo sets no dataFolder, so there is no data folder to report.
    EXPECT_EQ(velk::dataDir(), QString());
}

TEST_F(FolderRules, InsideHostBinFolder)
{
    // This file next to the tool is what marks a host. With it, settings go to a folder named
    // after the tool under the root; without it, as in the BIN test below, they lie directly in
    // the root.
    touch(t + "/Vistrel/bin/Vistrel.exe");
    runFrom(t + "/Vistrel/bin/Ondrix");
    EXPECT_EQ(velk::exeDir(), t + "/Vistrel/bin");
    EXPECT_EQ(velk::toolRoot(), t + "/Vistrel");
    EXPECT_TRUE(velk::insideVistrel());
    EXPECT_EQ(velk::settingsPath(), t + "/Vistrel/Ondrix/Ondrix.json");
    EXPECT_EQ(velk::ownDir(), t + "/Vistrel/Ondrix");

    velk::ToolInfo info = ondrixInfo();
    // The data folder is joined to toolRoot, not to ownDir, so the result has no "Ondrix" part.
    info.dataFolder = "Data";
    velk::setToolInfo(info);
    EXPECT_EQ(velk::dataDir(), t + "/Vistrel/Data") << "the data folder does not depend on the host";
}

TEST_F(FolderRules, BinFolderWithoutHostIgnoresCase)
{
    runFrom(t + "/x/BIN/Ondrix");
    EXPECT_EQ(velk::toolRoot(), t + "/x");
    EXPECT_FALSE(velk::insideVistrel());
    EXPECT_EQ(velk::settingsPath(), t + "/x/Ondrix.json");
    EXPECT_EQ(velk::ownDir(), t + "/x");
}

TEST_F(FolderRules, RealProgramPathIsThisTest)
{
    EXPECT_EQ(QFileInfo(velk::exeFile()).fileName(), "base_tests");
    EXPECT_TRUE(QFileInfo(velk::exeFile()).isAbsolute());
}

TEST_F(FolderRules, IntegratedInNeedsTheProgramFile)
{
    EXPECT_FALSE(velk::integratedIn(QString()));
    EXPECT_FALSE(velk::integratedIn(t + "/Host"));
    // Creates a directory that carries the program's file name, so a mere existence check would
    // wrongly accept it.
    QDir().mkpath(t + "/Host/bin/Ondrix.exe");
    EXPECT_FALSE(velk::integratedIn(t + "/Host")) << "a folder of that name is not the program";
    touch(t + "/Host2/bin/Ondrix.exe");
    EXPECT_TRUE(velk::integratedIn(t + "/Host2"));
}

TEST_F(FolderRules, VistrelRootNeedsHostProgram)
{
    EXPECT_EQ(velk::vistrelRoot(), QString()) << "no key";

    ASSERT_TRUE(vistrel::registry::setString("Software\\Vistrel", "InstallPath", t + "/Empty"));
    QDir().mkpath(t + "/Empty");
    EXPECT_EQ(velk::vistrelRoot(), QString()) << "folder without bin/Vistrel.exe";

    touch(t + "/Host/bin/Vistrel.exe");
    // The stored text has outer spaces, backslashes and a closing separator, and the result must
    // come back cleaned. The host program is created first because the root is accepted only with
    // it in place.
    ASSERT_TRUE(vistrel::registry::setString("Software\\Vistrel", "InstallPath", " " + t + "\\Host\\ "));
    EXPECT_EQ(velk::vistrelRoot(), t + "/Host");

    // Writes a number under the same value name, so the valid path from before is gone and must
    // not be returned.
    ASSERT_TRUE(vistrel::registry::setDword("Software\\Vistrel", "InstallPath", 1));
    EXPECT_EQ(velk::vistrelRoot(), QString()) << "wrong type";
}

TEST_F(FolderRules, ExpandRoot)
{
    // The program starts outside any host, so the last fallback cannot step in early. The root is
    // looked for in this order: the one given, the registered host, then the tool's own root if it
    // runs inside a host. If none is found, the placeholder is replaced by nothing.
    runFrom(t + "/Tools/Ondrix");
    // Given root: any letter case of the placeholder, no doubled separator.
    EXPECT_EQ(velk::expandRoot("%vistrelroot%\\rec\\take.mp4", t + "\\Host\\"), t + "/Host/rec/take.mp4");
    EXPECT_EQ(velk::expandRoot("%VISTRELROOT%/a|%VistrelRoot%/b", "/h"), "/h/a|/h/b");
    // No placeholder: only the separators change.
    EXPECT_EQ(velk::expandRoot("D:\\rec\\take.mp4", "/h"), "D:/rec/take.mp4");
    // Stand-alone, no registry value: the placeholder goes away.
    EXPECT_EQ(velk::expandRoot("%VistrelRoot%/rec.mp4", QString()), "/rec.mp4");

    // The installed host stands in for an empty root.
    touch(t + "/Host/bin/Vistrel.exe");
    ASSERT_TRUE(vistrel::registry::setString("Software\\Vistrel", "InstallPath", t + "/Host/"));
    EXPECT_EQ(velk::expandRoot("%VistrelRoot%/rec.mp4", QString()), t + "/Host/rec.mp4");

    // Without a registered host, a tool running inside one uses its root.
    ASSERT_TRUE(vistrel::registry::removeValue("Software\\Vistrel", "InstallPath"));
    touch(t + "/V/bin/Vistrel.exe");
    runFrom(t + "/V/bin/Ondrix");
    EXPECT_EQ(velk::expandRoot("%VistrelRoot%/rec.mp4", QString()), t + "/V/rec.mp4");
}

} // namespace
