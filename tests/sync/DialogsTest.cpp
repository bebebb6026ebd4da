// The file dialogs of the sync menu (load a recording, save the render-delay file, the question before a file is
// replaced) opened over the dark menu: every text readable against its ground, Qt's own texts in the interface
// language where Qt's translations are installed, and the chosen file handed over whole.
#include "Contrast.h"
#include "ModalAnswer.h"
#include "SyncFixture.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QAbstractSpinBox>
#include <QMenu>
#include <QToolTip>
#include <QTranslator>

namespace {

struct Language {
    int index;
    const char* code;
    // Qt's own words for the dialogs' buttons, mnemonics removed.
    const char* open;
    const char* save;
    const char* cancel;
    const char* yes;
    const char* no;
};

const Language kLanguages[] = {
    {0, "de", "Öffnen", "Speichern", "Abbrechen", "Ja", "Nein"},
    {1, "en", "Open", "Save", "Cancel", "Yes", "No"},
    {2, "fr", "Ouvrir", "Enregistrer", "Annuler", "Oui", "Non"},
};

QString plain(QString text)
{
    return text.remove(QLatin1Char('&')).trimmed();
}

QString buttonText(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    QPushButton* b = box ? box->button(which) : nullptr;
    return b ? plain(b->text()) : QString();
}

// Qt's translations are part of the set-up; without them the words stay English and only CI insists. Only looks:
// the program itself must switch Qt's language.
bool translated(const Language& lang)
{
    if (lang.index == 1)
        return true;
    QTranslator probe;
    if (probe.load(QStringLiteral("qtbase_%1").arg(QLatin1String(lang.code)),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return true;
    if (!qEnvironmentVariableIsEmpty("CI"))
        ADD_FAILURE() << "Qt's translations for " << lang.code << " are not installed (tools/deps.sh installs them)";
    else
        std::printf("Qt's translations for %s are not installed: its dialog words are not checked\n", lang.code);
    return false;
}

void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ONDRIX_SHOTS");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        w->grab().save(QStringLiteral("%1/%2.png").arg(dir, name));
}

void touch(const QString& path, const QByteArray& bytes = QByteArray())
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The tests after these see English again, Qt's words included.
struct EnglishAfter {
    ~EnglishAfter()
    {
        velk::g_lang = 1;
        velk::useQtLanguage();
    }
};

// The menu as the user sees it, in the language, its dark style sheet in place.
void showMenu(SyncWindows& w, const Language& lang)
{
    velk::g_lang = lang.index;
    w.menu->rebuild();
    w.menu->show();
    ASSERT_TRUE(waitUntil([&] { return w.menu->isVisible(); }));
    ASSERT_FALSE(w.menu->styleSheet().isEmpty());
}

void expectReadable(QWidget* dialog, const QStringList& mustSee, const std::string& where)
{
    const contrast::Report r = contrast::check(dialog);
    EXPECT_TRUE(r.low.isEmpty()) << where << ": texts without contrast to their ground:\n" << contrast::describe(r);
    for (const QString& name : mustSee)
        EXPECT_TRUE(std::any_of(r.checked.begin(), r.checked.end(), [&](const QString& c) { return c.contains(name); }))
            << where << ": " << name.toStdString() << " was not looked at; looked at:\n"
            << r.checked.join(QLatin1Char('\n')).toStdString();
}

bool isQuestion(QWidget* w)
{
    return qobject_cast<QMessageBox*>(w) != nullptr;
}

} // namespace

// The load button's dialog: labels, columns, file names and buttons readable over the dark menu, its words in
// the language; the chosen file goes to the row and its folder is remembered.
TEST(FileDialogs, LoadDialogIsReadableAndSpeaksTheLanguage)
{
    for (const Language& lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        EnglishAfter english;
        SyncWindows w;
        Menu* m = w.menu;
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("Clips"));
        touch(dir.filePath(QStringLiteral("cam1.mp4")));
        touch(dir.filePath(QStringLiteral("cam2.mkv")));
        m->lastDir = dir.path();
        int loadedRow = -1;
        QString loadedFile;
        m->onLoad = [&](int row, const QString& file, int) {
            loadedRow = row;
            loadedFile = file;
        };
        showMenu(w, lang);
        const bool words = translated(lang);

        const QString chosen = dir.filePath(QStringLiteral("cam2.mkv"));
        ModalAnswer answer(ModalAnswer::choose(chosen));
        answer.ready = ModalAnswer::listed(3);
        answer.onSeen = [&](QWidget* dlg) {
            // A typed name makes the Open button usable and marks its row, so both are looked at as well.
            dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("cam1.mp4"));
            expectReadable(dlg,
                           {QStringLiteral("lookInLabel"), QStringLiteral("fileNameLabel"),
                            QStringLiteral("fileTypeLabel"), QStringLiteral("QHeaderView"),
                            QStringLiteral("\"cam1.mp4\""), QStringLiteral("\"Clips\""), QStringLiteral("fileTypeCombo"),
                            QStringLiteral("\"") + buttonText(dlg, QDialogButtonBox::Open)},
                           std::string("load dialog ") + lang.code);
            shot(dlg, QStringLiteral("dialog-load-%1").arg(QLatin1String(lang.code)));
            if (words) {
                EXPECT_EQ(buttonText(dlg, QDialogButtonBox::Open), QString::fromUtf8(lang.open));
                EXPECT_EQ(buttonText(dlg, QDialogButtonBox::Cancel), QString::fromUtf8(lang.cancel));
            }
        };
        m->openRecording(1);
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(loadedRow, 1);
        EXPECT_EQ(loadedFile, chosen);
        EXPECT_EQ(QDir(m->lastDir), QDir(dir.path()));
        m->hide();
    }
}

