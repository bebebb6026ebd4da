/*
 * Shared helpers for the tests: writing and reading small files, a fixture that redirects the
 * registry store, and readable output for QString in failure messages.
 */
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Set by main before any test runs.
extern bool g_toolInfoEmptyAtStart;

// Creates missing parent folders and replaces existing content. A failed open ends just this
// function, so the calling test goes on.
inline void touch(const QString& path, const QByteArray& content = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Points the registry store at a file of its own for one test.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        regFile = tmp.filePath("registry.json");
        saved = qgetenv("ONDRIX_REGISTRY");
        // The store is found through this variable, so derived fixtures must run this SetUp before
        // they touch the registry.
        qputenv("ONDRIX_REGISTRY", regFile.toLocal8Bit());
    }
    void TearDown() override { qputenv("ONDRIX_REGISTRY", saved); }

    QTemporaryDir tmp;
    QString regFile;
    QByteArray saved;
};

inline std::ostream& operator<<(std::ostream& os, const QString& s)
{
    return os << '"' << s.toStdString() << '"';
}
