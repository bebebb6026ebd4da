/*
 * Checks the install, export and move functions by building small hosts and tools out of plain
 * files, running one operation and reading the disk and the message text back. The tests share the
 * World fixture under the name Install, which gives them a temporary home, registry and trash, so
 * nothing outside is touched. Tests that compare messages set velk::g_lang first, because the
 * fixture does not. Tests of the move offer queue their answers in BoxAnswers before the call: its
 * timer clicks them while offerMove is still waiting for its boxes.
 */
#include "Fixture.h"
#include "Install.h"
#include "Localize.h"
#include "BoxAnswers.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace {

// Walks the whole tree below the folder, hidden entries included, because a swap that was cut
// short could leave its side files in the root or in bin. An empty list after a copy means that
// neither ending was left behind.
QStringList leftovers(const QString& dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(".new") || f.endsWith(".old"))
            found << f;
    }
    return found;
}

// Looks every 20 ms until the file is there or the time is up. It tells only that the file exists,
// not that its content is complete, so callers that read the file wait a little longer.
bool waitForFile(const QString& path, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(path) && clock.elapsed() < ms)
        QThread::msleep(20);
    // Asked once more after the loop, so a file that appears during the last sleep still counts.
    return QFileInfo::exists(path);
}

} // namespace

using Install = World;

