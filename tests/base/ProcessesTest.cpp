/*
 * Checks the process list and the lookups by program name against real processes. The first test
 * looks for the test program itself, whose ids the system can confirm. The second starts copies of
 * the sleep command under chosen names, looks them up in other letter cases, and ends them to see
 * the names vanish.
 */
#include "TestUtil.h"

#include "Processes.h"
#include "ToolIdentity.h"

#include <QCoreApplication>
#include <QProcess>
#include <unistd.h>

namespace {

namespace procs = vistrel::processes;

TEST(Processes, SnapshotHoldsThisProcess)
{
    bool ok = false;
    const QList<procs::Entry> list = procs::snapshot(&ok);
    ASSERT_TRUE(ok);
    const quint32 self = static_cast<quint32>(::getpid());
    const procs::Entry* me = nullptr;
    for (const procs::Entry& e : list) {
        if (e.pid == self)
            me = &e;
    }
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->parentPid, static_cast<quint32>(::getppid()));
    EXPECT_EQ(me->exeName, "base_tests");

    EXPECT_EQ(procs::exeByPid().value(self), "base_tests");
    EXPECT_TRUE(procs::pidsOf("BASE_tests").contains(self));
    // Compared with zero and not with our own id, since another run of the same program may have a
    // lower one.
    EXPECT_NE(procs::firstPidOf("Base_Tests"), 0u);
    EXPECT_TRUE(procs::isRunning("base_TESTS"));
    EXPECT_EQ(procs::firstPidOf(QString()), 0u);
    EXPECT_TRUE(procs::pidsOf(QString()).isEmpty());
    EXPECT_FALSE(procs::isRunning("no-such-program-anywhere.exe"));
}

TEST(Processes, LookupByNameIgnoresCaseAndKeepsOrder)
{
    QTemporaryDir tmp;
    // A copy of sleep under a host-like name nobody else uses.
    const QString exe = tmp.filePath("Fakehost-" + QString::number(::getpid()) + ".exe");
    // With an id such as 12345 the name has 18 characters. Linux cuts the short command name of a
    // process to 15, so the lookup needs the full file name.
    ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    const QString vistrel = tmp.filePath("Vistrel.exe");
    ASSERT_TRUE(QFile::copy("/bin/sleep", vistrel));
    QFile::setPermissions(vistrel, QFile::permissions(vistrel) | QFileDevice::ExeOwner);

    QProcess a, b, host;
    a.start(exe, {"30"});
    b.start(exe, {"30"});
    host.start(vistrel, {"30"});
    ASSERT_TRUE(a.waitForStarted() && b.waitForStarted() && host.waitForStarted());

    const QString name = QFileInfo(exe).fileName().toUpper();
    QList<quint32> expected = {static_cast<quint32>(a.processId()), static_cast<quint32>(b.processId())};
    // Ids can wrap around, so the second process may have the lower one. Sorting gives the
    // ascending order that pidsOf must keep, and firstPidOf must return the lowest.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(procs::pidsOf(name), expected);
    EXPECT_EQ(procs::firstPidOf(name.toLower()), expected.first());
    EXPECT_TRUE(velk::vistrelRunning());

    bool found = false;
    for (const procs::Entry& e : procs::snapshot()) {
        if (e.pid == static_cast<quint32>(a.processId())) {
            found = true;
            EXPECT_EQ(e.parentPid, static_cast<quint32>(::getpid()));
        }
    }
    EXPECT_TRUE(found);

    for (QProcess* p : {&a, &b, &host}) {
        p->kill();
        // Waiting also collects the ended child. Until then it would remain in the process table
        // as a zombie and could still be listed.
        p->waitForFinished();
    }
    EXPECT_TRUE(procs::pidsOf(name).isEmpty());
}

} // namespace
