/*
 * Tests the state a tool starts with and the files and locks it depends on. A ToolRuntime built on
 * a folder tree from the World fixture reads Ondrix.json, falls back for the language and writes
 * changes back, and the tests compare its fields with the JSON on disk. Others check the
 * per-folder instance lock, the early command line and the reader that refuses pipes, devices and
 * oversized files. The language, the program path, the save warning, the environment and the
 * working folder belong to the whole process, so tests set or reset them before building a
 * runtime.
 */
#include "Fixture.h"
#include "Localize.h"
#include "BoxAnswers.h"
#include "Style.h"
#include "ToolRuntime.h"
#include "FileRead.h"
#include "SpecialFiles.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <functional>

namespace {

// A missing file, broken JSON or a top-level array all come back as an empty object, so such a
// result fails the comparison that follows and does not crash the test.
QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readText(path)).object();
}

} // namespace

using Runtime = World;

TEST_F(Runtime, DefaultsAndTheFirstSave)
{
    const QString tool = makeTool("tool");
    // With no settings file to read, the interface language set here decides: the runtime starts
    // with language 0, which is saved as "de".
    velk::os::detail::setUiLanguageForTest(0x07);
    velk::ToolRuntime rt(ondrixInfo());
    EXPECT_EQ(rt.lang, 0);
    EXPECT_EQ(rt.monitor, 0);
    EXPECT_EQ(rt.menuSize, 1);
    EXPECT_FALSE(rt.noMoveAsk);
    EXPECT_EQ(velk::g_lang, 0);
    EXPECT_EQ(rt.channel, nullptr);
    rt.saveSettings();
    const QJsonObject saved = readObject(tool + "/Ondrix.json");
    // The file counts monitors from one and the field from zero, so monitor 0 is saved as 1.
    EXPECT_EQ(saved, QJsonObject({{"lang", "de"}, {"monitor", 1}, {"menuSize", 1}, {"noMoveAsk", false}}));
}

