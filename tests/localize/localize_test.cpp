/*
 * Checks translated texts at three levels. The table tests parse the two JSON resources directly
 * and hold every entry to rules on form, placeholders, quotes and spacing. The lookup tests go
 * through velk::L, which takes its language from the global velk::g_lang (0 German, 1 English, 2
 * French), so a test sets that index before it asks. The fallback tests build small tables of
 * their own with velk::detail::buildTable and query them with lookup, which leaves the global
 * index alone. The last tests map language indexes to codes and back.
 */
#include "Localize.h"
#include "LocalizeDetail.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

// The ":/" prefix makes both paths Qt resources, read from the binary and not from disk.
const char* const kToolkit = ":/velk/Localize.json";
const char* const kTool = ":/loc/Localize.json";
// Has to match the JSON key character for character, since a lookup that misses returns the key
// itself. The key uses a plain ">", while the English text shows U+203A in its place.
const char* const kMfKey =
    "Windows Media Foundation is missing for %1 (Windows N edition). Please install the \"Media Feature Pack\" "
    "(Windows Settings > Optional features > Add a feature) and restart the PC.";

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Unreadable or malformed JSON ends up as an empty object here. A loop over such a table runs zero
// times and passes, so the fixed sizes in KeyCountsAndTheOneSharedKey are what catch a broken
// resource.
QJsonObject tableObject(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// A multiset ignores order but keeps repeats: "%2 of %1" equals "%1 of %2", while a text that uses
// %1 twice differs from one that uses it once. Just one digit is matched, so "%10" would count as
// "%1".
std::multiset<QString> placeholders(const QString& s)
{
    std::multiset<QString> out;
    static const QRegularExpression re(QStringLiteral("%[1-9]"));
    for (auto it = re.globalMatch(s); it.hasNext();)
        out.insert(it.next().captured());
    return out;
}

// Keeps g_lang of one test from leaking into the next.
class Lang : public ::testing::Test {
protected:
    void TearDown() override { velk::g_lang = saved; }
    // Read when the fixture is constructed, before the test body can change the index; gtest
    // constructs a new fixture for each test.
    int saved = velk::g_lang;
};

} // namespace

// Runs first (gtest keeps file order), so the table is built while several threads ask at once.
TEST(LocalizeFirstUse, ManyThreadsSeeTheCompleteTable)
{
    velk::g_lang = 2;
    // Sized up front so that each thread writes its own element and the vector never reallocates;
    // that is why no lock is needed.
    std::vector<QString> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&got, i] { got[i] = velk::L("Playback interrupted."); });
    // The results may be read only after all threads have been joined.
    for (auto& t : threads)
        t.join();
    for (const QString& s : got)
        EXPECT_EQ(s, QStringLiteral("Lecture interrompue."));
    // Without the Lang fixture nothing restores the index, so the test leaves a fixed value for
    // those that follow.
    velk::g_lang = 0;
}

TEST(LocalizeTables, ResourcesAreCompiledIn)
{
    EXPECT_TRUE(QFile(kToolkit).exists());
    EXPECT_TRUE(QFile(kTool).exists());
}

// The sizes are counted after parsing, when duplicate keys have already been merged. Adding or
// removing an entry means changing the number here and in EveryEntryIsWrittenEnglishGermanFrench.
TEST(LocalizeTables, KeyCountsAndTheOneSharedKey)
{
    const QJsonObject toolkit = tableObject(kToolkit);
    const QJsonObject tool = tableObject(kTool);
    EXPECT_EQ(toolkit.size(), 59);
    EXPECT_EQ(tool.size(), 128);
    QStringList shared;
    for (const QString& k : toolkit.keys())
        if (tool.contains(k))
            shared << k;
    EXPECT_EQ(shared, QStringList{QStringLiteral("Audio: file not readable")});
}

