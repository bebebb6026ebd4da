// Windows built on the toolkit give every text the room it needs (wrapped labels as tall as their lines at the
// width they get, content built while the window is shown, texts that change in place), and the text check of
// the window tests finds each kind of unreadable text it is meant to find.
#include "IconButton.h"
#include "MenuWindow.h"
#include "ShellTestUtil.h"
#include "Style.h"
#include "TextCheck.h"
#include "Widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString kLong = QStringLiteral("Success: no - too few marks (beeps) were found in the audio of this recording.\n"
                                     "Is the phone screen clearly in the picture? Otherwise mark the 4 corners.");

// A light window with a wrapped label held narrower than the window (a wide line beside it sets the width).
struct WrapWindow : velk::LightWindow {
    QLabel* wrapped = nullptr;
    void build(double s, const QString& text)
    {
        scale = s;
        clearAll();
        setStyleSheet(QStringLiteral("QWidget{color:#111;font-size:%1px;}").arg(int(15 * s)));
        QVBoxLayout* v = frameLayout(QStringLiteral("Result"));
        v->addWidget(new QLabel(QStringLiteral("A line as wide as the window, wider than the wrapped text below")));
        wrapped = new QLabel(text);
        wrapped->setWordWrap(true);
        wrapped->setMaximumWidth(int(260 * s));
        v->addWidget(wrapped);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(new QPushButton(QStringLiteral("Use result")));
        v->addLayout(buttons);
        addClose(s);
        finish();
    }
};

// A menu window whose one cell holds a wrapped label narrower than its column.
struct WrapMenu : velk::MenuWindow {
    QString text = QStringLiteral("short");
    QLabel* wrapped = nullptr;
    QLabel* plain = nullptr;
    WrapMenu() { rebuild(); }
    void build() override
    {
        const double s = scaleNow();
        setStyleSheet(QStringLiteral("QWidget{color:rgba(255,255,255,230);font-size:%1px;}").arg(int(15 * s)));
        QVBoxLayout* content = buildChrome(s);
        auto* grid = new QGridLayout;
        auto* cell = new velk::Cell;
        cell->setMinimumWidth(int(230 * s));
        auto* box = new QVBoxLayout(cell);
        plain = new QLabel(QStringLiteral("Current value: -120 ms"));
        box->addWidget(plain);
        wrapped = new QLabel(text);
        wrapped->setWordWrap(true);
        wrapped->setMaximumWidth(int(150 * s));
        box->addWidget(wrapped);
        auto* pass = new velk::IconButton(velk::Icon::SendToHost, velk::IconButton::Flat);
        pass->setFixedSize(int(45 * s), int(30 * s));
        box->addWidget(pass);
        grid->addWidget(cell, 0, 0);
        content->addLayout(grid);
        finishBuild();
    }
    QString title() const override { return QStringLiteral("Pan delay"); }
};

std::vector<textcheck::Finding> findings(QWidget* w)
{
    EXPECT_TRUE(textcheck::settle());
    return textcheck::check(w);
}

QString listed(const std::vector<textcheck::Finding>& f)
{
    QStringList out;
    for (const textcheck::Finding& x : f)
        out << x.toString();
    return out.join(QLatin1Char('\n'));
}

} // namespace

TEST(FitToContent, WrappedLabelNarrowerThanItsWindowGetsAllItsLines)
{
    for (QScreen* screen : {screenMain(), screenUhd()}) {
        WrapWindow w;
        w.setScreen(screen);
        w.move(screen->geometry().topLeft() + QPoint(100, 100));
        const double s = velk::U(screen);
        // Built hidden, then again while shown (as a new result replaces the last one).
        w.build(s, kLong);
        EXPECT_GE(w.wrapped->height(), w.wrapped->heightForWidth(w.wrapped->width()));
        w.show();
        const auto before = findings(&w);
        EXPECT_TRUE(before.empty()) << qPrintable(listed(before));
        w.build(s, kLong + QStringLiteral(" And a third sentence that needs another line."));
        const auto after = findings(&w);
        EXPECT_TRUE(after.empty()) << qPrintable(listed(after));
        EXPECT_EQ(w.wrapped->height(), w.wrapped->heightForWidth(w.wrapped->width()));
        // The window is no taller than its content: the label's height came from its text, nothing was spread.
        w.build(s, QStringLiteral("Success: yes"));
        EXPECT_EQ(w.wrapped->height(), w.wrapped->heightForWidth(w.wrapped->width()));
        EXPECT_EQ(w.size(), w.sizeHint());
    }
}