// The save button's dialog and the question before an existing file is replaced: readable and in the language.
// Yes replaces the file with the render-delay line; No leaves it as it was and the dialog open until cancelled.
TEST(FileDialogs, SaveDialogAndItsReplaceQuestion)
{
    for (const Language& lang : kLanguages) {
        for (const bool replace : {true, false}) {
            SCOPED_TRACE(std::string(lang.code) + (replace ? " replace" : " keep"));
            EnglishAfter english;
            SyncWindows w;
            Menu* m = w.menu;
            m->rows[1].delay = 23;
            QTemporaryDir dir;
            const QString existing = dir.filePath(QStringLiteral("Cam 2 Render-Delay.txt"));
            touch(existing, "earlier line\r\n");
            touch(dir.filePath(QStringLiteral("other.txt")));
            showMenu(w, lang);
            const bool words = translated(lang);

            // First the dialog is sent to the folder, then, once it lists it, the existing file is chosen.
            ModalAnswer toFolder([&](QWidget* dlg) { static_cast<QFileDialog*>(dlg)->setDirectory(dir.path()); });
            toFolder.ready = [](QWidget* dlg) { return qobject_cast<QFileDialog*>(dlg) != nullptr; };
            ModalAnswer pick(ModalAnswer::choose(existing));
            pick.ready = [&](QWidget* dlg) {
                return toFolder.answered && qobject_cast<QFileDialog*>(dlg)
                       && QDir(static_cast<QFileDialog*>(dlg)->directory()) == QDir(dir.path())
                       && ModalAnswer::listed(2)(dlg);
            };
            pick.onSeen = [&](QWidget* dlg) {
                expectReadable(dlg,
                               {QStringLiteral("lookInLabel"), QStringLiteral("fileNameLabel"),
                                QStringLiteral("QHeaderView"), QStringLiteral("\"other.txt\""),
                                QStringLiteral("fileNameEdit"),
                                QStringLiteral("\"") + buttonText(dlg, QDialogButtonBox::Save)},
                               std::string("save dialog ") + lang.code);
                if (replace)
                    shot(dlg, QStringLiteral("dialog-save-%1").arg(QLatin1String(lang.code)));
                if (words) {
                    EXPECT_EQ(buttonText(dlg, QDialogButtonBox::Save), QString::fromUtf8(lang.save));
                    EXPECT_EQ(buttonText(dlg, QDialogButtonBox::Cancel), QString::fromUtf8(lang.cancel));
                }
            };
            ModalAnswer question(ModalAnswer::role(replace ? QMessageBox::YesRole : QMessageBox::NoRole));
            question.ready = isQuestion;
            question.onSeen = [&](QWidget* box) {
                expectReadable(box, {QStringLiteral("Render-Delay.txt")}, std::string("replace question ") + lang.code);
                if (replace)
                    shot(box, QStringLiteral("dialog-replace-%1").arg(QLatin1String(lang.code)));
                if (words) {
                    auto* mb = static_cast<QMessageBox*>(box);
                    EXPECT_EQ(plain(mb->button(QMessageBox::Yes)->text()), QString::fromUtf8(lang.yes));
                    EXPECT_EQ(plain(mb->button(QMessageBox::No)->text()), QString::fromUtf8(lang.no));
                }
            };
            // After No the dialog stays; it is cancelled then. (After Yes there is nothing to cancel: the dialog
            // closes as the question does.)
            std::unique_ptr<ModalAnswer> cancel;
            if (!replace) {
                cancel = std::make_unique<ModalAnswer>(ModalAnswer::key(Qt::Key_Escape));
                cancel->ready = [&](QWidget* dlg) { return question.answered && qobject_cast<QFileDialog*>(dlg); };
            }

            m->saveTxt(1);
            EXPECT_TRUE(pick.answered);
            EXPECT_TRUE(question.answered);
            EXPECT_EQ(question.message.contains(QStringLiteral("Cam 2 Render-Delay.txt")), true)
                << question.message.toStdString();
            if (replace) {
                EXPECT_EQ(contents(existing), renderDelayLine(m->rows[1]).toUtf8() + "\r\n");
            } else {
                EXPECT_TRUE(cancel->answered);
                EXPECT_EQ(contents(existing), QByteArray("earlier line\r\n"));
            }
            m->hide();
        }
    }
}