// Each case becomes a file of its own, v0.dll, v1.dll and so on. A version that cannot be read
// must come back as a null version, whose text is empty, which is why damaged files are compared
// with an empty string.
TEST_F(Install, PeVersionOfTheHostQtLibrary)
{
    struct Case {
        QByteArray file;
        QString version; // empty: could not be determined
    } cases[] = {
        {pegen::makePe(6, 11, 1, 7), "6.11.1"},
        {pegen::makePe(6, 12, 0), "6.12.0"},
        {pegen::makePe(6, 11, 0), "6.11.0"},
        {pegen::makePe(6, 11, 1, 0, 3), ""},           // resources, but no version information
        {pegen::makePe(6, 11, 1).left(0x260), ""},      // cut off inside the resources
        {pegen::makePe(6, 11, 1).left(0x100), ""},      // cut off inside the headers
        {"MZ but nothing else", ""},
        {"\x7f" "ELF not a PE file at all", ""},
        {QByteArray(), ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString path = t + QString("/v%1.dll").arg(i++);
        pegen::writeFile(path, c.file);
        // The counter already moved on when the path was built, so the third case, v2.dll, is
        // reported as i - 1 = 2.
        EXPECT_EQ(velk::os::peFileVersion(path).toString(), c.version) << "case " << i - 1;
    }
    EXPECT_TRUE(velk::os::peFileVersion(t + "/missing.dll").isNull());
}

// The limit is 6.11.1. Version 6.11.0 is one patch short and fails, 6.11.1 itself passes, and
// 6.12.0 passes although its patch number is lower: the version must be compared as a whole, not
// part by part.
TEST_F(Install, HostQtTest)
{
    velk::g_lang = 1;
    QString err;
    EXPECT_FALSE(velk::detail::qtCompatible(makeHost("old", 6, 11, 0), &err));
    EXPECT_EQ(err, "Vistrel uses Qt 6.11.0, Ondrix needs Qt 6.11.1. Please update Vistrel first.");
    EXPECT_TRUE(velk::detail::qtCompatible(makeHost("same", 6, 11, 1), &err));
    EXPECT_TRUE(velk::detail::qtCompatible(makeHost("newer", 6, 12, 0), &err));
    // Replaces the valid library that makeHost wrote. A version that cannot be determined counts
    // as a refusal, with a message of its own.
    const QString broken = makeHost("broken");
    pegen::writeFile(broken + "/bin/Qt6Core.dll", "not a library");
    EXPECT_FALSE(velk::detail::qtCompatible(broken, &err));
    EXPECT_EQ(err, "The Qt version of Vistrel could not be determined:\n" + broken + "/bin/Qt6Core.dll");
}

// A host gets two program files: the tool's root copy goes to the host's root, and the running
// file bin/Ondrix goes to the host's bin under the name Ondrix.exe. The settings move from beside
// the tool into the Ondrix folder inside the host.
TEST_F(Install, ProgramCopyPlacesBothCopiesAndTheSettings)
{
    const QString tool = makeTool("tool");
    writeText(tool + "/Ondrix.json", R"({"lang":"fr"})");
    const QString host = makeHost("host");
    QString err;
    ASSERT_TRUE(velk::detail::copyProgram(host, &err)) << err.toStdString();
    EXPECT_EQ(readText(host + "/Ondrix.exe"), readText(tool + "/Ondrix.exe"));
    EXPECT_EQ(readText(host + "/bin/Ondrix.exe"), readText(tool + "/bin/Ondrix"));
    EXPECT_TRUE(QFileInfo(host + "/bin/Ondrix.exe").isExecutable()) << "the copy must start";
    EXPECT_EQ(readText(host + "/Ondrix/Ondrix.json"), R"({"lang":"fr"})");
    EXPECT_TRUE(leftovers(host).isEmpty()) << leftovers(host).join(", ").toStdString();

    // Again over the installed copy: the settings inside the host are never replaced.
    writeText(host + "/Ondrix/Ondrix.json", R"({"lang":"de"})");
    // Until here both sources held the same script. With different bytes, the second copy also
    // shows that the host's root file comes from the tool's root copy and that an existing program
    // file is replaced.
    writeText(tool + "/Ondrix.exe", "newer copy");
    ASSERT_TRUE(velk::detail::copyProgram(host, &err));
    EXPECT_EQ(readText(host + "/Ondrix.exe"), "newer copy");
    EXPECT_EQ(readText(host + "/Ondrix/Ondrix.json"), R"({"lang":"de"})");
    EXPECT_TRUE(leftovers(host).isEmpty());
}

// The two program files must change together or not at all. The bin target is blocked, so the root
// file, which could be replaced without trouble, has to return to its earlier state.
TEST_F(Install, ProgramCopyRollsBackWhenASwapFails)
{
    velk::g_lang = 1;
    const QString tool = makeTool("tool");
    const QString host = makeHost("host");
    // An older copy in the root; a folder with a file in it where the program in bin belongs.
    writeText(host + "/Ondrix.exe", "old copy");
    // writeText makes the missing parent folders, so bin/Ondrix.exe becomes a folder. With a file
    // inside, it cannot be replaced by renaming a file over it.
    writeText(host + "/bin/Ondrix.exe/keep.txt", "x");
    QString err;
    EXPECT_FALSE(velk::detail::copyProgram(host, &err));
    EXPECT_EQ(err, "Could not copy:\n" + tool + "/bin/Ondrix\n->\n" + host + "/bin/Ondrix.exe");
    EXPECT_EQ(readText(host + "/Ondrix.exe"), "old copy") << "the earlier pair gets its old file back";
    EXPECT_EQ(readText(host + "/bin/Ondrix.exe/keep.txt"), "x");
    EXPECT_TRUE(leftovers(host).isEmpty()) << leftovers(host).join(", ").toStdString();

    // Without an earlier copy the new one goes again.
    QFile::remove(host + "/Ondrix.exe");
    EXPECT_FALSE(velk::detail::copyProgram(host, &err));
    EXPECT_FALSE(QFileInfo::exists(host + "/Ondrix.exe"));
    EXPECT_TRUE(leftovers(host).isEmpty());

    // A missing source fails at staging and leaves nothing behind.
    QDir(host + "/bin/Ondrix.exe").removeRecursively();
    QFile::remove(tool + "/Ondrix.exe");
    EXPECT_FALSE(velk::detail::copyProgram(host, &err));
    EXPECT_EQ(err, "Could not copy:\n" + tool + "/Ondrix.exe\n->\n" + host + "/Ondrix.exe");
    // The blocking folder is gone by now and the source for bin is intact, so only the missing
    // root copy stops the work. One missing source must keep the other file out of the host too.
    EXPECT_FALSE(QFileInfo::exists(host + "/bin/Ondrix.exe"));
    EXPECT_TRUE(leftovers(host).isEmpty());
}

// Puts one file of each kind through a single move: a taken name, identical content, a name
// without a suffix, a nested file and a JSON list to merge. The source must end up empty whichever
// way a file was handled.
TEST_F(Install, TreeTransferRenamesSkipsIdenticalAndMerges)
{
    velk::ToolInfo info = ondrixInfo();
    // A rule names a file relative to the tree and, after the colon, the key of the list to merge.
    // The second rule has an empty path and must not disturb the first.
    info.mergeRules = {"data/list.json:items", ":ignored"};
    velk::setToolInfo(info);
    const QString from = t + "/from", to = t + "/to";
    writeText(from + "/Test Render-Delay.txt", "new");
    writeText(to + "/Test Render-Delay.txt", "old");
    writeText(to + "/Test Render-Delay (2).txt", "older");
    writeText(from + "/same.mp4", "identical bytes");
    writeText(to + "/same.mp4", "identical bytes");
    writeText(from + "/notes", "mine");
    writeText(to + "/notes", "theirs");
    writeText(from + "/sub/deep/a.txt", "a");
    writeText(from + "/data/list.json",
              R"({"items":[{"name":"A","v":1},{"name":"B","v":5},{"name":"C","v":9}]})");
    writeText(to + "/data/list.json",
              R"j({"keep":true,"items":[{"name":"A","v":2},{"name":"B (2)","v":5}]})j");

    velk::TreeStats stats;
    velk::detail::transferTree(from, to, true, stats);
    // The plain name and (2) are both taken, so the next free number is 3. The number goes before
    // the suffix; a name without a suffix, such as notes, gets it at the end.
    EXPECT_EQ(readText(to + "/Test Render-Delay (3).txt"), "new");
    EXPECT_EQ(readText(to + "/Test Render-Delay.txt"), "old");
    EXPECT_EQ(readText(to + "/notes (2)"), "mine");
    EXPECT_EQ(readText(to + "/sub/deep/a.txt"), "a");
    // Moved are the Render-Delay text, notes and a.txt, which makes 3. The first two got a new
    // name and are counted again under renamed. The identical and the merged file have counters of
    // their own and are not part of the 3.
    EXPECT_EQ(stats.moved, 3);
    EXPECT_EQ(stats.renamed, 2);
    EXPECT_EQ(stats.identical, 1);
    EXPECT_EQ(stats.merged, 1);
    EXPECT_TRUE(stats.failed.isEmpty());

    // The target is the base of the merge: its other keys survive and its entries stay in front,
    // with the new ones added behind them in the source's order.
    const QJsonObject merged = QJsonDocument::fromJson(readText(to + "/data/list.json")).object();
    EXPECT_TRUE(merged.value("keep").toBool());
    QStringList names;
    for (const QJsonValue& v : merged.value("items").toArray())
        names << v.toObject().value("name").toString();
    EXPECT_EQ(names, QStringList({"A", "B (2)", "A (2)", "C"}))
        << "A clashes and gets the first free number; B is there as B (2)";

    // Moved: the source keeps only its top folder.
    EXPECT_TRUE(QFileInfo(from).isDir());
    // Hidden entries are listed as well. The identical and the merged file are gone from the
    // source too, although neither arrived as a file of its own.
    EXPECT_TRUE(QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The first half copies with filters, the second moves the same source without any. That works
// because copying leaves all four files where they were.
TEST_F(Install, TreeTransferCopiesWithFiltersAndKeepsFoldersOfFailedFiles)
{
    const QString from = t + "/from", to = t + "/to";
    writeText(from + "/Clip.MP4", "c");
    writeText(from + "/.hidden.mp3", "h");
    writeText(from + "/x.txt", "x");
    writeText(from + "/sub/y.mp4", "y");
    velk::TreeStats copied;
    velk::detail::transferTree(from, to, false, copied, {"*.mp4", "*.mp3"});
    // The counter serves copies as well as moves. Clip.MP4 matches *.mp4 despite its capitals and
    // the hidden file counts, while sub/y.mp4 is left out although its name matches: with filters,
    // only the top folder is searched.
    EXPECT_EQ(copied.moved, 2);
    EXPECT_TRUE(QFileInfo::exists(to + "/Clip.MP4"));
    EXPECT_TRUE(QFileInfo::exists(to + "/.hidden.mp3"));
    EXPECT_FALSE(QFileInfo::exists(to + "/x.txt"));
    EXPECT_FALSE(QFileInfo::exists(to + "/sub/y.mp4"));
    EXPECT_TRUE(QFileInfo::exists(from + "/Clip.MP4")) << "a copy leaves the source";

    // A file where a destination folder should be: that file fails, the rest moves.
    const QString to2 = t + "/to2";
    writeText(to2 + "/sub", "a file, not a folder");
    velk::TreeStats moved;
    velk::detail::transferTree(from, to2, true, moved);
    // Failed files are listed by their source path, where the user can still find them. The folder
    // around such a file has to stay, or the file would be lost with it.
    EXPECT_EQ(moved.failed, QStringList{from + "/sub/y.mp4"});
    EXPECT_TRUE(QFileInfo::exists(from + "/sub/y.mp4"));
    EXPECT_FALSE(QFileInfo::exists(from + "/x.txt"));
}

// The plan lists the data folder first, then the files picked by pattern, then the extra folders.
// Sources without a single file are left out, so the user is not asked about nothing.
TEST_F(Install, DataTransfersOnlyFromSourcesWithFiles)
{
    velk::ToolInfo info = ondrixInfo();
    info.dataFolder = "Data";
    info.dataFolders = {"presets", "empty"};
    velk::setToolInfo(info);
    const QString from = t + "/from";
    // A hidden file in a subfolder is enough to make the data folder count as filled.
    writeText(from + "/Data/x/.h", "h");
    writeText(from + "/rec.mkv", "r");
    writeText(from + "/presets/p", "p");
    // Folders alone are not data: empty holds just another folder and gets no entry.
    QDir().mkpath(from + "/empty/deeper");
    const QList<velk::Transfer> list = velk::detail::dataTransfers(from, from, t + "/r", t + "/r/Ondrix");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].from, from + "/Data");
    EXPECT_EQ(list[0].to, t + "/r/Data");
    EXPECT_EQ(list[1].filters, info.dataPatterns);
    EXPECT_EQ(list[1].to, t + "/r/Ondrix");
    EXPECT_EQ(list[2].from, from + "/presets");

    // rec.mkv was the only file that matched a pattern. Without it the pattern entry disappears
    // and the two folder entries remain.
    QFile::remove(from + "/rec.mkv");
    EXPECT_EQ(velk::detail::dataTransfers(from, from, t + "/r", t + "/r/Ondrix").size(), 2);
}

// Goes through the refusals first, then a real install that moves the data, then a second install
// into the same host that copies it. The later steps build on the files the earlier ones left.
TEST_F(Install, InstallIntoTheHost)
{
    velk::g_lang = 1;
    const QString tool = makeTool("tool");
    QString err;
    // The path is cleaned before use: the message shows it without the outer spaces and the
    // trailing backslash.
    EXPECT_FALSE(velk::installInto(" " + t + "/nohost\\ ", &err));
    EXPECT_EQ(err, "No Vistrel found in " + t + "/nohost.");
    EXPECT_FALSE(velk::installInto("", &err));
    // The path is empty, so only the full stop that ends the sentence follows the word "in".
    EXPECT_EQ(err, "No Vistrel found in .");

    // Turns the tool's own folder into a host for a moment. It has no Qt library, so the expected
    // message also shows that this check comes before the version test. The detour through bin/..
    // must still be recognised as the same folder.
    writeText(tool + "/bin/Vistrel.exe", "host");
    EXPECT_FALSE(velk::installInto(tool + "/bin/../", &err));
    EXPECT_EQ(err, "Ondrix already runs from this Vistrel folder.");
    QFile::remove(tool + "/bin/Vistrel.exe");

    EXPECT_FALSE(velk::installInto(makeHost("oldhost", 6, 10, 2), &err));
    EXPECT_EQ(err, "Vistrel uses Qt 6.10.2, Ondrix needs Qt 6.11.1. Please update Vistrel first.");
    // The version is tested before anything is copied, so a refused host stays as it was.
    EXPECT_FALSE(QFileInfo::exists(t + "/oldhost/bin/Ondrix.exe"));

    const QString host = makeHost("host");
    writeText(tool + "/Take 1.mp4", "take");
    writeText(tool + "/Cam Render-Delay.txt", "45");
    // Same name but different content, so the tool's take has to arrive as Take 1 (2).mp4.
    writeText(host + "/Ondrix/Take 1.mp4", "other take");
    QStringList notes;
    ASSERT_TRUE(velk::installInto(host, &err, &notes)) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(host + "/bin/Ondrix.exe"));
    EXPECT_EQ(readText(host + "/Ondrix/Take 1 (2).mp4"), "take");
    EXPECT_EQ(readText(host + "/Ondrix/Cam Render-Delay.txt"), "45");
    EXPECT_FALSE(QFileInfo::exists(tool + "/Take 1.mp4")) << "moved out of the tool's own folder";
    EXPECT_TRUE(notes.isEmpty());

    // A file of the user's beside the tool: the data is copied, and the line says where the originals stay.
    writeText(tool + "/Take 2.mp4", "take 2");
    // notes.txt matches none of the data patterns. Its presence alone turns the move into a copy
    // and adds the line in notes.
    writeText(tool + "/notes.txt", "stays");
    ASSERT_TRUE(velk::installInto(host, &err, &notes)) << err.toStdString();
    EXPECT_EQ(readText(host + "/Ondrix/Take 2.mp4"), "take 2");
    EXPECT_EQ(readText(tool + "/Take 2.mp4"), "take 2");
    EXPECT_TRUE(QFileInfo::exists(tool + "/notes.txt"));
    EXPECT_EQ(notes, QStringList{"Your data was copied to Vistrel; the originals stay in " + tool +
                                 ", because other files are kept there too."});
}