TEST(FitToContent, MenuFollowsWrappedTextThatChangesInPlaceOrByRebuild)
{
    WrapMenu m;
    m.setScreen(screenMain());
    m.move(100, 100);
    m.show();
    EXPECT_TRUE(findings(&m).empty());
    // In place, as a row's status changes: the fixed window grows with its content.
    m.wrapped->setText(QStringLiteral("Windows cannot open this file. Please export videos as H.264 MP4 and load "
                                      "them again."));
    auto f = findings(&m);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
    EXPECT_EQ(m.wrapped->height(), m.wrapped->heightForWidth(m.wrapped->width()));
    EXPECT_EQ(m.minimumSize(), m.maximumSize());
    const int tall = m.height();
    m.wrapped->setText(QStringLiteral("short again"));
    f = findings(&m);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
    EXPECT_LT(m.height(), tall) << "the height given to the long text is given back";
    // By a rebuild of the shown window.
    m.text = velk::wrappable(QStringLiteral("Swaytone.mp3 not found: C:\\Program Files\\Vistrel\\Ondrix\\Swaytone.mp3"));
    m.rebuild();
    f = findings(&m);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
    EXPECT_EQ(m.size(), m.sizeHint());
}

TEST(FitToContent, PathsBreakAfterTheirSeparators)
{
    EXPECT_EQ(velk::wrappable(QStringLiteral("C:\\a\\b.mp3")), QString::fromUtf8("C:\\\u200Ba\\\u200Bb.mp3"));
    EXPECT_EQ(velk::wrappable(QStringLiteral("/x/y z/")), QString::fromUtf8("/\u200Bx/\u200By z/"));
    EXPECT_EQ(velk::wrappable(QStringLiteral("no path")), QStringLiteral("no path"));
    EXPECT_EQ(velk::wrappable(velk::wrappable(QStringLiteral("a/b"))), velk::wrappable(QStringLiteral("a/b")));
}

