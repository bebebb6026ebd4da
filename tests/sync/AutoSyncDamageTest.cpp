// Auto-Sync on a recording whose sound is damaged: the row keeps the damage with its sound, the beeps in it
// are left out, and the refusal reaches the result window as a translated text.
#include "SyncFixture.h"

#include "IconButton.h"
#include "Mp4Samples.h"

#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <iterator>

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A recording whose sound track states every packet one sample longer than it is: all stamps drift.
std::string damagedSound(const recgen::TempDir& dir)
{
    const std::string intact = writeSyncRecording(dir, "intact.mp4", 40, 0.3);
    std::ifstream in(intact, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::vector<mp4samples::Track> tracks = mp4samples::tracks(bytes);
    const mp4samples::Track* sound = mp4samples::track(tracks, "soun");
    EXPECT_TRUE(sound);
    if (sound)
        bytes[sound->stts.at + 7] ^= 0x01;
    const std::string path = dir.file("damaged.mp4");
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

QString verdict(ResultWindow* w)
{
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->objectName() == QLatin1String("bad") || l->objectName() == QLatin1String("ok"))
            return l->text();
    return QString();
}

} // namespace

TEST(AutoSyncDamage, DamagedSoundIsRefusedInEveryLanguage)
{
    recgen::TempDir dir;
    const std::string path = damagedSound(dir);
    SyncWindows w;
    Menu* m = w.menu;
    m->onLoad(0, q(path), 0);
    ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading; }));
    const SRow& row = m->rows[0];
    ASSERT_TRUE(row.loaded);
    ASSERT_TRUE(row.audio);
    EXPECT_GT(row.audio->damage.errors, 0);
    EXPECT_FALSE(row.audio->damage.stretches.empty());
    // The beeps are found, but none of them places the recording: they lie in damaged sound.
    EXPECT_GE(row.marks.size(), 10u);
    EXPECT_FALSE(row.align.ok);

    struct Lang {
        int index;
        const char* name;
        const char* start; // the verdict's beginning in that language
    };
    const Lang langs[] = {{1, "en", "Success: no - The sound is damaged ("},
                          {0, "de", "Erfolg: nein - Der Ton ist beschädigt ("},
                          {2, "fr", "Succès : non - Le son est endommagé ("}};
    velk::IconButton* autoSync = nullptr;
    for (velk::IconButton* b : m->findChildren<velk::IconButton*>())
        if (b->icon == velk::Icon::AutoSync && b->isEnabled())
            autoSync = b;
    ASSERT_TRUE(autoSync);
    autoSync->click();
    ASSERT_TRUE(waitUntil([&] { return m->autoGoButton != nullptr; }, 2000));
    for (const Lang& lang : langs) {
        SCOPED_TRACE(lang.name);
        velk::g_lang = lang.index;
        m->autoGoButton->click();
        ASSERT_TRUE(waitUntil([&] { return !m->autoBusy && w.run.lastResultRow == 0; }, 120000));
        EXPECT_FALSE(w.run.lastResult.ok);
        EXPECT_TRUE(verdict(w.result).startsWith(QString::fromUtf8(lang.start))) << verdict(w.result).toStdString();
        saveShot(w.result, QStringLiteral("result-damaged-sound-%1").arg(QLatin1String(lang.name)));
        w.run.lastResultRow = -1;
    }
    velk::g_lang = 1;
}
