// The user's files survive every install, move offer and export: folder trees with the tool inside the host's
// data folder, links into the host, a second and a nearly full file system, a file size limit, the user's other
// files beside the tool, pipes among the data, and installs killed at every step of their file work. After each,
// every file the user had is whole (same bytes) in at least one place.
#include "BoxAnswers.h"
#include "ChildRun.h"
#include "Fixture.h"
#include "Localize.h"
#include "Trees.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The child program is expected in the same folder as the test program.
QString childProgram()
{
    return QCoreApplication::applicationDirPath() + "/install_child";
}

// Creates the folders above the pipe as well. Returns false when the name is already taken,
// because mkfifo does not replace anything.
bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Dropping empty parts removes the one after the final newline, so a program that printed nothing
// gives an empty list and can be compared with QStringList().
QStringList lines(const QString& out)
{
    return out.split('\n', Qt::SkipEmptyParts);
}

// The arguments the started program noted (the fixture's program script writes them), waited for.
QByteArray startedWith(const QString& file)
{
    // The script runs as a separate process, so its file may be missing or half written at first.
    // The closing newline marks it as complete. After 20 seconds whatever is there is returned,
    // and the caller's comparison then fails.
    QElapsedTimer clock;
    clock.start();
    while (!readText(file).endsWith('\n') && clock.elapsed() < 20000)
        QThread::msleep(20);
    return readText(file).trimmed();
}

} // namespace

// Keeps a record of the files that belong to the user, so that a test can do its file work and
// then ask in one call whether all of them still exist somewhere.
class UserFiles : public World {
protected:
    // Writes a file of the user's and remembers its bytes.
    void user(const QString& path, const QByteArray& bytes)
    {
        // A failed assertion leaves this helper and not the calling test, so a file that could not
        // be written is reported but not recorded.
        ASSERT_TRUE(writeText(path, bytes)) << path.toStdString();
        userFiles.insert(path, bytes);
    }
    // Compares contents and not names, so a file that was moved or given a number still counts as
    // kept. Temporary and roll-back files do not count, even when they are complete.
    void expectAllWhole(const QStringList& dirs)
    {
        EXPECT_EQ(trees::lostFiles(userFiles, dirs), QStringList());
    }

    // The path where the file was first written, and its bytes. The path is not updated when the
    // file moves.
    QMap<QString, QByteArray> userFiles;
};

// ---- The built program on a table of folder trees: exit code, lines, and every file whole.

namespace {

// One case's tree, filled in by its make function and then used to run the program and to build
// the expected lines.
struct Layout {
    QString dir;  // the case's own folder
    QString tool; // tool root: bin/Ondrix is the built program, Ondrix.exe its copy
    QString host;
    QMap<QString, QString> env;
    // Largest file the started program may write, in bytes. Zero stands for no limit.
    qint64 fileLimit = 0;
    // Lives as long as the layout, so the file system is unmounted at the end of the case, after
    // all its checks.
    std::unique_ptr<trees::Tmpfs> mount;
};

} // namespace