// Each kind of fault in a window built to show it, and what the check says about it.
TEST(TextCheck, FindsEachKindOfUnreadableText)
{
    struct Case {
        const char* name;
        std::function<void(QWidget* window, QVBoxLayout* body)> make;
        const char* said;
    };
    const QList<Case> cases = {
        {"label narrower than its line",
         [](QWidget*, QVBoxLayout* body) {
             auto* l = new QLabel(QStringLiteral("Median 50.0 ms, range 40 .. 60 ms, 6 of 6 jumps"));
             l->setFixedWidth(80);
             body->addWidget(l);
         },
         "needs"},
        {"wrapped label one line high",
         [](QWidget*, QVBoxLayout* body) {
             auto* l = new QLabel(kLong);
             l->setWordWrap(true);
             l->setFixedSize(200, 20);
             body->addWidget(l);
         },
         "needs"},
        {"button narrower than its text",
         [](QWidget*, QVBoxLayout* body) {
             auto* b = new QPushButton(QStringLiteral("Back to the selection"));
             b->setFixedWidth(60);
             body->addWidget(b);
         },
         "needs"},
        {"label under a button",
         [](QWidget* w, QVBoxLayout* body) {
             body->addWidget(new QLabel(QStringLiteral("no sync pattern in the audio")));
             auto* b = new velk::IconButton(velk::Icon::Speaker, velk::IconButton::FlatToggle, w);
             b->setGeometry(30, 15, 24, 24);
         },
         "covered by velk::IconButton"},
        {"label beyond its parent",
         [](QWidget*, QVBoxLayout* body) {
             auto* box = new QWidget;
             box->setFixedSize(120, 30);
             auto* l = new QLabel(QStringLiteral("Pattern: 59 marks"), box);
             l->setGeometry(70, 5, 200, 20);
             body->addWidget(box);
         },
         "outside its parent"},
        {"header section narrower than its title",
         [](QWidget*, QVBoxLayout* body) {
             auto* t = new QTableWidget(1, 2);
             t->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Last modified")});
             t->verticalHeader()->hide();
             t->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a")));
             t->setItem(0, 1, new QTableWidgetItem(QStringLiteral("b")));
             t->setColumnWidth(0, 80);
             t->setColumnWidth(1, 40);
             t->setFixedSize(200, 80);
             body->addWidget(t);
         },
         "\"Last modified\": needs"},
        {"cell narrower than its text",
         [](QWidget*, QVBoxLayout* body) {
             auto* t = new QTableWidget(1, 1);
             t->horizontalHeader()->hide();
             t->verticalHeader()->hide();
             t->setItem(0, 0, new QTableWidgetItem(QStringLiteral("recording of sunday.mp4")));
             t->setColumnWidth(0, 60);
             t->setFixedSize(200, 60);
             body->addWidget(t);
         },
         "\"recording of sunday.mp4\": needs"},
        {"light text on a light ground",
         [](QWidget*, QVBoxLayout* body) {
             auto* l = new QLabel(QStringLiteral("File name"));
             l->setStyleSheet(QStringLiteral("color:#dddddd;"));
             body->addWidget(l);
         },
         "contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget w;
        w.setStyleSheet(QStringLiteral("QWidget{background:#f5f5f5;color:#111;font-size:14px;}"));
        auto* body = new QVBoxLayout(&w);
        body->setContentsMargins(20, 20, 20, 20);
        c.make(&w, body);
        w.move(200, 200);
        w.show();
        const auto f = findings(&w);
        ASSERT_EQ(f.size(), 1u) << qPrintable(listed(f));
        EXPECT_TRUE(f[0].what.contains(QLatin1String(c.said)) || f[0].widget.contains(QLatin1String(c.said)) ||
                    f[0].toString().contains(QLatin1String(c.said)))
            << qPrintable(f[0].toString());
    }
}

// A window that reaches past its screen's edge shows its last texts on the next screen, or nowhere.
TEST(TextCheck, FindsTextBeyondItsWindowsScreen)
{
    QWidget w;
    w.setStyleSheet(QStringLiteral("QWidget{background:#f5f5f5;color:#111;font-size:14px;}"));
    auto* row = new QHBoxLayout(&w);
    row->addWidget(new QLabel(QStringLiteral("on the screen")));
    row->addSpacing(500);
    row->addWidget(new QLabel(QStringLiteral("past its edge")));
    const QRect g = screenMain()->geometry();
    w.setScreen(screenMain());
    w.show();
    ASSERT_TRUE(textcheck::settle());
    // The window's middle on the main screen, its end on the next.
    w.move(g.right() - w.width() / 2 - 40, g.top() + 100);
    ASSERT_TRUE(textcheck::settle());
    ASSERT_EQ(QGuiApplication::screenAt(w.geometry().center()), screenMain());
    const auto f = textcheck::check(&w);
    ASSERT_EQ(f.size(), 1u) << qPrintable(listed(f));
    EXPECT_EQ(f[0].text, QStringLiteral("past its edge"));
    EXPECT_TRUE(f[0].what.contains(QLatin1String("screen"))) << qPrintable(f[0].toString());
}

TEST(TextCheck, FindsTextOffTheBodyOfATranslucentWindow)
{
    velk::LightWindow w;
    w.scale = 1;
    w.setStyleSheet(QStringLiteral("QWidget{color:#111;font-size:14px;}"));
    QVBoxLayout* v = w.frameLayout(QStringLiteral("Result"));
    v->addWidget(new QLabel(QStringLiteral("inside the frame, a line wider than the one above it")));
    w.finish();
    // Above the frame's top edge lies the room for the close button, which the window does not paint.
    auto* off = new QLabel(QStringLiteral("above the frame"), &w);
    off->ensurePolished();
    off->setGeometry(30, 0, off->sizeHint().width(), off->sizeHint().height());
    w.move(200, 200);
    w.show();
    const auto f = findings(&w);
    ASSERT_EQ(f.size(), 1u) << qPrintable(listed(f));
    EXPECT_EQ(f[0].text, QStringLiteral("above the frame"));
    EXPECT_TRUE(f[0].what.contains(QLatin1String("painted body"))) << qPrintable(f[0].toString());
}

// The title a menu window paints takes the width of its frame (a host's setup name is longer than the design's
// box of 400 units) and is shortened in the middle only beyond it; the check reads it as painted.
TEST(FitToContent, MenuTitleTakesTheFrameAndIsShortenedBeyondIt)
{
    struct Titled : WrapMenu {
        QString name;
        QString title() const override { return name; }
    } m;
    m.name = QStringLiteral("Pan delay");
    m.setScreen(screenMain());
    m.move(100, 100);
    m.show();
    EXPECT_TRUE(findings(&m).empty());
    const double s = velk::U(m.screen());
    // A window made wide by its content shows a title past 400 units whole.
    m.plain->setText(QString(120, QLatin1Char('x')));
    m.name = QStringLiteral("Pan delay \u00b7 Studio A with a rather long setup name for the evening show");
    auto f = findings(&m);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
    QFont bold = m.font();
    bold.setPixelSize(int(17 * s));
    bold.setWeight(QFont::Bold);
    ASSERT_GT(QFontMetrics(bold).horizontalAdvance(m.name), 400 * s) << "the title must need more than 400 units";
    EXPECT_EQ(m.shownTitle(), m.name);
    // Longer than the frame: shortened in the middle, both ends kept, within the frame.
    m.name = QStringLiteral("Pan delay \u00b7 ") + QString(200, QLatin1Char('W')) + QStringLiteral(" end");
    m.update();
    f = findings(&m);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
    EXPECT_TRUE(m.shownTitle().startsWith(QStringLiteral("Pan delay \u00b7 W")));
    EXPECT_TRUE(m.shownTitle().endsWith(QStringLiteral("W end")));
    EXPECT_TRUE(m.shownTitle().contains(QChar(0x2026)));
    EXPECT_LE(m.titleRect().right(), m.frameRect().right() - 16 * s + 0.5);
}

// The pass button without its picture paints a "V" in its box: the letter stays inside at every size.
TEST(TextCheck, LetterOfThePassButtonStaysInItsBox)
{
    QWidget w;
    w.setStyleSheet(QStringLiteral("QWidget{background:#262626;}"));
    auto* row = new QHBoxLayout(&w);
    for (int h : {18, 22, 30, 45, 60}) {
        auto* b = new velk::IconButton(velk::Icon::SendToHost, velk::IconButton::Flat);
        b->setFixedSize(h * 3 / 2, h);
        row->addWidget(b);
    }
    w.move(200, 200);
    w.show();
    const auto f = findings(&w);
    EXPECT_TRUE(f.empty()) << qPrintable(listed(f));
}