// One entry per line, members in the order E, D, F; also catches duplicate keys,
// which the JSON reader would silently fold into one.
TEST(LocalizeTables, EveryEntryIsWrittenEnglishGermanFrench)
{
    // Inside the quotes a character is either plain or a backslash pair, so an escaped quote does
    // not end the string. The trailing comma is optional because the last entry has none.
    static const QRegularExpression entry(QStringLiteral(
        R"(^  "(?:[^"\\]|\\.)*": \{"E": "(?:[^"\\]|\\.)*", "D": "(?:[^"\\]|\\.)*", "F": "(?:[^"\\]|\\.)*"\},?$)"));
    // Lines are counted here, not parsed keys: one key written twice in the toolkit file would
    // give 60 lines, although the parsed object still has 59 members.
    for (const auto& [path, count] : {std::pair{kToolkit, 59}, std::pair{kTool, 128}}) {
        const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int entries = 0;
        for (const QString& line : lines) {
            if (line == QLatin1String("{") || line == QLatin1String("}"))
                continue;
            EXPECT_TRUE(entry.match(line).hasMatch()) << path << ": " << line.toStdString();
            ++entries;
        }
        EXPECT_EQ(entries, count) << path;
    }
}

TEST(LocalizeTables, TranslationsKeepPlaceholdersAndLineBreaks)
{
    for (const char* path : {kToolkit, kTool}) {
        const QJsonObject table = tableObject(path);
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QString key = it.key();
            const QJsonObject e = it.value().toObject();
            for (const char* lang : {"E", "D", "F"}) {
                const QJsonValue v = e.value(QLatin1String(lang));
                // Stops the test at once, because toString() on a value that isn't a string would
                // give an empty text and set off misleading failures below.
                ASSERT_TRUE(v.isString()) << path << " " << lang << ": " << key.toStdString();
                const QString text = v.toString();
                EXPECT_FALSE(text.isEmpty()) << path << " " << lang << ": " << key.toStdString();
                // Compared with the key, not the English text, since the code that calls arg() is
                // written against the key. A lost %1 would leave an argument with no place to go.
                EXPECT_EQ(placeholders(text), placeholders(key)) << lang << ": " << key.toStdString();
                EXPECT_EQ(text.count(QLatin1Char('\n')), key.count(QLatin1Char('\n')))
                    << lang << ": " << key.toStdString();
            }
        }
    }
}

TEST(LocalizeTables, EnglishEqualsTheKeyButForTheSettingsPath)
{
    for (const char* path : {kToolkit, kTool}) {
        const QJsonObject table = tableObject(path);
        for (auto it = table.begin(); it != table.end(); ++it) {
            // The key is itself the English text, with one exception: the settings path, whose ">"
            // signs are shown as U+203A.
            QString expected = it.key();
            if (expected == QLatin1String(kMfKey))
                expected.replace(QLatin1Char('>'), QChar(0x203A));
            EXPECT_EQ(it.value().toObject().value(QLatin1String("E")).toString(), expected) << path;
        }
    }
    const QString mf = tableObject(kToolkit).value(QLatin1String(kMfKey)).toObject().value(QLatin1String("E")).toString();
    EXPECT_EQ(mf.count(QChar(0x203A)), QString::fromUtf8(kMfKey).count(QLatin1Char('>')));
    // The fixed count keeps the comparison above from passing with zero on both sides, as it would
    // if the path left the key.
    EXPECT_EQ(mf.count(QChar(0x203A)), 2);
    EXPECT_FALSE(mf.contains(QLatin1Char('>')));
}

// Only these few texts read the same as the English one; any other match is a text left untranslated.
TEST(LocalizeTables, OnlyTheKnownTextsEqualTheEnglish)
{
    // Keys from both tables go into the same sets, so the tables are judged together.
    std::set<QString> sameD, sameF;
    for (const char* path : {kToolkit, kTool}) {
        const QJsonObject table = tableObject(path);
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QJsonObject e = it.value().toObject();
            const QString en = e.value(QLatin1String("E")).toString();
            if (e.value(QLatin1String("D")).toString() == en)
                sameD.insert(it.key());
            if (e.value(QLatin1String("F")).toString() == en)
                sameF.insert(it.key());
        }
    }
    // An exact comparison works both ways: it fails for a new untranslated text and also when a
    // listed one gets its own translation.
    EXPECT_EQ(sameD, (std::set<QString>{"OK", "Monitor:", "Sync Audio/Video", "Delays", "Video %1"}));
    EXPECT_EQ(sameF, (std::set<QString>{"OK", "Audio 0x%1", "Source"}));
}

// German „…“, French « … » with inner spaces and a space before ":" and "?".
TEST(LocalizeTables, QuotesAndFrenchSpacing)
{
    for (const char* path : {kToolkit, kTool}) {
        const QJsonObject table = tableObject(path);
        for (auto it = table.begin(); it != table.end(); ++it) {
            const std::string key = it.key().toStdString();
            const QString d = it.value().toObject().value(QLatin1String("D")).toString();
            const QString f = it.value().toObject().value(QLatin1String("F")).toString();
            EXPECT_FALSE(d.contains(QLatin1Char('"'))) << key;
            EXPECT_FALSE(f.contains(QLatin1Char('"'))) << key;
            // Equal counts show that each opening mark has a closing one, but not that they come
            // in the right order.
            EXPECT_EQ(d.count(QChar(0x201E)), d.count(QChar(0x201C))) << key;
            EXPECT_EQ(f.count(QChar(0x00AB)), f.count(QChar(0x00BB))) << key;
            for (int i = 0; i < f.size(); ++i) {
                const QChar c = f[i];
                // In "Audio : fichier illisible" the colon is at index 6 and the space at index 5.
                // The rule holds for every colon, even one inside a time or a path, and a no-break
                // space does not count as a space.
                if (c == QLatin1Char(':') || c == QLatin1Char('?') || c == QChar(0x00BB)) {
                    // The index test comes first so that f[-1] is never read; a text that begins
                    // with such a mark fails.
                    EXPECT_TRUE(i > 0 && f[i - 1] == QLatin1Char(' ')) << key << " at " << i;
                }
                if (c == QChar(0x00AB)) {
                    EXPECT_TRUE(i + 1 < f.size() && f[i + 1] == QLatin1Char(' ')) << key << " at " << i;
                }
            }
        }
    }
}