// The check sees the fault it is there for: Qt's dialog left to the dark menu's sheet shows white texts on its
// light ground.
TEST(FileDialogs, CheckFindsTheMenusWhiteTextOnAPlainDialog)
{
    SyncWindows w;
    showMenu(w, kLanguages[1]);
    QFileDialog plainDialog(w.menu, QStringLiteral("Plain"), QDir::tempPath());
    plainDialog.show();
    ASSERT_TRUE(waitUntil([&] { return plainDialog.isVisible(); }));
    const contrast::Report r = contrast::check(&plainDialog);
    EXPECT_TRUE(std::any_of(r.low.begin(), r.low.end(), [](const contrast::Finding& f) {
        return f.what.contains(QStringLiteral("fileNameLabel"));
    })) << contrast::describe(r);
    plainDialog.hide();
}

// Tooltips take the sheet of the window they belong to: over the dark menu they must be readable too.
TEST(Tooltips, ReadableOverTheMenu)
{
    SyncWindows w;
    showMenu(w, kLanguages[1]);
    QWidget* anchor = w.menu->findChildren<QAbstractButton*>().value(0);
    ASSERT_NE(anchor, nullptr);
    QToolTip::showText(anchor->mapToGlobal(QPoint(2, 2)), QStringLiteral("Load recording (video with audio)"), anchor);
    QWidget* tip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->inherits("QTipLabel") && t->isVisible())
                tip = t;
        return tip != nullptr;
    }));
    const contrast::Report r = contrast::check(tip);
    EXPECT_EQ(r.checked.size(), 1);
    EXPECT_TRUE(r.low.isEmpty()) << contrast::describe(r);
    shot(tip, QStringLiteral("tooltip-menu"));
    QToolTip::hideText();
}

// The context menu of the delay box's text (undo, copy, paste, ...) opens over the dark menu as well.
TEST(ContextMenus, DelayBoxMenuReadableOverTheMenu)
{
    EnglishAfter english;
    for (const Language& lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        SyncWindows w;
        showMenu(w, lang);
        velk::useQtLanguage();
        auto* spin = w.menu->findChild<QAbstractSpinBox*>();
        ASSERT_NE(spin, nullptr);
        auto* edit = spin->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll(); // copy and cut become usable, so there is more to read
        std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        menu->popup(spin->mapToGlobal(QPoint(4, 4)));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        const contrast::Report r = contrast::check(menu.get());
        EXPECT_GE(r.checked.size(), 2) << r.checked.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(r.low.isEmpty()) << contrast::describe(r);
        shot(menu.get(), QStringLiteral("context-menu-%1").arg(QLatin1String(lang.code)));
        menu->hide();
    }
}