// The program is copied before the data, and a data failure does not undo it. A false result can
// therefore leave a host with the new program in it, while the data is still in the old place.
TEST_F(Install, InstallStopsAtTheFirstFailedDataFile)
{
    velk::g_lang = 1;
    const QString tool = makeTool("tool");
    const QString host = makeHost("host");
    writeText(tool + "/a.mp4", "a");
    // The tool's folder inside the host cannot be made: every data file fails, the program stays installed.
    writeText(host + "/Ondrix", "a file in the folder's place");
    QString err;
    EXPECT_FALSE(velk::installInto(host, &err));
    EXPECT_EQ(err, "Some files could not be moved:\n" + tool + "/a.mp4");
    EXPECT_TRUE(QFileInfo::exists(host + "/bin/Ondrix.exe"));
    EXPECT_TRUE(QFileInfo::exists(tool + "/a.mp4"));
}

// With the program in ~/bin the tool root is the home folder: the user's recordings there are not the tool's.
TEST_F(Install, DataNeverLeavesTheHomeFolderOrASystemFolder)
{
    // The fixture points HOME at this same folder, and makeTool puts the program into its bin. The
    // install itself must succeed; only the recordings stay behind.
    const QString home = t + "/home";
    makeTool("home");
    writeText(home + "/holiday.mp4", "mine");
    const QString host = makeHost("host");
    QString err;
    ASSERT_TRUE(velk::installInto(host, &err)) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(host + "/bin/Ondrix.exe"));
    EXPECT_TRUE(QFileInfo::exists(home + "/holiday.mp4"));
    EXPECT_FALSE(QFileInfo::exists(host + "/Ondrix/holiday.mp4"));

    EXPECT_FALSE(velk::detail::ownToolFolder(home));
    EXPECT_FALSE(velk::detail::ownToolFolder("/"));
    EXPECT_FALSE(velk::detail::ownToolFolder("/usr"));
    EXPECT_FALSE(velk::detail::ownToolFolder(t)) << "holds the home folder";
    const QString tool = makeTool("tool");
    EXPECT_TRUE(velk::detail::ownToolFolder(tool));
    QFile::remove(tool + "/Ondrix.exe");
    EXPECT_FALSE(velk::detail::ownToolFolder(tool)) << "without the program copy it is not the tool's folder";
}

