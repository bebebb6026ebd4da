#pragma once
// A private world per test: home, data, runtime folder and registry in a temporary folder, a fake host and a
// fake stand-alone tool whose "program" is a script that notes how it was started.
#include "Install.h"
#include "PeGen.h"
#include "RegistryHelper.h"
#include "SystemFiles.h"
#include "ToolIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline velk::ToolInfo ondrixInfo()
{
    velk::ToolInfo info;
    info.name = "Ondrix";
    info.version = "0.6 alpha";
    info.dataPatterns = {"*.mp4", "*.mkv", "*.mov", "*.m4v", "*.mp3", "* Render-Delay.txt"};
    info.referenceFiles = {"Flashbeep.mp4", "Swaytone.mp3"};
    return info;
}

inline bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return pegen::writeFile(path, text);
}

inline QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class World : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        t = QFileInfo(tmp.path()).canonicalFilePath();
        for (const char* d : {"home/.local/share", "run"})
            QDir().mkpath(t + "/" + d);
        saved = {{"HOME", qgetenv("HOME")},
                 {"XDG_DATA_HOME", qgetenv("XDG_DATA_HOME")},
                 {"XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR")},
                 {"ONDRIX_REGISTRY", qgetenv("ONDRIX_REGISTRY")},
                 {"VISTREL_CALLER_CWD", qgetenv("VISTREL_CALLER_CWD")}};
        qputenv("HOME", (t + "/home").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (t + "/home/.local/share").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (t + "/run").toLocal8Bit());
        qputenv("ONDRIX_REGISTRY", (t + "/registry.json").toLocal8Bit());
        qunsetenv("VISTREL_CALLER_CWD");
        velk::setToolInfo(ondrixInfo());
        velk::os::detail::setUiLanguageForTest(0x09);
        // Other programs on this machine may run a "Vistrel.exe" of their own.
        velk::detail::hostRunning = [] { return false; };
    }
    void TearDown() override
    {
        velk::detail::setExeFileForTest(QString());
        velk::os::detail::setUiLanguageForTest(0);
        velk::detail::hostRunning = &velk::vistrelRunning;
        for (const auto& [k, v] : saved) {
            if (v.isNull())
                qunsetenv(k);
            else
                qputenv(k, v);
        }
    }

    // A host root with its program and a Qt library of the given version.
    QString makeHost(const QString& rel, int major = 6, int minor = 11, int patch = 1)
    {
        const QString root = t + "/" + rel;
        writeText(root + "/bin/Vistrel.exe", "host program");
        pegen::writeFile(root + "/bin/Qt6Core.dll", pegen::makePe(major, minor, patch));
        return root;
    }

    void registerHost(const QString& root)
    {
        vistrel::registry::setString("Software\\Vistrel", "InstallPath", QDir::toNativeSeparators(root));
    }

    // A stand-alone tool: <dir>/bin/Ondrix running, its copy <dir>/Ondrix.exe. The program notes its
    // arguments in <t>/started.txt when it is run.
    QString makeTool(const QString& rel, bool withCopy = true)
    {
        const QString dir = t + "/" + rel;
        const QByteArray script = "#!/bin/sh\necho \"$@\" > '" + (t + "/started.txt").toLocal8Bit() + "'\n";
        writeText(dir + "/bin/Ondrix", script);
        QFile::setPermissions(dir + "/bin/Ondrix", QFile::permissions(dir + "/bin/Ondrix") | QFile::ExeOwner |
                                                       QFile::ExeGroup | QFile::ExeOther);
        if (withCopy)
            QFile::copy(dir + "/bin/Ondrix", dir + "/Ondrix.exe");
        velk::detail::setExeFileForTest(dir + "/bin/Ondrix");
        return dir;
    }

    QTemporaryDir tmp;
    QString t;
    std::vector<std::pair<const char*, QByteArray>> saved;
};