// Each case builds a tree in its own folder and runs the real program with --install-into. The
// exit code, the printed lines, the user's files and the absence of leftovers are checked for all
// cases alike, and the check function adds what is special to one.
TEST_F(UserFiles, InstallTreesKeepEveryFileWhole)
{
    if (!QFileInfo(builtProgram()).isExecutable())
        GTEST_SKIP() << "the program has not been built";
    velk::g_lang = 1;
    // Puts two copies of the program where the build has them. QFile::copy does not overwrite, so
    // this returns false if either name is taken.
    const auto placeTool = [](const QString& dir) {
        QDir().mkpath(dir + "/bin");
        return QFile::copy(builtProgram(), dir + "/bin/Ondrix") && QFile::copy(builtProgram(), dir + "/Ondrix.exe");
    };
    // The smallest tree used here as a host: its program, and a Qt library whose version resource
    // says 6.11.1.
    const auto host = [this](Layout& l, const QString& root) {
        l.host = root;
        writeText(root + "/bin/Vistrel.exe", "host program");
        pegen::writeFile(root + "/bin/Qt6Core.dll", pegen::makePe(6, 11, 1));
    };
    // The object is stored even when mounting fails. The loop below needs it to tell a missing
    // mount from a tree that went wrong.
    const auto mountAt = [](Layout& l, const QString& dir, const QString& size) {
        l.mount = std::make_unique<trees::Tmpfs>(dir, size);
        return l.mount->mounted;
    };
    // Sizes follow the program's (a sanitizer build is larger): the program copies must fit where the
    // recording does not.
    const qint64 program = QFileInfo(builtProgram()).size();
    const qint64 mb = 1024 * 1024;
    // For a program of 10 MB the recording has 12 MB. The nearly full file system then holds 21
    // MB, enough for two program copies but not for the recording as well, and the file size limit
    // of 11 MB lies between the two. The floor of 3 MB keeps the same order for a very small
    // program.
    const QByteArray take = trees::randomBytes(std::max(3 * mb, program + 2 * mb), 1);
    const QString nearlyFull = QString("%1k").arg((2 * program + mb) / 1024);
    const QByteArray cam = "45\r\n";

    // One row of the table: how to build the tree, and what the run must return, print and leave
    // behind.
    struct Case {
        const char* name;
        // Builds the tree; false when it needs a facility that is missing (a mount).
        std::function<bool(Layout&)> make;
        int code;
        // A function and not a list, because the lines contain paths that are known only once the
        // tree is built.
        std::function<QStringList(const Layout&)> expected; // the lines printed
        std::function<void(const Layout&)> check;           // more to check afterwards
    };
    const QList<Case> cases = {
        {"the tool's own folder: the data moves",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             user(l.tool + "/Cam Render-Delay.txt", cam);
             return placeTool(l.tool);
         },
         0, [](const Layout&) { return QStringList(); },
         [&](const Layout& l) {
             // With nothing of the user's beside the tool but its data, the data is moved: it is
             // in the host and gone from the tool's folder.
             EXPECT_EQ(readText(l.host + "/Ondrix/Take.mp4"), take);
             EXPECT_FALSE(QFileInfo::exists(l.tool + "/Take.mp4"));
         }},
        {"unpacked into the host's data folder",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             // Source and destination of the data are the same folder. Treating the files there as
             // duplicates of themselves and removing them would lose them.
             l.tool = l.host + "/Ondrix";
             user(l.tool + "/Take.mp4", take);
             user(l.tool + "/Cam Render-Delay.txt", cam);
             return placeTool(l.tool);
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data stays in " + l.tool + ": it already is the data folder of Ondrix in Vistrel."};
         },
         [&](const Layout& l) {
             EXPECT_EQ(readText(l.tool + "/Take.mp4"), take);
             EXPECT_EQ(readText(l.tool + "/Cam Render-Delay.txt"), cam);
         }},
        {"the host's data folder is a link to the tool",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             // The same folder again, this time reached under two different paths, so comparing
             // the paths as text would not notice it.
             return placeTool(l.tool) && QFile::link(l.tool, l.host + "/Ondrix");
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data stays in " + l.tool + ": it already is the data folder of Ondrix in Vistrel."};
         },
         [&](const Layout& l) { EXPECT_EQ(readText(l.tool + "/Take.mp4"), take); }},
        {"the host on a second file system",
         [&](Layout& l) {
             // Room for the two program copies, the recording and 8 MB more. With a 10 MB program
             // that is 20 + 12 + 8 = 40 MB.
             if (!mountAt(l, l.dir + "/mnt", QString("%1k").arg((2 * program + take.size() + 8 * mb) / 1024)))
                 return false;
             // The host is written after the mount, because mounting hides whatever was in the
             // folder before.
             host(l, l.dir + "/mnt/host");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             user(l.tool + "/Cam Render-Delay.txt", cam);
             return placeTool(l.tool);
         },
         0, [](const Layout&) { return QStringList(); },
         [&](const Layout& l) {
             // Files cannot be renamed from one file system to another, so the recording has to be
             // copied and its source removed. Both halves are checked.
             EXPECT_EQ(readText(l.host + "/Ondrix/Take.mp4"), take);
             EXPECT_FALSE(QFileInfo::exists(l.tool + "/Take.mp4"));
         }},
        {"the host on a nearly full file system",
         [&](Layout& l) {
             if (!mountAt(l, l.dir + "/mnt", nearlyFull)) // the two program copies fit, the recording does not
                 return false;
             host(l, l.dir + "/mnt/host");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             user(l.tool + "/Cam Render-Delay.txt", cam);
             return placeTool(l.tool);
         },
         1, [](const Layout& l) { return QStringList{"Some files could not be moved: " + l.tool + "/Take.mp4"}; },
         [&](const Layout& l) {
             // The failed recording stays complete at its source and no cut-short file takes its
             // name in the host. The small text file still fits, so the printed line names the
             // recording alone.
             EXPECT_EQ(readText(l.tool + "/Take.mp4"), take);
             EXPECT_FALSE(QFileInfo::exists(l.host + "/Ondrix/Take.mp4"));
         }},
        {"a file size limit while copying",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             l.fileLimit = program + mb; // the program fits, the recording does not
             // A file that is not the tool's turns the move into a copy, which is why the expected
             // line speaks of files that could not be copied.
             user(l.tool + "/notes.txt", "the user's");
             user(l.tool + "/Take.mp4", take);
             user(l.tool + "/Cam Render-Delay.txt", cam);
             return placeTool(l.tool);
         },
         1, [](const Layout& l) { return QStringList{"Some files could not be copied: " + l.tool + "/Take.mp4"}; },
         [&](const Layout& l) { EXPECT_FALSE(QFileInfo::exists(l.host + "/Ondrix/Take.mp4")); }},
        {"the user's other files beside the tool",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/Downloads";
             // The notes do not belong to the tool, so this folder is taken for one the user keeps
             // other things in. The data is copied and every original stays.
             user(l.tool + "/notes.txt", "the user's");
             user(l.tool + "/holiday.mp4", "a holiday");
             user(l.tool + "/Take.mp4", take);
             return placeTool(l.tool);
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data was copied to Vistrel; the originals stay in " + l.tool +
                                ", because other files are kept there too."};
         },
         [&](const Layout& l) {
             EXPECT_EQ(readText(l.tool + "/holiday.mp4"), "a holiday");
             EXPECT_EQ(readText(l.host + "/Ondrix/Take.mp4"), take);
             EXPECT_EQ(readText(l.tool + "/Take.mp4"), take);
         }},
        {"the home folder",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/home";
             // The started program gets the tool's folder as its home, and the data there must
             // then be neither moved nor copied.
             l.env.insert("HOME", l.tool);
             user(l.tool + "/holiday.mp4", "a holiday");
             return placeTool(l.tool);
         },
         0, [](const Layout& l) { return QStringList{"Your data stays in " + l.tool + ": it is your home folder."}; },
         [&](const Layout& l) { EXPECT_FALSE(QFileInfo::exists(l.host + "/Ondrix/holiday.mp4")); }},
        {"the folder for temporary files",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tmp";
             // Here the tool's folder is the place for temporary files, which also keeps the data
             // where it is.
             l.env.insert("TMPDIR", l.tool);
             user(l.tool + "/Take.mp4", take);
             return placeTool(l.tool);
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data stays in " + l.tool + ": it is the folder for temporary files."};
         },
         nullptr},
        {"the top folder of a drive",
         [&](Layout& l) {
             // The tool's folder is itself the mount point, which makes it the top of a file
             // system. The size must hold the two program copies and the recording.
             if (!mountAt(l, l.dir + "/stick", QString("%1k").arg((2 * program + take.size() + 8 * mb) / 1024)))
                 return false;
             host(l, l.dir + "/host");
             l.tool = l.dir + "/stick";
             user(l.tool + "/Take.mp4", take);
             return placeTool(l.tool);
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data stays in " + l.tool + ": it is the top folder of a drive."};
         },
         nullptr},
        {"a pipe among the data",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             // The name fits a recording but the entry is a pipe, and opening it would wait for a
             // writer. It is skipped with a line of its own, and because it stays behind, the data
             // is copied and not moved.
             return placeTool(l.tool) && makeFifo(l.tool + "/pipe.mp4");
         },
         0,
         [](const Layout& l) {
             return QStringList{"Skipped, not a regular file: " + l.tool + "/pipe.mp4",
                                "Your data was copied to Vistrel; the originals stay in " + l.tool +
                                    ", because other files are kept there too."};
         },
         [&](const Layout& l) { EXPECT_EQ(readText(l.host + "/Ondrix/Take.mp4"), take); }},
        {"the user's files in the tool's bin folder",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             // A stranger's file one level down, in the bin folder, must count just as one beside
             // the tool does.
             user(l.tool + "/bin/my notes.txt", "the user's");
             user(l.tool + "/Take.mp4", take);
             return placeTool(l.tool);
         },
         0,
         [](const Layout& l) {
             return QStringList{"Your data was copied to Vistrel; the originals stay in " + l.tool +
                                ", because other files are kept there too."};
         },
         [&](const Layout& l) {
             EXPECT_EQ(readText(l.host + "/Ondrix/Take.mp4"), take);
             EXPECT_EQ(readText(l.tool + "/Take.mp4"), take);
         }},
        {"a pipe as the host's Qt library",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             // The regular library written a moment ago has to go first, since a pipe cannot be
             // made under an existing name.
             QFile::remove(l.host + "/bin/Qt6Core.dll");
             l.tool = l.dir + "/tool";
             user(l.tool + "/Take.mp4", take);
             // Reading the version must not open the pipe and wait. The install ends with code 1
             // before it touches the data.
             return makeFifo(l.host + "/bin/Qt6Core.dll") && placeTool(l.tool);
         },
         1,
         [](const Layout& l) {
             return QStringList{"The Qt version of Vistrel could not be determined: " + l.host + "/bin/Qt6Core.dll"};
         },
         [&](const Layout& l) { EXPECT_EQ(readText(l.tool + "/Take.mp4"), take); }},
        {"a clash with a name that is only a suffix",
         [&](Layout& l) {
             host(l, l.dir + "/host");
             l.tool = l.dir + "/tool";
             // Everything in this name belongs to the suffix, so the part before it is empty. The
             // number goes between the two, which gives " (2).mp4" with a leading space.
             user(l.tool + "/.mp4", "the tool's");
             user(l.host + "/Ondrix/.mp4", "the host's");
             return placeTool(l.tool);
         },
         0, [](const Layout&) { return QStringList(); },
         [&](const Layout& l) {
             EXPECT_EQ(readText(l.host + "/Ondrix/ (2).mp4"), "the tool's");
             EXPECT_EQ(readText(l.host + "/Ondrix/.mp4"), "the host's");
         }},
    };

    // Collected and printed at the end, because GTEST_SKIP would leave the test and drop the
    // remaining cases.
    QStringList skipped;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forget the files of the case before, which lie outside this case's folder and would be
        // reported as lost.
        userFiles.clear();
        Layout l;
        l.dir = t + QString("/case%1").arg(i++);
        if (!c.make(l)) {
            // A false from make is acceptable only when a mount was tried and failed. Anything
            // else means the tree is wrong, and the test stops.
            ASSERT_TRUE(l.mount && !l.mount->mounted) << "the tree could not be built";
            if (trees::mountExpected())
                ADD_FAILURE() << "no second file system: " << l.mount->why.toStdString();
            skipped << QString("%1 (%2)").arg(c.name, l.mount->why);
            continue;
        }
        const ChildRun r = runProgram(l.tool + "/bin/Ondrix", {"--install-into", l.host}, l.env, l.fileLimit);
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        EXPECT_EQ(lines(r.out), c.expected(l));
        // The whole case folder is searched, including a file system mounted below it, so a file
        // may be at its source, in the host or in both.
        expectAllWhole({l.dir});
        EXPECT_EQ(trees::leftovers({l.dir}), QStringList());
        if (c.check)
            c.check(l);
    }
    if (!skipped.isEmpty())
        std::cout << "[  SKIPPED ] cases without a second file system: " << skipped.join("; ").toStdString() << "\n";
}