// Exporting is the way back from a host to a stand-alone folder. It copies and never moves, so the
// host must be complete afterwards.
TEST_F(Install, ExportOutOfTheHost)
{
    velk::g_lang = 1;
    makeTool("tool");
    QString err;
    EXPECT_FALSE(velk::exportTool(t + "/out", &err));
    EXPECT_EQ(err, "This program does not run from a Vistrel folder.");

    const QString host = makeHost("Host");
    writeText(host + "/Ondrix.exe", "root copy");
    writeText(host + "/bin/Ondrix.exe", "program");
    // From here on the running program counts as part of the host. With the tool from makeTool,
    // the export above was refused.
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    for (const char* dll : {"Qt6Gui.dll", "Qt6Widgets.dll", "libstdc++-6.dll"})
        writeText(host + "/bin/" + dll, dll);
    writeText(host + "/bin/platforms/qwindows.dll", "p");
    writeText(host + "/bin/imageformats/sub/qjpeg.dll", "j");
    writeText(host + "/bin/Other.dll", "not ours");
    writeText(host + "/Ondrix/Ondrix.json", R"({"lang":"de"})");
    writeText(host + "/Ondrix/Take.mp4", "take");

    EXPECT_FALSE(velk::exportTool("  ", &err));
    EXPECT_EQ(err, "No target folder given.");
    // The lower-case and upper-case paths do not exist on a disk that tells case apart, so the
    // test for "inside" has to compare the paths as text, ignoring case and accepting backslashes,
    // as Windows would.
    for (const QString& inside : {host, host.toLower() + "/Sub", host.toUpper() + "\\bin\\x", host + "/Ondrix"}) {
        EXPECT_FALSE(velk::exportTool(inside, &err)) << inside.toStdString();
        EXPECT_TRUE(err.startsWith("The target folder lies inside this Vistrel folder:\n")) << err.toStdString();
    }

    ASSERT_TRUE(velk::exportTool(t + "/out/", &err)) << err.toStdString();
    // The export adds a folder with the tool's name to the given target, so /out/ becomes
    // /out/Ondrix.
    const QString dest = t + "/out/Ondrix";
    EXPECT_EQ(readText(dest + "/Ondrix.exe"), "root copy");
    EXPECT_EQ(readText(dest + "/bin/Ondrix.exe"), "program");
    EXPECT_EQ(readText(dest + "/bin/Qt6Core.dll"), readText(host + "/bin/Qt6Core.dll"));
    EXPECT_TRUE(QFileInfo::exists(dest + "/bin/Qt6Widgets.dll"));
    EXPECT_FALSE(QFileInfo::exists(dest + "/bin/Qt6Svg.dll")) << "missing in the host: skipped";
    EXPECT_FALSE(QFileInfo::exists(dest + "/bin/Other.dll"));
    EXPECT_EQ(readText(dest + "/bin/platforms/qwindows.dll"), "p");
    EXPECT_EQ(readText(dest + "/bin/imageformats/sub/qjpeg.dll"), "j");
    // Inside a host, settings and recordings lie in its Ondrix folder; a stand-alone tool keeps
    // them beside its program copy, so they land at the top of the export.
    EXPECT_EQ(readText(dest + "/Ondrix.json"), R"({"lang":"de"})");
    EXPECT_EQ(readText(dest + "/Take.mp4"), "take");
    EXPECT_TRUE(QFileInfo::exists(host + "/Ondrix/Take.mp4")) << "nothing leaves the host";
    EXPECT_TRUE(QFileInfo::exists(host + "/bin/Ondrix.exe"));

    // A failing copy names the file and the target.
    writeText(t + "/out2/Ondrix/bin/Ondrix.exe/x", "folder in the way");
    EXPECT_FALSE(velk::exportTool(t + "/out2", &err));
    EXPECT_EQ(err, "Could not copy:\n" + host + "/bin/Ondrix.exe\n->\n" + t + "/out2/Ondrix/bin/Ondrix.exe");
}