TEST_F(Lang, LooksUpEveryLanguageAndClampsTheIndex)
{
    // Indexes outside 0 to 2 go to the nearest end: 7 reads as French and -2 as German.
    const struct {
        int lang;
        const char* yes;
    } cases[] = {{0, "Ja"}, {1, "Yes"}, {2, "Oui"}, {7, "Oui"}, {-2, "Ja"}};
    for (const auto& c : cases) {
        velk::g_lang = c.lang;
        EXPECT_EQ(velk::L("Yes"), QString::fromUtf8(c.yes)) << c.lang;
        EXPECT_EQ(velk::L(QStringLiteral("Yes")), QString::fromUtf8(c.yes)) << c.lang;
    }
}

TEST_F(Lang, TheToolTableWinsForTheSharedKey)
{
    // KeyCountsAndTheOneSharedKey pins this as the sole key present in both resources.
    velk::g_lang = 0;
    EXPECT_EQ(velk::L("Audio: file not readable"), QStringLiteral("Audio: Datei nicht lesbar"));
    velk::g_lang = 2;
    EXPECT_EQ(velk::L("Audio: file not readable"), QStringLiteral("Audio : fichier illisible"));
}

TEST_F(Lang, EnglishShowsTheAngleQuotes)
{
    velk::g_lang = 1;
    const QString s = velk::L(kMfKey);
    // A missed lookup would hand back the key, so a different text proves that the entry was
    // found.
    EXPECT_NE(s, QLatin1String(kMfKey));
    EXPECT_TRUE(s.contains(QStringLiteral("Windows Settings \u203A Optional features \u203A Add a feature")));
    velk::g_lang = 0;
    EXPECT_TRUE(velk::L(kMfKey).startsWith(QStringLiteral("F\u00FCr %1 fehlt Windows Media Foundation")));
}

// Matching is exact: neither case nor a trailing space is forgiven. Null and empty input give an
// empty string.
TEST_F(Lang, KeysWithoutEntryComeBackUnchanged)
{
    for (int lang : {0, 1, 2}) {
        velk::g_lang = lang;
        EXPECT_EQ(velk::L("yes"), QStringLiteral("yes"));
        EXPECT_EQ(velk::L("Yes "), QStringLiteral("Yes "));
        EXPECT_EQ(velk::L("No such text %1"), QStringLiteral("No such text %1"));
        // The literal is split before "e" because a hex escape takes in every hex digit that
        // follows, and "\x9Fe" would be one escape.
        EXPECT_EQ(velk::L("Gr\xC3\xBC\xC3\x9F" "e"), QStringLiteral("Gr\u00FC\u00DFe"));
        EXPECT_TRUE(velk::L("").isEmpty());
        EXPECT_TRUE(velk::L(static_cast<const char*>(nullptr)).isEmpty());
        EXPECT_TRUE(velk::L(QString()).isEmpty());
    }
}

