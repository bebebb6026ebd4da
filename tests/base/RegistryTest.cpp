/*
 * Checks the registry helpers on a store that each fixture test gets as a file of its own. Raw
 * values go in through velk::os with a chosen type and bytes, and come back through the helpers,
 * which makes it possible to test data that the helpers' own writers would not produce. On top of
 * that come program path lookup and the cleanup of tray icon entries, which combine registry reads
 * with checks on real files. The environment expansion test needs no store.
 */
#include "TestUtil.h"

#include "RegistryHelper.h"
#include "RegistryStore.h"

#include <QtEndian>
#include <mutex>

namespace {

using velk::os::RegHive;
namespace reg = vistrel::registry;

// Builds string data as the registry stores it: two bytes per unit, low byte first, then the given
// number of zero units. "ab" with one zero gives the six bytes 61 00 62 00 00 00.
QByteArray utf16(const QString& s, int zeros)
{
    QByteArray b;
    for (QChar c : s) {
        char u[2];
        qToLittleEndian<quint16>(c.unicode(), u);
        b.append(u, 2);
    }
    b.append(2 * zeros, '\0');
    return b;
}

const QString kKey = "Software\\Vistrel";

class Registry : public RegistryFixture {
protected:
    void setRaw(const QString& name, quint32 type, const QByteArray& data, RegHive hive = RegHive::CurrentUser,
                const QString& key = kKey)
    {
        // A failed assertion leaves just this helper, not the calling test, which runs on with the
        // value missing.
        ASSERT_TRUE(velk::os::regSetValue(hive, key, name, type, data));
    }
};

TEST_F(Registry, StringRule)
{
    setRaw("two", velk::os::RegSz, utf16("C:\\Vistrel", 2));
    setRaw("none", velk::os::RegSz, utf16("C:\\Vistrel", 0));
    setRaw("empty", velk::os::RegSz, QByteArray());
    setRaw("onlyZero", velk::os::RegSz, utf16("", 1));
    // Five bytes: two whole units and a stray one. The stray byte is ignored, so "ab" is read.
    setRaw("odd", velk::os::RegSz, utf16("ab", 0) + QByteArray(1, 'x'));
    setRaw("expand", velk::os::RegExpandSz, utf16("%HOME%\\x", 1));
    setRaw("dword", velk::os::RegDword, QByteArray(4, '\1'));
    // The bytes alone would read as "abc". The type decides, so the value must count as absent.
    setRaw("binary", velk::os::RegBinary, utf16("abc", 1));

    EXPECT_EQ(reg::getString(kKey, "two"), std::optional<QString>("C:\\Vistrel"));
    EXPECT_EQ(reg::getString(kKey, "none"), std::optional<QString>("C:\\Vistrel"));
    EXPECT_EQ(reg::getString(kKey, "empty"), std::optional<QString>("")) << "size 0 is present and empty";
    EXPECT_EQ(reg::getString(kKey, "onlyZero"), std::optional<QString>(""));
    EXPECT_EQ(reg::getString(kKey, "odd"), std::optional<QString>("ab"));
    EXPECT_EQ(reg::getString(kKey, "expand"), std::optional<QString>("%HOME%\\x")) << "not expanded";
    EXPECT_FALSE(reg::getString(kKey, "dword"));
    EXPECT_FALSE(reg::getString(kKey, "binary"));
    EXPECT_FALSE(reg::getString(kKey, "missing"));
    EXPECT_FALSE(reg::getString("Software\\Nobody", "two"));
}

TEST_F(Registry, NamesIgnoreCaseAndHivesAreApart)
{
    ASSERT_TRUE(reg::setString(kKey, "InstallPath", "/opt/vistrel"));
    EXPECT_EQ(reg::getString("SOFTWARE\\vistrel", "installpath"), std::optional<QString>("/opt/vistrel"));
    EXPECT_EQ(reg::getString(reg::CurrentUser, "software\\VISTREL\\", "INSTALLPATH"),
              std::optional<QString>("/opt/vistrel"));
    EXPECT_FALSE(reg::getString(reg::LocalMachine, kKey, "InstallPath"));
    EXPECT_EQ(reg::getString(static_cast<reg::Hive>(9), kKey, "InstallPath"), std::optional<QString>("/opt/vistrel"))
        << "an unknown hive is the current user";

    // An empty value name stands for the default value of the key.
    setRaw("", velk::os::RegSz, utf16("default", 1), RegHive::ClassesRoot, "Ondrix.File");
    EXPECT_EQ(reg::getString(reg::ClassesRoot, "Ondrix.File", QString()), std::optional<QString>("default"));
}

TEST_F(Registry, WritesAndDwords)
{
    EXPECT_FALSE(velk::os::regKeyExists(RegHive::CurrentUser, "Software\\New\\Deep"));
    ASSERT_TRUE(reg::setString("Software\\New\\Deep", "s", "x\u00e9"));
    EXPECT_TRUE(velk::os::regKeyExists(RegHive::CurrentUser, "Software\\New\\Deep")) << "setString creates the key";
    std::optional<velk::os::RegValue> raw = velk::os::regQuery(RegHive::CurrentUser, "Software\\New\\Deep", "s");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, velk::os::RegSz);
    // Two characters and the closing zero unit, six bytes in all. A reader that relies on the
    // terminator needs it stored.
    EXPECT_EQ(raw->data, utf16("x\u00e9", 1)) << "stored with its terminating zero unit";