// The registered host gives the offer a target, so each refusal comes from the tool, the flag or
// the host's content. No answers are planned: a box that opened anyway would be rejected, and its
// entry in seen would fail the test.
TEST_F(Install, MoveOfferAsksOnlyAMovableTool)
{
    const QString host = makeHost("host");
    registerHost(host);
    BoxAnswers modal;
    bool flag = false;

    makeTool("flat", false);
    // Has to follow makeTool, which sets the running file to the one in bin.
    velk::detail::setExeFileForTest(t + "/flat/Ondrix"); // not in a "bin" folder
    writeText(t + "/flat/Ondrix", "x");
    EXPECT_FALSE(velk::offerMove(nullptr, &flag));
    makeTool("nocopy", false);
    EXPECT_FALSE(velk::offerMove(nullptr, &flag));
    makeTool("tool");
    flag = true;
    EXPECT_FALSE(velk::offerMove(nullptr, &flag)) << "don't ask again";
    EXPECT_TRUE(modal.seen.empty());

    flag = false;
    writeText(host + "/bin/Ondrix.exe", "already there");
    EXPECT_FALSE(velk::offerMove(nullptr, &flag));
    EXPECT_TRUE(modal.seen.empty());
}

// Covers both ways to say no: the answer No to the question, and Cancel while the host is running.
// Language 0 gives the German texts.
TEST_F(Install, MoveOfferDeclined)
{
    velk::g_lang = 0;
    const QString host = makeHost("host");
    registerHost(host);
    makeTool("tool");
    BoxAnswers modal;
    bool flag = false;
    modal.answer(QMessageBox::No, true);
    EXPECT_FALSE(velk::offerMove(nullptr, &flag));
    EXPECT_TRUE(flag);
    ASSERT_EQ(modal.seen.size(), 1u);
    // Points into modal.seen, so it must not be used after the clear() further down.
    const SeenBox& q = modal.seen[0];
    EXPECT_EQ(q.title, "In Vistrel verschieben");
    EXPECT_EQ(q.icon, QMessageBox::Question);
    EXPECT_EQ(q.defaultButton, "Nein");
    EXPECT_EQ(q.buttons.size(), 2);
    EXPECT_FALSE(q.checkText.isEmpty());
    EXPECT_TRUE(q.text.contains(host));

    // Host running (a real process of that name): Retry repeats the box, Cancel gives up.
    velk::detail::hostRunning = &velk::vistrelRunning;
    flag = false;
    const QString fakeHost = t + "/Vistrel.exe";
    // The copy gives the process the name that is looked for. Its 30 seconds outlast the boxes,
    // and it is killed at the end.
    QFile::copy("/usr/bin/sleep", fakeHost);
    QProcess running;
    running.start(fakeHost, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    modal.seen.clear();
    // Yes leads to the warning that the host is running, Retry finds it still running and shows
    // the warning again, and Cancel ends it: three boxes in all.
    modal.answer(QMessageBox::Yes, true);
    modal.answer(QMessageBox::Retry);
    modal.answer(QMessageBox::Cancel);
    EXPECT_FALSE(velk::offerMove(nullptr, &flag));
    EXPECT_FALSE(flag) << "the checkbox counts only when the answer is No";
    ASSERT_EQ(modal.seen.size(), 3u);
    EXPECT_EQ(modal.seen[1].text, velk::L("Vistrel is running. Please close Vistrel first."));
    EXPECT_EQ(modal.seen[1].defaultButton, "Wiederholen");
    EXPECT_EQ(modal.seen[2].text, modal.seen[1].text);
    running.kill();
    // Waits for the end, so that no process with the host's name outlives this test.
    running.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(host + "/bin/Ondrix.exe"));
}