// Places one pipe among the plug-ins and one among the recordings. The export must go around both,
// name them in the order it meets them, program folder first, and still succeed.
TEST_F(UserFiles, ExportSkipsPipesAmongTheData)
{
    if (!QFileInfo(builtProgram()).isExecutable())
        GTEST_SKIP() << "the program has not been built";
    const QString host = makeHost("host");
    ASSERT_TRUE(QFile::copy(builtProgram(), host + "/bin/Ondrix.exe"));
    ASSERT_TRUE(QFile::copy(builtProgram(), host + "/Ondrix.exe"));
    user(host + "/Ondrix/Take.mp4", "take");
    ASSERT_TRUE(makeFifo(host + "/Ondrix/pipe.mp4"));
    ASSERT_TRUE(makeFifo(host + "/bin/platforms/pipe.dll"));
    const ChildRun r = runProgram(host + "/bin/Ondrix.exe", {"--export", t + "/out"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(lines(r.out), QStringList({"Skipped, not a regular file: " + host + "/bin/platforms/pipe.dll",
                                         "Skipped, not a regular file: " + host + "/Ondrix/pipe.mp4"}));
    EXPECT_EQ(readText(t + "/out/Ondrix/Take.mp4"), "take");
    EXPECT_FALSE(QFileInfo::exists(t + "/out/Ondrix/pipe.mp4"));
}

// ---- The file work underneath.

TEST_F(UserFiles, PathsResolveThroughLinksThatLeadNowhere)
{
    // One absolute link, one relative link, one whose target is missing and two that point at each
    // other.
    QDir().mkpath(t + "/real/sub");
    QFile::link(t + "/real", t + "/abs");
    QFile::link("real/sub", t + "/rel");
    QFile::link(t + "/missing/deeper", t + "/dangling");
    QFile::link(t + "/loop2", t + "/loop1");
    QFile::link(t + "/loop1", t + "/loop2");
    // In the second case rel leads to real/sub, and going up from there gives real, so the result
    // is real/y. Tidying the path as text first would remove "rel/.." and give y beside the links.
    // In the third case the part behind the missing target is appended unchanged.
    struct {
        QString path, resolved;
    } cases[] = {
        {t + "/abs/sub/x.mp4", t + "/real/sub/x.mp4"},
        {t + "/rel/../y", t + "/real/y"}, // ".." after a link goes up from where the link leads
        {t + "/dangling/bin/z", t + "/missing/deeper/bin/z"},
        {t + "/real/./new/../other", t + "/real/other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velk::os::resolvedPath(c.path), c.resolved) << c.path.toStdString();
    EXPECT_FALSE(velk::os::resolvedPath(t + "/loop1/x").isEmpty()) << "a loop ends, it does not hang";

    writeText(t + "/real/a", "a");
    // Two paths name the same file when their links lead to the same place, for folders as well. A
    // name that does not exist equals nothing.
    EXPECT_TRUE(velk::os::sameFile(t + "/real/a", t + "/abs/a"));
    EXPECT_TRUE(velk::os::sameFile(t + "/real", t + "/abs"));
    EXPECT_FALSE(velk::os::sameFile(t + "/real/a", t + "/real/b"));
}

TEST_F(UserFiles, CopiesAndMovesNeverHarmTheSource)
{
    const QByteArray bytes = trees::randomBytes(2500000, 7);
    // Large enough that the copy cannot be done with one small write.
    user(t + "/a.mp4", bytes);
    QFile::setPermissions(t + "/a.mp4", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A copy onto the same file under another name, or onto an existing name without replacing, fails.
    QFile::link(t + "/a.mp4", t + "/alias.mp4");
    // Replacing is allowed here, yet the destination is the source itself. Clearing the way for
    // the copy would risk the very file to be copied, so the call must refuse. The next line tries
    // the same in the other direction.
    EXPECT_FALSE(velk::os::copyFile(t + "/a.mp4", t + "/alias.mp4", true));
    EXPECT_FALSE(velk::detail::copyOver(t + "/alias.mp4", t + "/a.mp4"));
    writeText(t + "/taken.mp4", "taken");
    EXPECT_FALSE(velk::os::copyFile(t + "/a.mp4", t + "/taken.mp4", false));
    EXPECT_EQ(readText(t + "/taken.mp4"), "taken");
    // A copy replaces a link in its way, never what the link points to.
    writeText(t + "/target.txt", "stays");
    QFile::link(t + "/target.txt", t + "/link.mp4");
    // Writing through the link would overwrite target.txt. The link has to be replaced by a file
    // of its own, and the target must keep its text.
    EXPECT_TRUE(velk::os::copyFile(t + "/a.mp4", t + "/link.mp4", true));
    EXPECT_EQ(readText(t + "/target.txt"), "stays");
    EXPECT_EQ(readText(t + "/link.mp4"), bytes);
    EXPECT_TRUE(QFileInfo(t + "/link.mp4").isExecutable()) << "the copy keeps the permissions";
    // A pipe is neither copied nor moved, and never waited on.
    ASSERT_TRUE(makeFifo(t + "/pipe.mp4"));
    EXPECT_FALSE(velk::os::copyFile(t + "/pipe.mp4", t + "/p2.mp4", false));
    // A rename would work on a pipe without opening it, but the move refuses it all the same.
    EXPECT_FALSE(velk::os::moveFile(t + "/pipe.mp4", t + "/p3.mp4"));
    // A move never replaces a file.
    EXPECT_FALSE(velk::os::moveFile(t + "/a.mp4", t + "/taken.mp4"));
    EXPECT_EQ(readText(t + "/taken.mp4"), "taken");
    EXPECT_TRUE(velk::os::moveFile(t + "/a.mp4", t + "/b.mp4"));
    EXPECT_EQ(readText(t + "/b.mp4"), bytes);
    EXPECT_EQ(trees::leftovers({t}), QStringList());
}

// Runs transfers whose source and destination overlap in some way. A move that takes the
// destination for a separate copy would delete the last one there is.
TEST_F(UserFiles, TransferOntoItselfChangesNothing)
{
    const QString dir = t + "/data";
    user(dir + "/Take.mp4", "take");
    user(dir + "/Cam Render-Delay.txt", "45");
    user(dir + "/sub/deep.mp4", "deep");
    QFile::link(dir, t + "/alias");
    // The same folder, under its own name and through a link, as a filtered and a whole-tree move.
    for (const QString& to : {dir, t + "/alias", dir + "/"}) {
        for (const QStringList& filters : {ondrixInfo().dataPatterns, QStringList()}) {
            velk::TreeStats stats;
            velk::detail::transferTree(dir, to, true, stats, filters);
            // All counters stay at zero: the folders are recognised as one before any file in them
            // is looked at, not skipped file by file as identical.
            EXPECT_EQ(stats.moved + stats.identical + stats.renamed + int(stats.failed.size()), 0);
        }
    }
    // A whole tree into a folder inside itself, and out of a folder into its parent.
    velk::TreeStats stats;
    // How these two transfers are counted is left open. What matters is that every file is still
    // under its own path with its own bytes.
    velk::detail::transferTree(dir, dir + "/sub", true, stats);
    velk::detail::transferTree(dir + "/sub", dir, true, stats);
    for (auto it = userFiles.begin(); it != userFiles.end(); ++it)
        EXPECT_EQ(readText(it.key()), it.value()) << it.key().toStdString();

    // One file under two names: the source name is left alone, nothing is lost.
    const QString from = t + "/from", to = t + "/to";
    user(to + "/Take.mp4", "one file");
    QDir().mkpath(from);
    // The source is a link to the destination's file, so both names show the same bytes although
    // only one file exists. It counts as identical.
    QFile::link(to + "/Take.mp4", from + "/Take.mp4");
    velk::TreeStats linked;
    velk::detail::transferTree(from, to, true, linked, ondrixInfo().dataPatterns);
    EXPECT_EQ(linked.identical, 1);
    EXPECT_EQ(readText(to + "/Take.mp4"), "one file");

    // The numbered name a clash would take leads back to the source: it is the source, not a copy of it.
    user(from + "/b.mp4", "the tool's b");
    user(to + "/b.mp4", "the host's b");
    // The clash makes "b (2).mp4" the next name to try, and that name links back to the source.
    // Its bytes match, but removing the source as a duplicate would leave a link to nothing.
    QFile::link(from + "/b.mp4", to + "/b (2).mp4");
    velk::TreeStats numbered;
    // The filter limits this transfer to b.mp4, since the linked Take.mp4 from above is still in
    // the source folder.
    velk::detail::transferTree(from, to, true, numbered, {"b.mp4"});
    EXPECT_EQ(numbered.identical, 1);
    EXPECT_EQ(readText(from + "/b.mp4"), "the tool's b");
    EXPECT_EQ(readText(to + "/b.mp4"), "the host's b");
}

namespace {
// The hook in the file code is a plain function pointer and cannot carry captured variables, so
// the test's own function is kept here and called through stepHook.
std::function<void()> g_onStep;
void stepHook()
{
    // Empty between two rounds, while the hook itself stays installed.
    if (g_onStep)
        g_onStep();
}
// Calls g_onStep before every step of the file work while it lives.
struct StepHook {
    // There is one hook for the whole process, so two of these objects must not live at the same
    // time.
    StepHook() { velk::os::detail::onFileStep = &stepHook; }
    ~StepHook()
    {
        // Removed even when a test leaves early through an assertion. The stored function refers
        // to the test's local variables and must not be called after they are gone.
        velk::os::detail::onFileStep = nullptr;
        g_onStep = nullptr;
    }
};
} // namespace

// A recording still being written while it moves to another file system: the move is whole or does not happen,
// whatever step of it the writer hits.
TEST_F(UserFiles, AFileWrittenToWhileItMovesLosesNothing)
{
    // The second file system forces the move to copy and then delete, which gives a writer several
    // moments to interfere. The files are below the mount limit of 64 MB.
    NEED_TMPFS(mount, t + "/mnt", "64m");
    const QString src = t + "/Take.mp4", dst = t + "/mnt/Take.mp4";
    const QByteArray bytes = trees::randomBytes(2500000, 9), more = "and a little more";
    int steps = 0;
    StepHook hook;
    // A first, undisturbed move counts the steps, so the loop can hit each of them without knowing
    // what they are.
    g_onStep = [&] { ++steps; };
    ASSERT_TRUE(writeText(src, bytes));
    ASSERT_TRUE(velk::os::moveFile(src, dst));
    ASSERT_GT(steps, 4);
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        // A move does not replace an existing file, so the result of the previous round would make
        // every later one fail.
        QFile::remove(dst);
        ASSERT_TRUE(writeText(src, bytes));
        int step = 0;
        g_onStep = [&] {
            // Appends exactly once, before step n. With n = 3 the first two steps see the original
            // file and the third sees the longer one.
            if (++step == n) {
                // Opening for append creates a missing file. If a step came after the source had
                // gone, a new file would appear under the old name and fail the checks below.
                QFile f(src);
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write(more);
            }
        };
        const bool moved = velk::os::moveFile(src, dst);
        // Taken away before the checks, as the function refers to variables that end with this
        // round.
        g_onStep = nullptr;
        // Both outcomes are allowed, but never a mixture: either the destination has the added
        // text and the source is gone, or the source has it and there is no destination.
        if (moved) {
            EXPECT_EQ(readText(dst), bytes + more);
            EXPECT_FALSE(QFileInfo::exists(src));
        } else {
            EXPECT_EQ(readText(src), bytes + more);
            EXPECT_FALSE(QFileInfo::exists(dst));
        }
        EXPECT_EQ(trees::leftovers({t}), QStringList());
    }
}

// ---- The move offer and the restart.

TEST_F(UserFiles, MoveOfferIntoItsOwnDataFolderMovesNothingAndDeletesNothing)
{
    velk::g_lang = 1;
    const QString host = makeHost("host");
    registerHost(host);
    // The tool is unpacked exactly where the host keeps the tool's data.
    const QString tool = makeTool("host/Ondrix");
    user(tool + "/Take.mp4", "take");
    user(tool + "/Cam Render-Delay.txt", "45");
    BoxAnswers modal;
    // Answers are given in the order they are queued. There are only two, because a question about
    // moving the data would make no sense here.
    modal.answer(QMessageBox::Yes); // move?
    modal.answer(QMessageBox::Ok);  // restarts
    bool flag = false;
    EXPECT_TRUE(velk::offerMove(nullptr, &flag));
    ASSERT_EQ(modal.seen.size(), 2u);
    EXPECT_EQ(modal.seen[1].text, "Ondrix is now part of Vistrel and restarts from there.\n\nYour data stays in " + tool +
                                      ": it already is the data folder of Ondrix in Vistrel.");
    EXPECT_FALSE(modal.seen[1].unplanned);
    for (auto it = userFiles.begin(); it != userFiles.end(); ++it)
        EXPECT_EQ(readText(it.key()), it.value());
    // The new program gets this process's id and no --trash-old, so it is not told of any folder
    // to clear away.
    EXPECT_EQ(startedWith(t + "/started.txt"), QString("--after-move %1").arg(QCoreApplication::applicationPid()));
}

TEST_F(UserFiles, MoveOfferFromTheHomeFolderSaysWhyTheDataStays)
{
    velk::g_lang = 0;
    const QString host = makeHost("host");
    registerHost(host);
    // The folder named home in the test's tree also serves as the user's home folder, as the place
    // of its trash folder in the other tests shows.
    const QString home = makeTool("home");
    user(home + "/holiday.mp4", "mine");
    BoxAnswers modal;
    modal.answer(QMessageBox::Yes);
    modal.answer(QMessageBox::Ok);
    bool flag = false;
    EXPECT_TRUE(velk::offerMove(nullptr, &flag));
    ASSERT_EQ(modal.seen.size(), 2u) << "neither the data question nor a deletion that would not happen";
    EXPECT_EQ(modal.seen[1].text, "Ondrix ist jetzt Teil von Vistrel und startet von dort neu.\n\nIhre Daten bleiben in " +
                                      home + ": Das ist Ihr persönlicher Ordner.");
    EXPECT_EQ(readText(home + "/holiday.mp4"), "mine");
    EXPECT_FALSE(QFileInfo::exists(host + "/Ondrix/holiday.mp4"));
    // Again no --trash-old: the home folder must not be handed over for clearing.
    EXPECT_EQ(startedWith(t + "/started.txt"), QString("--after-move %1").arg(QCoreApplication::applicationPid()));
}

// The tool unpacked into a folder where the user keeps other files: the data is copied, not moved, and the
// restart takes only the tool's own files away. Boxes are saved as pictures in all three languages.
TEST_F(UserFiles, MoveOfferBesideTheUsersFilesCopiesAndRemovesOnlyTheToolsOwn)
{
    const QString shots = qEnvironmentVariable("ONDRIX_TOOL_DIR") + "/shots";
    const bool saveShots = qEnvironmentVariableIsSet("ONDRIX_TOOL_DIR") && QDir().mkpath(shots);
    // Every language gets its own host and tool folder, because a round changes both for good.
    for (int lang : {0, 1, 2}) {
        SCOPED_TRACE(lang);
        velk::g_lang = lang;
        userFiles.clear();
        const QString host = makeHost(QString("host%1").arg(lang));
        registerHost(host);
        const QString downloads = makeTool(QString("Downloads%1").arg(lang));
        // The settings and the reference clip are written without being recorded as the user's,
        // since they are meant to disappear with the old copy.
        writeText(downloads + "/Ondrix.json", "{}");
        writeText(downloads + "/Flashbeep.mp4", "reference clip");
        user(downloads + "/holiday.mp4", "the user's film");
        user(downloads + "/notes.txt", "the user's notes");
        user(downloads + "/photos/a.jpg", "a photo");
        user(downloads + "/Cam Render-Delay.txt", "45");
        BoxAnswers modal;
        if (saveShots)
            modal.shots = shots + QString("/move-beside-user-files-%1-").arg(velk::langCode(lang));
        // One answer for each of the five boxes, in order. A box more or less would shift the
        // answers that follow.
        modal.answer(QMessageBox::Yes); // move?
        modal.answer(QMessageBox::Yes); // copy the data?
        modal.answer(QMessageBox::Ok);  // summary
        modal.answer(QMessageBox::Yes); // remove the old copy?
        modal.answer(QMessageBox::Ok);  // restarts
        bool flag = false;
        // Otherwise the line from the language before would be read at once, before the new
        // program has written its own.
        QFile::remove(t + "/started.txt");
        EXPECT_TRUE(velk::offerMove(nullptr, &flag));
        ASSERT_EQ(modal.seen.size(), 5u);
        // The wording is compared in English alone. For the other languages the number of boxes
        // and the file work are checked.
        if (lang == 1) {
            EXPECT_TRUE(modal.seen[1].text.startsWith("Copy your data to Vistrel as well?\n\n" + downloads + "/*.mp4"));
            EXPECT_EQ(modal.seen[2].text, "Data copied: 3 files, 0 of them renamed, 0 merged, 0 identical skipped.");
            EXPECT_EQ(modal.seen[3].text, "Remove the old copy of Ondrix?\n\n" + downloads +
                                              "\n\nIts program files, settings and reference media go to the Recycle "
                                              "Bin; your other files in this folder stay.");
            EXPECT_EQ(modal.seen[3].defaultButton, "No");
        }
        EXPECT_EQ(readText(host + "/Ondrix/holiday.mp4"), "the user's film");
        EXPECT_EQ(readText(downloads + "/holiday.mp4"), "the user's film");

        // This time the old folder is passed on, as the user agreed to have the old copy removed.
        EXPECT_EQ(startedWith(t + "/started.txt"),
                  QString("--after-move %1 --trash-old %2").arg(QCoreApplication::applicationPid()).arg(downloads));

        // The restarted copy, from the host's bin folder.
        writeText(host + "/bin/Ondrix.exe", "new program");
        // Plays the restarted program within this process: from here on the code believes it runs
        // from the host's bin folder.
        velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
        velk::afterMove({"prog", "--after-move", "0", "--trash-old", downloads}, nullptr);
        EXPECT_TRUE(QFileInfo(downloads).isDir());
        // Checked after the restart, because the old program cannot clear its own folder while it
        // runs from there. The folder itself stays for the user's files.
        for (const char* gone : {"Ondrix.exe", "bin", "Ondrix.json", "Flashbeep.mp4"})
            EXPECT_FALSE(QFileInfo::exists(downloads + "/" + gone)) << gone;
        for (auto it = userFiles.begin(); it != userFiles.end(); ++it)
            EXPECT_EQ(readText(it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(QFileInfo::exists(t + "/home/.local/share/Trash/files/Ondrix.exe"));
    }
}

TEST_F(UserFiles, RestartNeverTrashesAFolderTheHostUses)
{
    // Gives each folder everything that marks an old copy of the tool. Only its place relative to
    // a host can then keep it from being cleared.
    const auto oldTool = [&](const QString& dir) {
        writeText(dir + "/Ondrix.exe", "copy");
        writeText(dir + "/bin/Ondrix.exe", "program");
        writeText(dir + "/Ondrix.json", "{}");
    };
    const QString host = makeHost("host");
    writeText(host + "/bin/Ondrix.exe", "new program");
    const QString host2 = makeHost("host2");
    writeText(host2 + "/bin/Ondrix.exe", "new program");
    // The link points nowhere until the folder is filled further down.
    QFile::link(t + "/linked", host2 + "/Ondrix");
    const QString outerHost = makeHost("outer/other");
    // The host that runs the program and the host that is registered differ in two rows, so
    // protecting just one of them would not be enough.
    struct {
        QString dir, runningHost, registeredHost;
    } cases[] = {
        {host + "/Ondrix", host, host},              // unpacked into the host's data folder
        {t + "/linked", host2, host},                // the folder the host's data folder links to
        {t + "/outer", host, outerHost},              // holds the host the registry names
        {host + "/tools/old", host, host},           // inside the host
        {host, host, host},                          // the host itself
    };
    // All trees are complete before the first snapshot, so a change seen later comes from the call
    // under test.
    for (const auto& c : cases)
        oldTool(c.dir);
    writeText(host + "/Ondrix.exe", "copy"); // the host holds the tool's files as well
    BoxAnswers modal;
    for (const auto& c : cases) {
        registerHost(c.registeredHost);
        velk::detail::setExeFileForTest(c.runningHost + "/bin/Ondrix.exe");
        // Taken over the whole test folder, which includes the trash. A file that was thrown away
        // would show up twice, as missing here and as new there.
        const QMap<QString, QByteArray> before = trees::snapshot(t);
        velk::afterMove({"prog", "--after-move", "0", "--trash-old", c.dir}, nullptr);
        EXPECT_EQ(trees::changed(before, trees::snapshot(t)), QStringList()) << c.dir.toStdString();
    }
    // Refusing is silent: the user is not bothered with a box after the restart.
    EXPECT_TRUE(modal.seen.empty());
}

// A "bin" folder where the user keeps files of their own: the restart takes the tool's programs, libraries and
// plug-ins out of it, and the folder with the user's files stays.
TEST_F(UserFiles, RestartLeavesTheUsersFilesInTheToolsBinFolder)
{
    const QString host = makeHost("host");
    registerHost(host);
    const QString old = t + "/old";
    writeText(old + "/Ondrix.exe", "#!/bin/sh\n");
    writeText(old + "/Ondrix.json", "{}");
    writeText(old + "/bin/Ondrix", "#!/bin/sh\n");
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one.
    writeText(old + "/bin/ondrix-gen", "\x7f" "ELF generator");
    writeText(old + "/bin/Qt6Core.dll", pegen::makePe(6, 11, 1));
    writeText(old + "/bin/platforms/libqxcb.so", "\x7f" "ELF plug-in");
    user(old + "/bin/my notes.txt", "the user's notes");
    user(old + "/bin/photos/a.jpg", "a photo");
    writeText(host + "/bin/Ondrix.exe", "new program");
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    BoxAnswers modal;
    velk::afterMove({"prog", "--after-move", "0", "--trash-old", old}, nullptr);
    EXPECT_TRUE(modal.seen.empty());
    // Everything recorded must still be under its first path, not merely somewhere, since nothing
    // here was to be moved.
    for (auto it = userFiles.begin(); it != userFiles.end(); ++it)
        EXPECT_EQ(readText(it.key()), it.value()) << it.key().toStdString();
    for (const char* gone : {"Ondrix.exe", "Ondrix.json", "bin/Ondrix", "bin/ondrix-gen", "bin/Qt6Core.dll", "bin/platforms"})
        EXPECT_FALSE(QFileInfo::exists(old + "/" + gone)) << gone;
    const QString trash = t + "/home/.local/share/Trash/files";
    // Files from bin arrive in the trash under their bare names, while the platforms folder goes
    // in one piece and keeps its content.
    EXPECT_EQ(readText(trash + "/ondrix-gen"), "\x7f" "ELF generator");
    EXPECT_EQ(readText(trash + "/platforms/libqxcb.so"), "\x7f" "ELF plug-in");

    // With nothing of the user's in it, the folder goes as a whole.
    QFile::remove(old + "/bin/my notes.txt");
    // The photos folder and the notes were the only reason to keep bin and the folder around it.
    QDir(old + "/bin/photos").removeRecursively();
    // The first call took these two away. They are put back so that the folder is once more an old
    // copy of the tool.
    writeText(old + "/Ondrix.exe", "#!/bin/sh\n");
    writeText(old + "/bin/Ondrix", "#!/bin/sh\n");
    velk::afterMove({"prog", "--after-move", "0", "--trash-old", old}, nullptr);
    EXPECT_FALSE(QFileInfo::exists(old));
}

// Two installs into one host at the same time, from two tool folders with a recording of the same name, on
// another file system: the second one copies while the first is in the middle of its copy. Neither recording
// is lost, and the host holds one of them whole.
TEST_F(UserFiles, TwoInstallsAtOnceLoseNothing)
{
    // On a single file system the recording could simply be renamed, and there would be no copy to
    // pause in.
    NEED_TMPFS(mount, t + "/mnt", "64m");
    ASSERT_TRUE(QFileInfo(childProgram()).isExecutable()) << childProgram().toStdString();
    const QString host = t + "/mnt/host";
    writeText(host + "/bin/Vistrel.exe", "host program");
    pegen::writeFile(host + "/bin/Qt6Core.dll", pegen::makePe(6, 11, 1));
    const QString a = makeTool("a"), b = makeTool("b");
    // Different seeds give different bytes, so it can be told which of the two recordings ended up
    // in the host.
    user(a + "/Take.mp4", trees::randomBytes(2500000, 11));
    user(b + "/Take.mp4", trees::randomBytes(2500000, 12));

    // Starts an install that pauses while it writes its copy of Take.mp4, and waits for the pause.
    const auto paused = [&](QProcess& p, const QString& tool) {
        p.start(childProgram(), {host, tool + "/bin/Ondrix", "copying", "Take.mp4"});
        EXPECT_TRUE(p.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            // The state letter follows the program name, which stands in brackets and may itself
            // contain brackets or spaces. So the last closing one is searched and two characters
            // are skipped. A "T" means that the process is stopped.
            const QByteArray stat = readText(QString("/proc/%1/stat").arg(p.processId()));
            const qsizetype close = stat.lastIndexOf(')');
            if (close > 0 && stat.mid(close + 2, 1) == "T")
                return true;
            // The child ended without stopping, so waiting out the minute would be pointless.
            if (p.state() == QProcess::NotRunning)
                break;
            QThread::msleep(5);
        }
        ADD_FAILURE() << "the install did not pause in its copy: " << p.readAllStandardOutput().toStdString();
        return false;
    };
    QProcess first, second;
    ASSERT_TRUE(paused(first, a));
    // The failure is already recorded. The first child is still stopped and has to be woken,
    // otherwise it could not finish.
    if (!paused(second, b)) {
        ::kill(pid_t(first.processId()), SIGCONT);
        first.waitForFinished();
        return;
    }
    // Both are in the middle of their copies now. The first one runs to its end before the second
    // goes on, so the second finds the name taken although it was free when its copy began.
    for (QProcess* p : {&first, &second}) {
        ::kill(pid_t(p->processId()), SIGCONT);
        EXPECT_TRUE(p->waitForFinished(120000));
    }
    const QStringList dirs{a, b, host};
    expectAllWhole(dirs);
    const QByteArray inHost = readText(host + "/Ondrix/Take.mp4");
    EXPECT_TRUE(inHost == userFiles.value(a + "/Take.mp4") || inHost == userFiles.value(b + "/Take.mp4"));
    // What could not be placed is still where it was, and the install says so.
    const int placed = first.exitCode() == 0 ? 1 : 0;
    // Exactly one may report success. Two would mean that one recording had replaced the other,
    // none that neither found its place.
    EXPECT_EQ(placed + (second.exitCode() == 0 ? 1 : 0), 1)
        << first.readAllStandardOutput().toStdString() << second.readAllStandardOutput().toStdString();
    EXPECT_EQ(trees::leftovers(dirs), QStringList());
}

// ---- Export: nothing is ever written into the host, whatever the target holds.

TEST_F(UserFiles, ExportNeverWritesIntoTheHost)
{
    velk::g_lang = 1;
    // A host with the tool installed and some data, which is the state from which an export
    // starts.
    const auto makeInstalled = [this](const QString& rel) {
        const QString host = makeHost(rel);
        writeText(host + "/Ondrix.exe", "root copy");
        writeText(host + "/bin/Ondrix.exe", "program");
        writeText(host + "/bin/platforms/qwindows.dll", "plugin");
        writeText(host + "/Ondrix/Ondrix.json", R"({"lang":"de"})");
        writeText(host + "/Ondrix/Take.mp4", "take");
        return host;
    };
    // Each target looks like a folder outside the host, but a link in it leads back inside at a
    // different depth.
    struct Case {
        const char* name;
        std::function<QString(const QString& host)> target; // builds the target's links, returns it
        QString shown;                                         // relative to the target: the path named
    };
    const QList<Case> cases = {
        {"the tool's folder in the target links to the host",
         [&](const QString& host) {
             QDir().mkpath(t + "/out1");
             QFile::link(host, t + "/out1/Ondrix");
             return t + "/out1";
         },
         "/Ondrix"},
        {"its bin folder links to the host's",
         [&](const QString& host) {
             QDir().mkpath(t + "/out2/Ondrix");
             // The tool's folder in the target is a real one here, so checking that level alone
             // would miss the link below it.
             QFile::link(host + "/bin", t + "/out2/Ondrix/bin");
             return t + "/out2";
         },
         "/Ondrix/bin"},
        {"it links to the host's data folder",
         [&](const QString& host) {
             QDir().mkpath(t + "/out3");
             QFile::link(host + "/Ondrix", t + "/out3/Ondrix");
             return t + "/out3";
         },
         "/Ondrix"},
        {"it links to a folder of the host that is not there yet",
         [&](const QString& host) {
             QDir().mkpath(t + "/out4");
             // The link has no target yet. Creating folders through it would make a new one inside
             // the host.
             QFile::link(host + "/fresh", t + "/out4/Ondrix");
             return t + "/out4";
         },
         "/Ondrix"},
        {"the settings file in the target links to the host's",
         [&](const QString& host) {
             QDir().mkpath(t + "/out5/Ondrix");
             // A single file is linked, so the folders all pass and just the write of the settings
             // would reach the host.
             QFile::link(host + "/Ondrix/Ondrix.json", t + "/out5/Ondrix/Ondrix.json");
             return t + "/out5";
         },
         "/Ondrix/Ondrix.json"},
    };
    const QString host = makeInstalled("Host");
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    // One snapshot serves all cases, because a refused export must leave the host exactly as it
    // was.
    const QMap<QString, QByteArray> before = trees::snapshot(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = c.target(host);
        QString err;
        EXPECT_FALSE(velk::exportTool(target, &err));
        // The message names the path as the user sees it in the target, not where the link leads.
        // For the second case that is out2/Ondrix/bin.
        EXPECT_EQ(err, "The target folder lies inside this Vistrel folder:\n" + target + c.shown +
                           "\nPlease choose a folder outside of it.");
        EXPECT_EQ(trees::changed(before, trees::snapshot(host)), QStringList());
        // A snapshot lists files only, so an empty folder made in the host would go unnoticed
        // without this check.
        EXPECT_FALSE(QFileInfo::exists(host + "/fresh"));
    }

    // A host folder named like the tool, exported into its parent, would write onto its own program.
    const QString named = makeInstalled("parent/Ondrix");
    velk::detail::setExeFileForTest(named + "/bin/Ondrix.exe");
    const QMap<QString, QByteArray> namedBefore = trees::snapshot(named);
    QString err;
    EXPECT_FALSE(velk::exportTool(t + "/parent", &err));
    EXPECT_EQ(err, "The target folder lies inside this Vistrel folder:\n" + named + "\nPlease choose a folder outside of it.");
    EXPECT_EQ(trees::changed(namedBefore, trees::snapshot(named)), QStringList());

    // A link that leads out of the host is a fine place.
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    QDir().mkpath(t + "/elsewhere");
    QDir().mkpath(t + "/out6");
    QFile::link(t + "/elsewhere", t + "/out6/Ondrix");
    // The counterpart to the refusals: what counts is where a link leads. The files arrive in
    // elsewhere, and the host still matches its first snapshot.
    ASSERT_TRUE(velk::exportTool(t + "/out6", &err)) << err.toStdString();
    EXPECT_EQ(readText(t + "/elsewhere/bin/Ondrix.exe"), "program");
    EXPECT_EQ(readText(t + "/elsewhere/Take.mp4"), "take");
    EXPECT_EQ(trees::changed(before, trees::snapshot(host)), QStringList());
}

// ---- Installs killed at every step of their file work.

namespace {

// Describes one prepared tree, with both versions of the program files so that each can be
// recognised after a kill.
struct KillTree {
    QString tool, host;
    // Includes the host's own b.mp4, which an install must not harm either.
    QMap<QString, QByteArray> data; // the user's files: source path -> bytes
    QByteArray oldCopy = "old root copy", oldProgram = "old program";
    QByteArray newCopy, newProgram;
};

} // namespace

// Runs the same install again and again, each time killed one step later, and checks the tree both
// right after the kill and after a second install.
class KilledInstall : public UserFiles {
protected:
    // A host with an older copy installed, a stand-alone tool with recordings, one of them clashing with a
    // different file in the host, one identical to the host's.
    KillTree prepare(const QString& hostRoot)
    {
        // Starts from nothing each time, so that what an earlier kill left behind does not reach
        // the next round.
        QDir(t + "/tool").removeRecursively();
        QDir(hostRoot).removeRecursively();
        KillTree k;
        k.host = hostRoot;
        writeText(k.host + "/bin/Vistrel.exe", "host program");
        pegen::writeFile(k.host + "/bin/Qt6Core.dll", pegen::makePe(6, 11, 1));
        writeText(k.host + "/Ondrix.exe", k.oldCopy);
        writeText(k.host + "/bin/Ondrix.exe", k.oldProgram);
        k.tool = makeTool("tool");
        k.newCopy = readText(k.tool + "/Ondrix.exe");
        k.newProgram = readText(k.tool + "/bin/Ondrix");
        const auto put = [&](const QString& path, const QByteArray& bytes) {
            writeText(path, bytes);
            k.data.insert(path, bytes);
        };
        put(k.tool + "/Take 1.mp4", trees::randomBytes(2500000, 3));
        put(k.tool + "/Cam Render-Delay.txt", "45\r\n");
        put(k.tool + "/b.mp4", "the tool's b");
        put(k.host + "/Ondrix/b.mp4", "the host's b");
        const QByteArray same = trees::randomBytes(300000, 4);
        put(k.tool + "/c.mp4", same);
        // Not recorded, as its bytes are the same as those of the tool's c.mp4, which already is.
        writeText(k.host + "/Ondrix/c.mp4", same);
        writeText(k.tool + "/Ondrix.json", R"({"lang":"fr"})");
        return k;
    }

    // What must hold at every moment: each program file is the old or the new version, every file of the user
    // is whole somewhere, and no file under a real name in the host's data folder is cut short.
    void expectSound(const KillTree& k, const QString& when)
    {
        SCOPED_TRACE(when.toStdString());
        const QByteArray copy = readText(k.host + "/Ondrix.exe"), program = readText(k.host + "/bin/Ondrix.exe");
        EXPECT_TRUE(copy == k.oldCopy || copy == k.newCopy) << "Ondrix.exe: " << copy.left(40).toStdString();
        EXPECT_TRUE(program == k.oldProgram || program == k.newProgram) << "bin/Ondrix.exe: " << program.left(40).toStdString();
        // The search covers the tool and the host's data folder. Leftovers are ignored, so a
        // recording that exists only as a temporary file at the moment of the kill counts as lost.
        EXPECT_EQ(trees::lostFiles(k.data, {k.tool, k.host + "/Ondrix"}), QStringList());
        // A file that was cut short has a digest that matches none of the complete ones. The
        // settings are added separately because they are not among the recorded files.
        QSet<QByteArray> known;
        for (const QByteArray& b : k.data)
            known.insert(trees::digest(b));
        known.insert(trees::digest(R"({"lang":"fr"})"));
        for (const QString& f : trees::filesBelow({k.host + "/Ondrix"})) {
            if (!trees::leftoverName(f)) {
                EXPECT_TRUE(known.contains(trees::digest(readText(f)))) << "cut short: " << f.toStdString();
            }
        }
    }

    void expectDone(const KillTree& k)
    {
        EXPECT_EQ(readText(k.host + "/Ondrix.exe"), k.newCopy);
        EXPECT_EQ(readText(k.host + "/bin/Ondrix.exe"), k.newProgram);
        const QString own = k.host + "/Ondrix";
        EXPECT_EQ(readText(own + "/Take 1.mp4"), k.data.value(k.tool + "/Take 1.mp4"));
        EXPECT_EQ(readText(own + "/Cam Render-Delay.txt"), "45\r\n");
        EXPECT_EQ(readText(own + "/b.mp4"), "the host's b");
        EXPECT_EQ(readText(own + "/b (2).mp4"), "the tool's b");
        EXPECT_EQ(readText(own + "/c.mp4"), k.data.value(k.tool + "/c.mp4"));
        EXPECT_EQ(readText(own + "/Ondrix.json"), R"({"lang":"fr"})");
        // The six are Take 1.mp4, the delay text, b.mp4, b (2).mp4, c.mp4 and the settings. A
        // second install that copied something again would add a seventh, such as "b (3).mp4".
        EXPECT_EQ(QDir(own).entryList(QDir::Files | QDir::Hidden).size(), 6) << QDir(own).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
        // The data was moved and not copied, so nothing of it may remain in the tool's folder.
        EXPECT_EQ(QDir(k.tool).entryList({"*.mp4", "*.txt"}, QDir::Files), QStringList());
        EXPECT_EQ(trees::leftovers({k.tool, k.host}), QStringList());
    }

    // Kills an install after each of its steps in turn; after every kill a second install finishes the job.
    void killAtEveryStep(const QString& hostRoot)
    {
        ASSERT_TRUE(QFileInfo(childProgram()).isExecutable()) << childProgram().toStdString();
        int kills = 0;
        // The number of steps is not known beforehand. When n is larger than it, the install runs
        // to its end with code 0 and the loop is done.
        for (int n = 1;; ++n) {
            // Stops a loop in which every install is killed, however large n gets.
            ASSERT_LT(n, 400) << "the install never ended";
            const KillTree k = prepare(hostRoot);
            const ChildRun r = runProgram(childProgram(), {k.host, k.tool + "/bin/Ondrix", QString::number(n)});
            if (r.code == 0) {
                // With only a few kills the hook would hardly have been called, and passing would
                // prove little.
                EXPECT_GT(kills, 20) << "too few steps to be a test";
                expectDone(k);
                break;
            }
            // The expected result for a killed child is -1. Any other code means that the install
            // gave up by itself.
            ASSERT_EQ(r.code, -1) << "the install failed: " << r.out.toStdString();
            ++kills;
            expectSound(k, QString("killed before step %1").arg(n));
            QString err;
            // Runs in this process on the tree just as the kill left it, so it has to cope with
            // half-done work and leftovers.
            EXPECT_TRUE(velk::installInto(k.host, &err)) << "after step " << n << ": " << err.toStdString();
            expectDone(k);
            // One broken step is enough to report. Going on would repeat the failure for many
            // steps after it.
            if (HasFailure())
                break;
        }
    }
};

// Tool and host share a file system here, so a recording can change its place by a rename.
TEST_F(KilledInstall, OnOneFileSystem)
{
    killAtEveryStep(t + "/host");
}

TEST_F(KilledInstall, AcrossFileSystems)
{
    // Here every recording has to be copied and its source removed, which adds moments at which
    // both or only a part exist.
    NEED_TMPFS(mount, t + "/mnt", "64m");
    killAtEveryStep(t + "/mnt/host");
}