TEST_F(Runtime, SettingsAreReadWithTheirRulesAndUnknownKeysSurvive)
{
    const QString tool = makeTool("tool");
    // The JSON monitor is one higher than the field: 3 gives 2, while 0 and -5 stop at 0. The
    // smallest int is in the table because taking one off it would overflow. menuSize is held
    // between 0 and 2, so 7 gives 2 and -1 gives 0. Wrong types and 1e300, which fits no int,
    // count as missing and give monitor 0 and menuSize 1.
    struct Case {
        const char* json;
        int lang, monitor, menuSize;
        bool noMoveAsk;
    } cases[] = {
        {R"({"lang":"fr","monitor":3,"menuSize":2,"noMoveAsk":true})", 2, 2, 2, true},
        {R"({"monitor":0,"menuSize":7})", 1, 0, 2, false},
        {R"({"monitor":-5,"menuSize":-1})", 1, 0, 0, false},
        {R"({"monitor":-2147483648,"menuSize":-2147483648})", 1, 0, 0, false},
        {R"({"monitor":1e300,"menuSize":1e300})", 1, 0, 1, false},
        {R"({"monitor":"2","menuSize":"big","lang":"xx"})", 1, 0, 1, false},
        {R"([1,2,3])", 1, 0, 1, false},
        {R"(not json)", 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        writeText(tool + "/Ondrix.json", c.json);
        velk::ToolRuntime rt(ondrixInfo());
        EXPECT_EQ(rt.lang, c.lang) << c.json;
        EXPECT_EQ(rt.monitor, c.monitor) << c.json;
        EXPECT_EQ(rt.menuSize, c.menuSize) << c.json;
        EXPECT_EQ(rt.noMoveAsk, c.noMoveAsk) << c.json;
    }

    // Two saves in a row must both carry the unknown key along, and the second must write the
    // language changed in between. The monitor goes from 2 in the file to 1 in memory and back to
    // 2.
    writeText(tool + "/Ondrix.json", R"({"lang":"en","extra":{"a":[1,2]},"monitor":2})");
    velk::ToolRuntime rt(ondrixInfo());
    rt.menuSize = 0;
    rt.saveSettings();
    rt.lang = 2;
    rt.saveSettings();
    const QJsonObject saved = readObject(tool + "/Ondrix.json");
    EXPECT_EQ(saved.value("extra").toObject().value("a").toArray().size(), 2);
    EXPECT_EQ(saved.value("lang").toString(), "fr");
    EXPECT_EQ(saved.value("monitor").toInt(), 2);
    EXPECT_EQ(saved.value("menuSize").toInt(), 0);
}

// Walks down the chain one link at a time: the tool's own "xx" is no known language, so the host's
// "fr" counts. Once the host says "nl", which is not known either, the interface language decides.
TEST_F(Runtime, LanguageChainInsideTheHost)
{
    const QString host = makeHost("host");
    writeText(host + "/bin/Ondrix.exe", "p");
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    // Inside a host the settings lie in its Ondrix data folder, not beside the program in bin.
    writeText(host + "/Ondrix/Ondrix.json", R"({"lang":"xx"})");
    writeText(host + "/Vistrel.json", R"({"Config":{"Language":"fr"}})");
    {
        velk::ToolRuntime rt(ondrixInfo());
        EXPECT_EQ(rt.lang, 2) << "the host's language";
    }
    writeText(host + "/Vistrel.json", R"({"Config":{"Language":"nl"}})");
    velk::os::detail::setUiLanguageForTest(0x07);
    {
        velk::ToolRuntime rt(ondrixInfo());
        EXPECT_EQ(rt.lang, 0) << "then the interface language";
        rt.saveSettings();
    }
    // The save replaces the unusable "xx" with the language that was found.
    EXPECT_EQ(readObject(host + "/Ondrix/Ondrix.json").value("lang").toString(), "de");
}

TEST_F(Runtime, AFailedSaveWarnsOnceAndKeepsTheValues)
{
    velk::g_lang = 1;
    const QString tool = makeTool("tool");
    // A folder in the settings file's place: it cannot be replaced.
    writeText(tool + "/Ondrix.json/keep", "x");
    // Whether the warning was shown is remembered across runtimes, so an earlier failed save would
    // otherwise swallow the box expected here.
    velk::detail::resetSaveWarningForTest();
    BoxAnswers modal;
    velk::ToolRuntime rt(ondrixInfo());
    rt.monitor = 2;
    rt.saveSettings();
    rt.saveSettings();
    EXPECT_EQ(rt.monitor, 2);
    // The runtime's JSON copy is updated although the write fails. It holds the file's counting,
    // so monitor 2 appears as 3.
    EXPECT_EQ(rt.settings.value("monitor").toInt(), 3);
    ASSERT_EQ(modal.seen.size(), 1u);
    EXPECT_EQ(modal.seen[0].title, "Ondrix");
    EXPECT_EQ(modal.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(modal.seen[0].text.section('\n', 1, 1), tool + "/Ondrix.json");
    EXPECT_EQ(readText(tool + "/Ondrix.json/keep"), "x");
    velk::detail::resetSaveWarningForTest();
}

// The lock's name is a fixed prefix and 16 more characters that depend on the tool's folder. Two
// runtimes on one folder therefore compete for one name, and a runtime on another folder gets its
// own.
TEST_F(Runtime, OneInstancePerFolder)
{
    velk::g_lang = 1;
    makeTool("a");
    BoxAnswers modal;
    velk::ToolRuntime first(ondrixInfo());
    const QString firstName = first.instanceName();
    EXPECT_TRUE(firstName.startsWith("Local\\Velk.Ondrix."));
    EXPECT_EQ(firstName.size(), QString("Local\\Velk.Ondrix.").size() + 16);
    EXPECT_TRUE(first.claimSingleInstance());
    EXPECT_TRUE(modal.seen.empty());

    velk::ToolRuntime second(ondrixInfo());
    EXPECT_EQ(second.instanceName(), firstName);
    // The first runtime is still alive and holds the claim, so the second is refused even within
    // the same process.
    EXPECT_FALSE(second.claimSingleInstance());
    ASSERT_EQ(modal.seen.size(), 1u);
    EXPECT_EQ(modal.seen[0].text, "Ondrix is already open. Please use the open window or close it first.");
    EXPECT_EQ(modal.seen[0].icon, QMessageBox::Information);

    makeTool("b");
    velk::ToolRuntime other(ondrixInfo());
    EXPECT_NE(other.instanceName(), firstName);
    EXPECT_TRUE(other.claimSingleInstance());

    // The same folder written in another case is the same tool.
    velk::detail::setExeFileForTest((t + "/A/bin/Ondrix").toUpper());
    velk::ToolRuntime upper(ondrixInfo());
    EXPECT_EQ(upper.instanceName(), firstName);
}

// A real second process holds the lock file through the flock command, is killed without a chance
// to clean up, and the lock must then be free again.
TEST_F(Runtime, InstanceLockHeldByAnotherProcessAndFreedWhenItDies)
{
    const QString name = "Local\\Velk.Ondrix.0123456789abcdef";
    const QString file = velk::os::lockFilePath(name);
    EXPECT_TRUE(file.startsWith(t + "/run/"));
    EXPECT_FALSE(QFileInfo(file).fileName().contains('\\'));
    QProcess holder;
    // -o: only flock itself holds the lock, not the command it runs
    holder.start("flock", {"-o", file, "sleep", "3"});
    ASSERT_TRUE(holder.waitForStarted());
    std::unique_ptr<velk::os::InstanceLock> lock;
    QElapsedTimer clock;
    clock.start();
    velk::os::LockResult r = velk::os::LockResult::Taken;
    // A started process has not necessarily locked yet, so this side may get the lock first. It
    // then gives it back and sleeps 20 ms, which lets the waiting flock take it, and tries again
    // for up to 5 seconds.
    while (clock.elapsed() < 5000) {
        lock.reset();
        r = velk::os::takeNamedLock(name, &lock);
        if (r == velk::os::LockResult::HeldElsewhere)
            break;
        lock.reset(); // the holder had not locked yet
        QThread::msleep(20);
    }
    ASSERT_EQ(r, velk::os::LockResult::HeldElsewhere);
    holder.kill(); // as in a crash
    holder.waitForFinished();
    // flock's child may still share the locked file for a moment after the fork, until it closes its copy.
    clock.restart();
    // The comma expression sleeps 10 ms and yields true, so it adds a pause between two tries
    // without ending the loop. Any result other than HeldElsewhere stops it at once.
    do {
        lock.reset();
        r = velk::os::takeNamedLock(name, &lock);
    } while (r == velk::os::LockResult::HeldElsewhere && clock.elapsed() < 2000 && (QThread::msleep(10), true));
    EXPECT_EQ(r, velk::os::LockResult::Taken);
}

// The arguments used here contain no switch that ends the run early, so each call returns -1. What
// is checked are the side effects: the language chosen and the working folder.
TEST_F(Runtime, EarlyCommandLineInProcess)
{
    const velk::ToolInfo info = ondrixInfo();
    makeTool("tool");
    const QString before = QDir::currentPath();

    EXPECT_EQ(velk::earlyCommandLine(info, {"prog", "--measure", "rec.mp4"}), -1);
    EXPECT_EQ(velk::g_lang, 1) << "no host: English";
    EXPECT_EQ(QDir::currentPath(), before);

    const QString caller = t + "/caller";
    QDir().mkpath(caller);
    qputenv("VISTREL_CALLER_CWD", caller.toLocal8Bit());
    EXPECT_EQ(velk::earlyCommandLine(info, {"prog", "--selftest"}), -1);
    EXPECT_EQ(QDir::currentPath(), before) << "only with a path switch";
    EXPECT_EQ(velk::earlyCommandLine(info, {"prog", "--measure", "rec.mp4"}), -1);
    EXPECT_EQ(QDir::currentPath(), caller);
    // The working folder belongs to the process, so it is put back before the next check, which
    // expects a missing caller folder to leave it unchanged.
    QDir::setCurrent(before);
    qputenv("VISTREL_CALLER_CWD", (t + "/missing").toLocal8Bit());
    EXPECT_EQ(velk::earlyCommandLine(info, {"prog", "--pan", "x"}), -1);
    EXPECT_EQ(QDir::currentPath(), before);

    // Inside the host its configured language counts.
    const QString host = makeHost("host");
    writeText(host + "/Vistrel.json", R"({"Config":{"Language":"fr"}})");
    writeText(host + "/bin/Ondrix.exe", "p");
    velk::detail::setExeFileForTest(host + "/bin/Ondrix.exe");
    EXPECT_EQ(velk::earlyCommandLine(info, {"prog"}), -1);
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(velk::toolInfo().version, "0.6 alpha");
}

using specialfiles::isFifo;

// Puts pipes, links and an oversized file where Ondrix.json belongs. Loading must give the
// defaults without blocking, and saving must leave both the entry and what it links to as they
// were.
TEST_F(Runtime, SettingsThatAreNoRegularFileAreNeitherReadNorReplaced)
{
    velk::g_lang = 1;
    const QString tool = makeTool("tool");
    const QString settings = tool + "/Ondrix.json";
    const QString fifo = t + "/fifo";
    ASSERT_TRUE(specialfiles::makeFifo(fifo));
    const QString zero = specialfiles::zeroDevice(t);
    QDir().mkpath(t + "/folder");
    // A regular file beyond the limit, without taking the space: its size is all that counts.
    const QString big = t + "/big.json";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(velk::os::kSmallFileLimit + 1));
    }

    // Both functions hold references to the test's local paths. A false from make is recorded as a
    // failure, for instance when no zero device could be provided, and the other cases still run.
    struct Case {
        const char* name;
        std::function<bool()> make; // puts it in the settings file's place
        std::function<bool()> intact;
    };
    const std::vector<Case> cases = {
        {"fifo", [&] { return specialfiles::makeFifo(settings); },
         [&] { return isFifo(settings); }},
        {"link to a fifo", [&] { return QFile::link(fifo, settings); },
         [&] { return QFileInfo(settings).symLinkTarget() == fifo && isFifo(fifo); }},
        {"link to a zero device", [&] { return !zero.isEmpty() && QFile::link(zero, settings); },
         [&] { return QFileInfo(settings).symLinkTarget() == zero && !QFileInfo(zero).isFile(); }},
        {"link to a folder", [&] { return QFile::link(t + "/folder", settings); },
         [&] { return QFileInfo(t + "/folder").isDir() && QDir(t + "/folder").isEmpty(); }},
        {"larger than 16 MB", [&] { return QFile::link(big, settings); },
         [&] { return QFileInfo(big).size() == velk::os::kSmallFileLimit + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes the entry itself. For a link that is the link, so the shared fifo, folder
        // and big file remain for the check of what it pointed to.
        QFile::remove(settings);
        if (!c.make()) {
            ADD_FAILURE() << "could not make the case";
            continue;
        }
        // Reset for every case, because each one expects exactly one box for its two saves.
        velk::detail::resetSaveWarningForTest();
        BoxAnswers modal;
        QElapsedTimer clock;
        clock.start();
        velk::ToolRuntime rt(ondrixInfo());
        EXPECT_LT(clock.elapsed(), 10000) << "no waiting for a writer, no endless read";
        EXPECT_TRUE(rt.settingsLeftAlone);
        EXPECT_EQ(rt.lang, 1);
        EXPECT_EQ(rt.monitor, 0);
        EXPECT_EQ(rt.menuSize, 1);
        EXPECT_TRUE(rt.settings.isEmpty());
        // Saves keep the values for the run and leave the file alone, with the one warning of a failed save.
        rt.menuSize = 2;
        rt.saveSettings();
        rt.saveSettings();
        EXPECT_EQ(rt.menuSize, 2);
        EXPECT_TRUE(c.intact());
        EXPECT_EQ(modal.seen.size(), 1u);
        // The System flag makes the listing include pipes and links to them. The filter matches
        // part of a name, so a temporary file such as Ondrix.json.new would show up as a second
        // entry.
        EXPECT_EQ(QDir(tool).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .filter("Ondrix.json"),
                  QStringList{"Ondrix.json"})
            << "nothing written beside it";
    }
    velk::detail::resetSaveWarningForTest();
}

// Covers the reader and the check before a replacement directly, with a small limit passed in so
// that the border can be tested with 100 and 101 bytes.
TEST(SmallFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writeText(d + "/ok.json", "{\"a\":1}");
    writeText(d + "/limit", QByteArray(100, 'x'));
    writeText(d + "/over", QByteArray(101, 'x'));
    specialfiles::makeFifo(d + "/fifo");
    QFile::link(d + "/ok.json", d + "/link");
    QFile::link(d + "/none", d + "/dangling");
    QByteArray bytes;
    using velk::os::SmallFile;
    EXPECT_EQ(velk::os::readSmallFile(d + "/ok.json", &bytes), SmallFile::Read);
    EXPECT_EQ(bytes, "{\"a\":1}");
    EXPECT_EQ(velk::os::readSmallFile(d + "/link", &bytes), SmallFile::Read);
    EXPECT_EQ(velk::os::readSmallFile(d + "/limit", &bytes, 100), SmallFile::Read);
    EXPECT_EQ(bytes.size(), 100);
    EXPECT_EQ(velk::os::readSmallFile(d + "/over", &bytes, 100), SmallFile::TooLarge);
    // A refused read empties the buffer, so the 100 bytes of the read before do not remain in it.
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(velk::os::readSmallFile(d + "/fifo", &bytes), SmallFile::NotRegular);
    EXPECT_EQ(velk::os::readSmallFile(d, &bytes), SmallFile::NotRegular);
    EXPECT_EQ(velk::os::readSmallFile("/dev/zero", &bytes), SmallFile::NotRegular);
    EXPECT_EQ(velk::os::readSmallFile(d + "/none", &bytes), SmallFile::Missing);
    EXPECT_EQ(velk::os::readSmallFile(d + "/dangling", &bytes), SmallFile::Missing);
    // A path that runs through a regular file as if it were a folder counts as missing, not as an
    // error of its own.
    EXPECT_EQ(velk::os::readSmallFile(d + "/ok.json/x", &bytes), SmallFile::Missing);
    // A file that reports no size and has no end: stopped one byte beyond the limit.
    EXPECT_EQ(velk::os::readSmallFile("/proc/self/maps", &bytes, 10), SmallFile::TooLarge);

    EXPECT_TRUE(velk::os::replaceableFile(d + "/ok.json"));
    EXPECT_TRUE(velk::os::replaceableFile(d + "/link"));
    // A name that does not exist yet is replaceable, otherwise the first save could not create the
    // settings.
    EXPECT_TRUE(velk::os::replaceableFile(d + "/none"));
    EXPECT_FALSE(velk::os::replaceableFile(d + "/dangling")) << "a save would create its target elsewhere";
    EXPECT_FALSE(velk::os::replaceableFile(d + "/fifo"));
    EXPECT_FALSE(velk::os::replaceableFile(d));
    EXPECT_FALSE(velk::os::replaceableFile("/dev/zero"));
}