// Follows an accepted offer through its five boxes. The answers are used up in order, so a box
// added or dropped in between shifts the ones after it.
TEST_F(Install, MoveOfferAcceptedCopiesMovesDataAndRestarts)
{
    velk::g_lang = 1;
    const QString host = makeHost("host");
    registerHost(host);
    const QString tool = makeTool("tool");
    writeText(tool + "/a.mp4", "a");
    writeText(tool + "/b.mp4", "b");
    // The same bytes as in the tool's b.mp4, so that file is skipped as identical and only a.mp4
    // counts as moved.
    writeText(host + "/Ondrix/b.mp4", "b");
    // Matches no data pattern: the settings travel with the program copy and do not appear in the
    // counts of the summary.
    writeText(tool + "/Ondrix.json", "{}");
    BoxAnswers modal;
    // Pictures of the boxes are saved only when the environment names a folder for them.
    if (qEnvironmentVariableIsSet("ONDRIX_TOOL_DIR") && QDir().mkpath(qEnvironmentVariable("ONDRIX_TOOL_DIR") + "/shots"))
        modal.shots = qEnvironmentVariable("ONDRIX_TOOL_DIR") + "/shots/move-offer-";
    modal.answer(QMessageBox::Yes);  // move?
    modal.answer(QMessageBox::Yes);  // data too?
    modal.answer(QMessageBox::Ok);   // summary
    modal.answer(QMessageBox::Yes);  // delete old folder?
    modal.answer(QMessageBox::Ok);   // restarts from there
    bool flag = false;
    EXPECT_TRUE(velk::offerMove(nullptr, &flag));
    ASSERT_EQ(modal.seen.size(), 5u);
    EXPECT_EQ(modal.seen[1].text, "Move your data to Vistrel as well?\n\n" + tool + "/*.mp4, *.mkv, *.mov, *.m4v, *.mp3, "
                                  "* Render-Delay.txt\n->\n" + host + "/Ondrix\n\nFiles already there are kept; new "
                                  "files with the same name get a suffix like \" (2)\".");
    EXPECT_EQ(modal.seen[1].defaultButton, "Yes");
    EXPECT_EQ(modal.seen[2].text, "Data moved: 1 files, 0 of them renamed, 0 merged, 1 identical skipped.");
    EXPECT_EQ(modal.seen[3].defaultButton, "No");
    EXPECT_EQ(modal.seen[4].text, "Ondrix is now part of Vistrel and restarts from there.");
    EXPECT_EQ(readText(host + "/Ondrix/a.mp4"), "a");
    EXPECT_TRUE(QFileInfo::exists(host + "/Ondrix/Ondrix.json"));

    // The copy in the host's bin folder was started with the restart switches.
    ASSERT_TRUE(waitForFile(t + "/started.txt", 5000));
    // The shell creates the file before echo writes into it; the pause lets the line arrive.
    QThread::msleep(100);
    // The new program gets this process's number, to wait for its end, and the old folder, because
    // the question about deleting it was answered with Yes.
    EXPECT_EQ(readText(t + "/started.txt").trimmed(),
              QString("--after-move %1 --trash-old %2").arg(QCoreApplication::applicationPid()).arg(tool).toUtf8());
}

