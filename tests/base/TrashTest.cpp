// The recycle bin: the old tool folder goes into the user's trash, with a note of where it came from, also
// on an account whose data folder does not exist yet; it never lands in the working folder.
#include "TestUtil.h"

#include "SystemFiles.h"

#include <QDirIterator>

#include <unistd.h>

namespace {

// HOME, XDG_DATA_HOME and the working folder for one test; all three come back afterwards.
class TrashWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        t = QFileInfo(tmp.path()).canonicalFilePath();
        for (const char* k : {"HOME", "XDG_DATA_HOME"})
            saved.append({k, qgetenv(k)});
        cwd = QDir::currentPath();
        QDir().mkpath(t + "/home");
        QDir().mkpath(t + "/work");
        qputenv("HOME", (t + "/home").toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
        ASSERT_EQ(::chdir(QFile::encodeName(t + "/work").constData()), 0);
        touch(t + "/old/Ondrix.exe", "copy");
        touch(t + "/old/bin/Ondrix", "program");
    }
    void TearDown() override
    {
        (void)!::chdir(QFile::encodeName(cwd).constData());
        for (const auto& [k, v] : saved) {
            if (v.isNull())
                qunsetenv(k);
            else
                qputenv(k, v);
        }
    }
    // Everything below the working folder, one path a line.
    std::string workContents() const
    {
        QStringList out;
        QDirIterator it(t + "/work", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out.join('\n').toStdString();
    }

    QTemporaryDir tmp;
    QString t, cwd;
    QList<std::pair<const char*, QByteArray>> saved;
};

TEST_F(TrashWorld, FolderGoesIntoTheHomeTrashAlsoWhereTheDataFolderIsMissing)
{
    struct Case {
        const char* what;
        QString dataHome; // XDG_DATA_HOME, empty: unset
        QString trash;
    };
    const Case cases[] = {
        {"default data folder, not made yet", {}, t + "/home/.local/share/Trash"},
        {"XDG_DATA_HOME naming a missing folder", t + "/data/deep", t + "/data/deep/Trash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(t + "/home").removeRecursively();
        QDir().mkpath(t + "/home");
        touch(t + "/old/Ondrix.exe", "copy");
        touch(t + "/old/bin/Ondrix", "program");
        if (c.dataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", c.dataHome.toLocal8Bit());

        ASSERT_TRUE(velk::os::moveToTrash(t + "/old"));
        EXPECT_FALSE(QFileInfo::exists(t + "/old"));
        EXPECT_EQ(readAll(c.trash + "/files/old/bin/Ondrix").toStdString(), "program");
        EXPECT_EQ(readAll(c.trash + "/files/old/Ondrix.exe").toStdString(), "copy");
        EXPECT_TRUE(readAll(c.trash + "/info/old.trashinfo").contains(QFile::encodeName("Path=" + t + "/old")));
        EXPECT_EQ(workContents(), "");
    }
}

// No trash can be made (a file stands where it belongs): the move fails and the folder stays whole where it
// was, with nothing left in the working folder.
TEST_F(TrashWorld, WithoutATrashTheFolderStaysWhereItWas)
{
    touch(t + "/home/.local/share/Trash", "not a folder");
    EXPECT_FALSE(velk::os::moveToTrash(t + "/old"));
    EXPECT_EQ(readAll(t + "/old/bin/Ondrix").toStdString(), "program");
    EXPECT_EQ(readAll(t + "/old/Ondrix.exe").toStdString(), "copy");
    EXPECT_EQ(workContents(), "");

    // A data folder that cannot be made at all.
    qputenv("XDG_DATA_HOME", (t + "/home/.local/share/Trash/data").toLocal8Bit());
    EXPECT_FALSE(velk::os::moveToTrash(t + "/old"));
    EXPECT_EQ(readAll(t + "/old/bin/Ondrix").toStdString(), "program");
    EXPECT_EQ(workContents(), "");
}

} // namespace