    ASSERT_TRUE(reg::setDword(kKey, "d", -5));
    EXPECT_EQ(reg::getDword(kKey, "d"), std::optional<int>(-5));
    ASSERT_TRUE(reg::setString(kKey, "s", "7"));
    EXPECT_FALSE(reg::getDword(kKey, "s")) << "a string is not a DWORD";
    // Its first four bytes would pass as the number 0, so the size and type have to be checked
    // before reading.
    setRaw("q", velk::os::RegQword, QByteArray(8, '\0'));
    EXPECT_FALSE(reg::getDword(kKey, "q")) << "a longer value is absent";
    EXPECT_FALSE(reg::getDword(kKey, "missing"));
}

TEST_F(Registry, RemoveValue)
{
    EXPECT_FALSE(reg::removeValue("Software\\Missing", "x"));
    EXPECT_FALSE(velk::os::regKeyExists(RegHive::CurrentUser, "Software\\Missing")) << "nothing created";
    // Not even the parent may appear, as a removal must not create keys on its way to the value.
    EXPECT_FALSE(velk::os::regKeyExists(RegHive::CurrentUser, "Software"));

    ASSERT_TRUE(reg::setString(kKey, "a", "1"));
    EXPECT_FALSE(reg::removeValue(kKey, "b"));
    EXPECT_TRUE(reg::removeValue(kKey, "A"));
    EXPECT_FALSE(reg::getString(kKey, "a"));
    EXPECT_TRUE(velk::os::regKeyExists(RegHive::CurrentUser, kKey)) << "the key stays";
}

TEST_F(Registry, CorruptOrMissingStoreReadsEmpty)
{
    EXPECT_FALSE(reg::getString(kKey, "a"));
    // A store that cannot be parsed counts as empty, and the next write replaces it with a valid
    // one.
    touch(regFile, "{ not json");
    EXPECT_FALSE(reg::getString(kKey, "a"));
    ASSERT_TRUE(reg::setString(kKey, "a", "1"));
    EXPECT_EQ(reg::getString(kKey, "a"), std::optional<QString>("1"));
}

TEST_F(Registry, AppPath)
{
    const QString appKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tool.exe";
    EXPECT_EQ(reg::appPath(QString()), QString());
    EXPECT_EQ(reg::appPath("   "), QString());
    // Nothing has been written yet in this test, so the store file would exist only if the lookup
    // had created it.
    EXPECT_FALSE(QFileInfo::exists(regFile)) << "a blank name does not touch the registry";

    const QString real = tmp.filePath("real/Tool.exe");
    touch(real);
    // Machine entry names a missing file: fall through to the user's entry.
    setRaw("", velk::os::RegSz, utf16(tmp.filePath("gone/Tool.exe"), 1), RegHive::LocalMachine, appKey);
    // The path is stored with outer spaces and in quotes. Both must be stripped before the file is
    // looked for, or the entry would seem to point nowhere.
    setRaw("", velk::os::RegSz, utf16("  \"" + real + "\"  ", 1), RegHive::CurrentUser, appKey);
    EXPECT_EQ(reg::appPath(" Tool.exe "), real);

    // Machine entry wins when its file exists; environment references are expanded.
    qputenv("ONDRIX_TEST_APPDIR", tmp.filePath("real").toLocal8Bit());
    setRaw("", velk::os::RegExpandSz, utf16("%ONDRIX_TEST_APPDIR%/Tool.exe", 1), RegHive::LocalMachine, appKey);
    EXPECT_EQ(reg::appPath("tool.EXE"), real);
    qunsetenv("ONDRIX_TEST_APPDIR");

    EXPECT_EQ(reg::appPath("Other.exe"), QString());
}