// Twenty files fail, but the box must stay readable and names only the first twelve. It comes as
// an extra box after the summary, so there are six instead of five.
TEST_F(Install, MoveOfferListsTwelveFailedFiles)
{
    velk::g_lang = 1;
    const QString host = makeHost("host");
    registerHost(host);
    const QString tool = makeTool("tool");
    for (int i = 0; i < 20; ++i)
        writeText(tool + QString("/clip%1.mp4").arg(i, 2, 10, QChar('0')), "c");
    writeText(host + "/Ondrix", "a file in the folder's place");
    BoxAnswers modal;
    for (auto b : {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::No,
                   QMessageBox::Ok})
        modal.answer(b);
    bool flag = false;
    EXPECT_TRUE(velk::offerMove(nullptr, &flag));
    ASSERT_EQ(modal.seen.size(), 6u);
    EXPECT_EQ(modal.seen[2].text, "Data moved: 0 files, 0 of them renamed, 0 merged, 0 identical skipped.");
    const QStringList lines = modal.seen[3].text.split('\n');
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "Some files could not be moved:");
    EXPECT_EQ(lines[1], tool + "/clip00.mp4");
    EXPECT_EQ(lines[12], tool + "/clip11.mp4");
    ASSERT_TRUE(waitForFile(t + "/started.txt", 5000));
    QThread::msleep(100);
    // The question about the old folder was answered with No, so the restart must not carry the
    // switch that removes it.
    EXPECT_FALSE(readText(t + "/started.txt").contains("--trash-old"));
}