TEST_F(Lang, ALineBreakInTheKeyIsPartOfIt)
{
    velk::g_lang = 0;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first value would
    // stay as it is.
    EXPECT_EQ(velk::L("Could not copy:\n%1\n->\n%2").arg(QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("Kopieren fehlgeschlagen:\na\n->\nb"));
}

TEST(LocalizeFallback, EmptyOrMissingTextsFallBackToEnglishThenKey)
{
    // Each JSON entry exercises one gap. For "noDE" in German, D is empty, then E is empty, so the
    // key is shown; French still has its own text. Values that aren't strings count as missing.
    const velk::detail::Table t = velk::detail::buildTable(QList<QByteArray>{R"({
        "full":     {"E": "full E", "D": "full D", "F": "full F", "X": "ignored"},
        "noD":      {"E": "noD E", "D": "", "F": "noD F"},
        "noDE":     {"E": "", "D": "", "F": "noDE F"},
        "missingF": {"E": "missingF E", "D": "missingF D"},
        "numbers":  {"E": 1, "D": true, "F": null},
        "notObj":   "just a string"
    })"});
    const struct {
        const char* key;
        // Indexed by language number, so the order is German, English, French and not the E, D, F
        // order of the JSON.
        const char* text[3];
    } cases[] = {
        {"full", {"full D", "full E", "full F"}},
        {"noD", {"noD E", "noD E", "noD F"}},
        {"noDE", {"noDE", "noDE", "noDE F"}},
        {"missingF", {"missingF D", "missingF E", "missingF E"}},
        {"numbers", {"numbers", "numbers", "numbers"}},
        {"notObj", {"notObj", "notObj", "notObj"}},
        {"absent", {"absent", "absent", "absent"}},
    };
    for (const auto& c : cases)
        for (int lang = 0; lang < 3; ++lang)
            EXPECT_EQ(velk::detail::lookup(t, QString::fromUtf8(c.key), lang), QString::fromUtf8(c.text[lang]))
                << c.key << " lang " << lang;
}

TEST(LocalizeFallback, LaterSourceWinsAndBrokenSourcesAreSkipped)
{
    // The third source is malformed, the fourth is valid JSON but an array, and the fifth is
    // empty. None of them may add keys or drop what the first two supplied.
    const velk::detail::Table t = velk::detail::buildTable(QList<QByteArray>{
        R"({"a": {"E": "a", "D": "erste", "F": "premier"}, "b": {"E": "b", "D": "B", "F": "Bf"}})",
        R"({"a": {"E": "a", "D": "zweite", "F": "second"}})",
        "{ not json",
        R"(["a", "b"])",
        QByteArray(),
    });
    EXPECT_EQ(t.size(), 2);
    // The second source replaces "a", while "b", which it doesn't mention, survives from the
    // first.
    EXPECT_EQ(velk::detail::lookup(t, "a", 0), QStringLiteral("zweite"));
    EXPECT_EQ(velk::detail::lookup(t, "b", 2), QStringLiteral("Bf"));

    const velk::detail::Table none = velk::detail::buildTable(QList<QByteArray>{"{ not json", "[]"});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(velk::detail::lookup(none, "Yes", 0), QStringLiteral("Yes"));
}

TEST(LocalizeFallback, UnreadableFilesAreSkipped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.json");
    const QString bad = dir.filePath("bad.json");
    {
        // The inner scope closes both files, which flushes them to disk before buildTable reads
        // them.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"Yes": {"E": "Yes", "D": "Jawohl", "F": "Oui"}})");
        QFile g(bad);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("\xEF\xBB\xBF{\"Yes\": ");
    }
    // A QStringList holds paths, whereas the QList<QByteArray> used above holds the JSON itself.
    // The good file sits between unreadable ones to show that failures before and after it do no
    // harm.
    const velk::detail::Table t = velk::detail::buildTable(
        QStringList{dir.filePath("missing.json"), good, bad, QStringLiteral(":/no/such/resource.json")});
    EXPECT_EQ(velk::detail::lookup(t, "Yes", 0), QStringLiteral("Jawohl"));

    const velk::detail::Table none = velk::detail::buildTable(QStringList{dir.filePath("missing.json")});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(velk::detail::lookup(none, "Yes", 0), QStringLiteral("Yes"));
}

TEST(LocalizeCodes, IndexToCode)
{
    // Out-of-range indexes are clamped as in velk::L, so every index yields a code.
    const std::map<int, const char*> cases{{-1, "de"}, {0, "de"}, {1, "en"}, {2, "fr"}, {3, "fr"}, {9, "fr"}};
    for (const auto& [index, code] : cases)
        EXPECT_EQ(velk::langCode(index), QString::fromLatin1(code)) << index;
}

TEST(LocalizeCodes, CodeToIndex)
{
    // Surrounding blanks, case and a region after "-" or "_" are ignored. Beyond that the whole
    // word must be known: "d" is German, but "dx" and "german" give -1.
    const struct {
        const char* code;
        int index;
    } cases[] = {
        {"de", 0}, {"deutsch", 0}, {"d", 0}, {"  DE-at \t", 0}, {"D", 0},
        {"en-US", 1}, {"English", 1}, {"E", 1}, {"en", 1},
        {"fr", 2}, {"f", 2}, {"FR_ca", 2}, {"francais", 2},
        {"", -1}, {"   ", -1}, {"es", -1}, {"german", -1}, {"dx", -1}, {"e n", -1}, {"ef", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velk::langFromCode(QString::fromUtf8(c.code)), c.index) << '"' << c.code << '"';
    // Each valid index must survive the round trip through its code.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(velk::langFromCode(velk::langCode(i)), i);
}
