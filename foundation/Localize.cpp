#include "Localize.h"
#include "LocalizeDetail.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <algorithm>

#include <atomic>
#include <mutex>

// The tables live in a static library; naming them here keeps the linker from dropping them.
static void registerTranslations()
{
    Q_INIT_RESOURCE(translations);
}

namespace velk {

int g_lang = 0;

namespace detail {

void mergeTable(Table& table, const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject top = doc.object();
    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        // A value that is not an object, or a text that is not a string, reads as empty.
        const QJsonObject texts = it.value().toObject();
        Entry e;
        e.text[0] = texts.value(QLatin1String("D")).toString();
        e.text[1] = texts.value(QLatin1String("E")).toString();
        e.text[2] = texts.value(QLatin1String("F")).toString();
        table.insert(it.key(), e);
    }
}

Table buildTable(const QStringList& paths)
{
    Table table;
    for (const QString& path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        mergeTable(table, f.readAll());
    }
    return table;
}

Table buildTable(const QList<QByteArray>& sources)
{
    Table table;
    for (const QByteArray& json : sources)
        mergeTable(table, json);
    return table;
}

QString lookup(const Table& table, const QString& key, int lang)
{
    const auto it = table.constFind(key);
    if (it == table.constEnd())
        return key;
    const int i = lang < 0 ? 0 : (lang > 2 ? 2 : lang);
    if (!it->text[i].isEmpty())
        return it->text[i];
    if (!it->text[1].isEmpty())
        return it->text[1];
    return key;
}

} // namespace detail

namespace {

// Built once, read without a lock afterwards, never freed: worker threads may still
// translate while the process winds down.
std::atomic<const detail::Table*> table{nullptr};
std::mutex tableBuild;

const detail::Table& builtTable()
{
    if (const detail::Table* t = table.load(std::memory_order_acquire))
        return *t;
    std::lock_guard<std::mutex> lock(tableBuild);
    if (const detail::Table* t = table.load(std::memory_order_relaxed))
        return *t;
    registerTranslations();
    // The tool's table comes last so that its texts win for a key both hold.
    // Should this throw, nothing is stored and the next call builds again.
    const detail::Table* t = new detail::Table(detail::buildTable(
        QStringList{QStringLiteral(":/velk/Localize.json"), QStringLiteral(":/loc/Localize.json")}));
    table.store(t, std::memory_order_release);
    return *t;
}

} // namespace

QString L(const QString& key)
{
    return detail::lookup(builtTable(), key, g_lang);
}

QString L(const char* key)
{
    return L(key ? QString::fromUtf8(key) : QString());
}

QString langCode(int index)
{
    if (index <= 0)
        return QStringLiteral("de");
    if (index == 1)
        return QStringLiteral("en");
    return QStringLiteral("fr");
}

int langFromCode(const QString& code)
{
    const QString c = code.trimmed().toLower();
    if (c.startsWith(QLatin1String("de")) || c == QLatin1String("d"))
        return 0;
    if (c.startsWith(QLatin1String("en")) || c == QLatin1String("e"))
        return 1;
    if (c.startsWith(QLatin1String("fr")) || c == QLatin1String("f"))
        return 2;
    return -1;
}

bool useQtLanguage()
{
    // The translator belongs to the application object and goes with it; a new application starts afresh.
    static QPointer<QTranslator> installed;
    static QPointer<QCoreApplication> owner;
    static int tried = -1;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const int lang = std::clamp(g_lang, 0, 2);
    if (owner == app && tried == lang)
        return !installed.isNull();
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    owner = app;
    tried = lang;
    if (lang == 1)
        return false;
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_") + langCode(lang),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace velk