TEST_F(Install, RestartWaitsForTheOldProcessAndTrashesOnlyTheOldToolFolder)
{
    const QString host = makeHost("host");
    writeText(host + "/bin/Ondrix.exe", "new program");
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    BoxAnswers modal;

    QElapsedTimer clock;
    clock.start();
    // Linux gives out no process number this high, "abc" is not a number, and the third call has
    // no value at all. None of them may block the start.
    velk::afterMove({"prog", "--after-move", "999999999"}, nullptr);
    velk::afterMove({"prog", "--after-move", "abc"}, nullptr);
    velk::afterMove({"prog", "--after-move"}, nullptr);
    EXPECT_LT(clock.elapsed(), 1000) << "no process to wait for";

    QProcess old;
    old.start("/usr/bin/sleep", {"0.6"});
    ASSERT_TRUE(old.waitForStarted());
    clock.restart();
    velk::afterMove({"prog", "--after-move", QString::number(old.processId())}, nullptr);
    // The clock starts a little after the 0.6 second process does, so 400 ms leaves room for that.
    // The upper limit shows that the wait ends soon after the process.
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_LT(clock.elapsed(), 10000);
    old.waitForFinished();

    // Lies below the fixture's XDG_DATA_HOME, so the user's real trash is not used.
    const QString trash = t + "/home/.local/share/Trash/files";
    const auto trashOld = [&](const QString& dir) {
        velk::afterMove({"prog", "--after-move", "0", "--trash-old", dir}, nullptr);
    };
    // Not the old tool's folder: nothing goes.
    const QString noBin = t + "/nobin";
    writeText(noBin + "/Ondrix.exe", "copy");
    trashOld(noBin);
    const QString noCopy = t + "/nocopy";
    writeText(noCopy + "/bin/Ondrix.exe", "p");
    trashOld(noCopy);
    // The home folder gets both the root copy and the program in bin. It looks just like a tool
    // folder, so only being the home folder keeps it.
    writeText(t + "/home/Ondrix.exe", "p");
    writeText(t + "/home/bin/Ondrix.exe", "p");
    trashOld(t + "/home");
    trashOld("/");
    writeText(host + "/Ondrix.exe", "p");
    trashOld(host); // where the tool runs now
    trashOld(host + "/bin");
    for (const QString& d : {noBin, noCopy, t + "/home", host + "/bin"})
        EXPECT_TRUE(QFileInfo(d).isDir()) << d.toStdString();
    EXPECT_FALSE(QFileInfo::exists(trash + "/nobin"));

    const QString oldTool = t + "/oldtool";
    writeText(oldTool + "/Ondrix.exe", "p");
    writeText(oldTool + "/bin/Ondrix.exe", "p");
    // Has the root copy and the program in bin, and is neither home nor the running host, so it
    // may go. The trailing backslash must not hide that.
    trashOld(oldTool + "\\");
    EXPECT_FALSE(QFileInfo::exists(oldTool));
    EXPECT_TRUE(QFileInfo::exists(trash + "/oldtool/bin/Ondrix.exe"));
    EXPECT_TRUE(modal.seen.empty());
}