TEST(EnvironmentExpansion, ReferencesAndBuffer)
{
    qputenv("ONDRIX_X", "val");
    qunsetenv("ONDRIX_UNSET");
    QString out;
    // The result counts the closing zero: "avalb" has five characters, so 6 is returned.
    EXPECT_EQ(velk::os::expandEnvironmentStrings("a%ONDRIX_X%b", &out, 4096), 6);
    EXPECT_EQ(out, "avalb");
    velk::os::expandEnvironmentStrings("%ONDRIX_UNSET%/%ONDRIX_X%/100%", &out, 4096);
    // A reference to an unset variable stays as written, and so does a percent sign without a
    // partner.
    EXPECT_EQ(out, "%ONDRIX_UNSET%/val/100%");
    QString untouched = "keep";
    // "val" needs three characters and the closing zero. The call returns the 4 it needs, which
    // tells the caller how large a buffer to offer.
    EXPECT_EQ(velk::os::expandEnvironmentStrings("%ONDRIX_X%", &untouched, 3), 4);
    EXPECT_EQ(untouched, "keep") << "too small a buffer is not filled";
    qunsetenv("ONDRIX_X");
}

// Collects what reaches the Qt message log.
QStringList* g_messages = nullptr;
std::mutex g_messagesMutex;
void collect(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    if (g_messages)
        g_messages->append(msg);
}

class TrayIcons : public Registry {
protected:
    void SetUp() override
    {
        Registry::SetUp();
        g_messages = &messages;
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        // The handler is put back before its target is cleared, and the registry redirect ends
        // last, in reverse order of SetUp.
        qInstallMessageHandler(previous);
        g_messages = nullptr;
        Registry::TearDown();
    }
    void entry(const QString& id, const QString& exePath)
    {
        // Each icon entry is a subkey named by an id, with the program's path in this value.
        setRaw("ExecutablePath", velk::os::RegSz, utf16(exePath, 1), RegHive::CurrentUser, kParent + "\\" + id);
    }
    QStringList entries() { return velk::os::regSubKeys(RegHive::CurrentUser, kParent); }

    const QString kParent = "Control Panel\\NotifyIconSettings";
    QStringList messages;
    QtMessageHandler previous = nullptr;
};

TEST_F(TrayIcons, PruneRemovesOnlyListedProgramsThatAreGone)
{
    EXPECT_EQ(reg::pruneStaleTrayIconEntries({"Vistrel.exe"}), 0) << "no settings key";

    const QString live = tmp.filePath("live/Vistrel.exe");
    touch(live);
    // The entries cover the cases: 1 is listed and its file is gone, 2 is listed and exists, 3 is
    // gone but not listed, 4 has an empty path and 5 has no path value. Just the first may be
    // removed.
    entry("1", tmp.filePath("old/Vistrel.exe"));
    entry("2", live);
    entry("3", tmp.filePath("old/Other.exe"));
    entry("4", "");
    setRaw("Unrelated", velk::os::RegDword, QByteArray(4, '\0'), RegHive::CurrentUser, kParent + "\\5");

    EXPECT_EQ(reg::pruneStaleTrayIconEntries({}), 0);
    EXPECT_EQ(entries().size(), 5);
    // The system writes these paths with backslashes; the program still exists.
    const QString liveOndrix = tmp.filePath("live/Ondrix.exe");
    touch(liveOndrix);
    entry("6", QString(liveOndrix).replace('/', '\\'));
    // If the backslashes in entry 6 were not converted before the file check, the program would
    // seem gone and 2 would be returned. The upper-case name must still match entry 1.
    EXPECT_EQ(reg::pruneStaleTrayIconEntries({"Ondrix.exe", "VISTREL.EXE"}), 1);
    EXPECT_EQ(entries(), (QStringList{"2", "3", "4", "5", "6"}));
    EXPECT_TRUE(messages.join('\n').contains(
        "INFO  tray-icon-cleanup: Removed stale NotifyIconSettings entry for " + tmp.filePath("old/Vistrel.exe")));
}

TEST_F(TrayIcons, RemoveForDirSkipsSubFolders)
{
    EXPECT_EQ(reg::removeTrayIconEntriesForDir(QString()), 0);
    // None of these files exists, so the folder of the path decides, not the file. Entry d cleans
    // to "dir/D.exe" and is removed with a, while "dir2" merely begins with the same letters and
    // stays.
    entry("a", tmp.filePath("dir/A.exe"));
    entry("b", tmp.filePath("dir/sub/B.exe"));
    entry("c", tmp.filePath("dir2/C.exe"));
    entry("d", tmp.filePath("dir/./D.exe"));
    EXPECT_EQ(reg::removeTrayIconEntriesForDir(tmp.filePath("dir") + "/"), 2);
    EXPECT_EQ(entries(), (QStringList{"b", "c"}));
}

} // namespace
