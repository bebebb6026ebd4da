// Pictures of every toolkit window at the scale of a 1080-line and a 2160-line screen, written to the build's
// shots folder for a look by eye. The checks here only make sure that each picture was written.
#include "FullView.h"
#include "IconButton.h"
#include "MenuWindow.h"
#include "ModalAnswer.h"
#include "SettingsPanel.h"
#include "ShellTestUtil.h"
#include "Shots.h"
#include "Style.h"
#include "TextCheck.h"
#include "ToolShell.h"
#include "Widgets.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Shown as on a screen first: style sheets are applied and content set after the build resizes the window.
// Every text of the shown windows must be readable in the picture.
QImage onBackdrop(QWidget* w)
{
    w->show();
    textcheck::expectReadable(textcheck::windowName(w));
    // The qualifier is needed: without it the call would find this function itself and never end.
    return shots::onBackdrop(w);
}

bool save(const QImage& img, const QString& name)
{
    // The folder is a macro set by the build. It has to be a string literal, as QStringLiteral
    // takes nothing else.
    return shots::save(img, QStringLiteral(ONDRIX_SHOTS_DIR), name);
}

// A recording's picture: colour bars with a bright phone screen in the middle.
QImage recording(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    const QColor bars[7] = {Qt::lightGray, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // The seed shifts the order of the bars, which tells the pictures apart: with seed 1, bar 2
    // takes bars[3], green. Each bar is one pixel wider than its share so that no gap shows at
    // fractional edges.
    for (int i = 0; i < 7; ++i)
        p.fillRect(QRectF(i * w / 7.0, 0, w / 7.0 + 1, h), bars[(i + seed) % 7].darker(160));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 25));
    p.drawRoundedRect(QRectF(w * 0.38, h * 0.2, w * 0.24, h * 0.6), w * 0.02, w * 0.02);
    p.setBrush(QColor(245, 245, 245));
    // In a picture of 1280 by 720 this bright area spans 512 to 768 and 180 to 540. The quad test
    // drags its corners to exactly these points, so the two have to be changed together.
    p.drawRect(QRectF(w * 0.40, h * 0.25, w * 0.20, h * 0.5));
    p.setPen(Qt::white);
    QFont f;
    // 720 lines give a font of 51 pixels; the lower limit of 8 is for very small pictures.
    f.setPixelSize(std::max(8, h / 14));
    p.setFont(f);
    p.drawText(QRectF(0, h * 0.82, w, h * 0.15), Qt::AlignCenter, QStringLiteral("Camera %1").arg(seed + 1));
    return img;
}

// Draws a tile with a V whose measures are all shares of the side, so 16 and 32 pixels give the
// same picture.
QImage hostLogo(int side)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 64, 175));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, side, side), side * 0.2, side * 0.2);
    p.setPen(QPen(Qt::white, side * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // At a side of 32 the line runs from (8, 8.96) down to (16, 23.68) and up to (24, 8.96).
    const QPointF v[3] = {QPointF(side * 0.25, side * 0.28), QPointF(side * 0.5, side * 0.74),
                          QPointF(side * 0.75, side * 0.28)};
    p.drawPolyline(v, 3);
    return img;
}

// A menu window in the way the tools fill one: a table of cells, a separator and the transport.
struct ShotMenu : velk::TransportMenu {
    // Nothing is built here. The caller first sets the screen and the position and then calls
    // rebuild(), which reads the scale.
    ShotMenu() = default;
    void build() override
    {
        const double s = scaleNow();
        // Cuts to whole pixels, so the parts of a row may add up to a little less than the scaled
        // whole.
        auto px = [s](double k) { return int(k * s); };
        // The markers are filled in the order of the arg() calls. The rules with # apply to the
        // widgets given that object name below. The progress bar keeps at least 2 pixels, since 4
        // units could shrink to less on a small scale.
        setStyleSheet(QStringLiteral("QLabel{color:rgba(255,255,255,230);font-family:'Segoe UI';font-size:%1px;}"
                                     "QLabel#head{font-weight:bold;}QLabel#file{color:rgba(255,255,255,150);}"
                                     "QLabel#time{font-size:%2px;}QFrame#sep{background:rgba(255,255,255,90);}"
                                     "QProgressBar{border:none;background:rgba(255,255,255,40);max-height:%3px;}"
                                     "QProgressBar::chunk{background:rgb(168,85,247);}")
                          .arg(px(14))
                          .arg(px(13))
                          .arg(std::max(px(4), 2)));
        QVBoxLayout* content = buildChrome(s);
        auto* grid = new QGridLayout;
        grid->setSpacing(0);
        const char* heads[3] = {"Source", "Render delay", "Result"};
        for (int c = 0; c < 3; ++c) {
            auto* cell = new velk::Cell(this);
            cell->lastColumn = c == 2;
            auto* l = new QHBoxLayout(cell);
            l->setContentsMargins(px(10), px(6), px(10), px(6));
            auto* head = new QLabel(heads[c], cell);
            head->setObjectName("head");
            l->addWidget(head);
            grid->addWidget(cell, 0, c);
        }
        const char* names[3] = {"Camera 1", "Camera 2", "Screen"};
        // Each row shows another state, so that one picture covers them: row 0 has the toggles and
        // the badge checked, row 1 is loading with a bar at 40, and row 2 has its pass button
        // disabled.
        for (int r = 0; r < 3; ++r) {
            const bool last = r == 2;
            auto* source = new velk::Cell(this);
            source->lastRow = last;
            auto* sl = new QVBoxLayout(source);
            sl->setContentsMargins(px(10), px(8), px(10), px(8));
            auto* name = new QLabel(names[r], source);
            name->setObjectName("head");
            sl->addWidget(name);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(px(6));
            auto* rec = new velk::IconButton(velk::Icon::Record, velk::IconButton::Flat, source);
            rec->setFixedSize(px(30), px(30));
            auto* open = new velk::IconButton(velk::Icon::Folder, velk::IconButton::Flat, source);
            open->setFixedSize(px(30), px(30));
            buttons->addWidget(rec);
            buttons->addWidget(open);
            buttons->addStretch();
            sl->addLayout(buttons);
            auto* file = new QLabel(r == 1 ? "Loading..." : "sync-2026-12-16.mp4", source);
            file->setObjectName("file");
            sl->addWidget(file);
            if (r == 1) {
                auto* bar = new QProgressBar(source);
                bar->setValue(40);
                bar->setTextVisible(false);
                sl->addWidget(bar);
            }
            auto* eye = new velk::IconButton(velk::Icon::Eye, velk::IconButton::FlatToggle, source);
            eye->setFixedSize(px(24), px(24));
            eye->setChecked(r == 0);
            // The eye goes into no layout; the cell gets it through badge, and the speaker through
            // button.
            source->badge = eye;
            auto* speaker = new velk::IconButton(velk::Icon::Speaker, velk::IconButton::FlatToggle, source);
            speaker->setFixedSize(px(24), px(24));
            speaker->setChecked(r == 0);
            source->button = speaker;
            // Row 0 of the grid holds the headings, hence r + 1.
            grid->addWidget(source, r + 1, 0);

            auto* delay = new velk::Cell(this);
            delay->lastRow = last;
            auto* dl = new QHBoxLayout(delay);
            dl->setContentsMargins(px(10), px(8), px(10), px(8));
            // Gives 40, 57 and 74 ms.
            dl->addWidget(new QLabel(QStringLiteral("%1 ms").arg(40 + 17 * r), delay));
            auto* autoSync = new velk::IconButton(velk::Icon::AutoSync, velk::IconButton::Flat, delay);
            autoSync->setFixedSize(px(28), px(28));
            dl->addWidget(autoSync);
            grid->addWidget(delay, r + 1, 1);

            auto* result = new velk::Cell(this);
            result->lastRow = last;
            result->lastColumn = true;
            auto* rl = new QHBoxLayout(result);
            rl->setContentsMargins(px(10), px(8), px(10), px(8));
            auto* pass = new velk::IconButton(velk::Icon::SendToHost, velk::IconButton::Flat, result);
            // Level 0 takes the small logo, any other level the large one.
            pass->image = hostLogo(velk::g_level ? 32 : 16);
            // The product comes first in whole numbers: 45 pixels give 135 / 2 = 67. Written as
            // px(30) * (3 / 2) the button would stay square.
            pass->setFixedSize(px(30) * 3 / 2, px(30));
            pass->setEnabled(r != 2);
            rl->addWidget(pass);
            auto* badge = new velk::CheckBadge(result);
            badge->checked = r == 0;
            badge->setFixedSize(px(16), px(16));
            rl->addWidget(badge);
            rl->addStretch();
            grid->addWidget(result, r + 1, 2);
        }
        content->addLayout(grid);
        content->addSpacing(px(6));
        content->addWidget(sep(s));
        content->addSpacing(px(8));
        content->addLayout(buildTransportRow(s, 260, true));
        // Comes after all content is in the layout; updateTransport() then has the finished row to
        // fill from the position.
        finishBuild();
        updateTransport();
    }
    QString title() const override { return "Ondrix - Render delay"; }
    double duration() const override { return 42.5; }
    double stepFps() const override { return 30; }
};

// A light window with fixed sample results. The scale is passed to build() and not taken from a
// screen, so the window can be pictured at either scale wherever it is shown.
struct ResultShot : velk::LightWindow {
    void build(double s)
    {
        // Stored in the window before anything of it is built.
        scale = s;
        clearAll();
        // The five markers take the two font sizes, the radius and the two paddings, each cut to
        // whole pixels.
        setStyleSheet(QStringLiteral("QWidget{color:#111;font-family:'Segoe UI';font-size:%1px;}"
                                     "QLabel#title{font-weight:bold;font-size:%2px;}"
                                     "QPushButton{background:#fff;border:1px solid #9a9a9a;border-radius:%3px;"
                                     "padding:%4px %5px;}")
                          .arg(int(15 * s))
                          .arg(int(17 * s))
                          .arg(int(5 * s))
                          .arg(int(4 * s))
                          .arg(int(14 * s)));
        // The title holds a dash outside ASCII, so its bytes are read as UTF-8 explicitly; the
        // table texts below do the same for the plus-minus sign.
        QVBoxLayout* l = frameLayout(QString::fromUtf8("Auto-Sync – Camera 1"));
        auto* form = new QGridLayout;
        form->setHorizontalSpacing(int(14 * s));
        const char* rows[5][2] = {{"Measured offset", "+57 ms"}, {"Render delay", "57 ms (3 frames)"},
                                  {"Spread", "\u00b14 ms"}, {"Hits", "52 of 59"}, {"Area", "marked corners"}};
        for (int i = 0; i < 5; ++i) {
            form->addWidget(new QLabel(QString::fromUtf8(rows[i][0]), this), i, 0);
            form->addWidget(new QLabel(QString::fromUtf8(rows[i][1]), this), i, 1);
        }
        l->addLayout(form);
        auto* line = new QHBoxLayout;
        line->addStretch();
        auto* badge = new velk::CheckBadge(this);
        badge->checked = true;
        badge->setFixedSize(int(18 * s), int(18 * s));
        line->addWidget(badge);
        line->addWidget(new QLabel("Use result", this));
        l->addLayout(line);
        // The close button and finish() come last, when all rows are in the layout.
        addClose(s);
        finish();
    }
};

// A screen together with the tag that stands for its line count in the file names, as in
// menu-2160.
struct Scale {
    const char* tag;
    QScreen* screen;
};

QList<Scale> scales()
{
    return {{"1080", screenMain()}, {"2160", screenUhd()}};
}

} // namespace

TEST(Shots, MenuWindowWithTransport)
{
    for (const Scale& sc : scales()) {
        ShotMenu menu;
        // The menu is put on the screen before the first rebuild(), because build() takes its
        // scale from there.
        menu.setScreen(sc.screen);
        menu.move(sc.screen->geometry().topLeft());
        // Set before the rebuild, so the transport is filled with 12.3 of 42.5 seconds.
        menu.pos = 12.3;
        menu.rebuild();
        menu.dividersOn = true;
        // The flag was changed directly and not by a click, so another build has to carry it over
        // to the toggle.
        menu.rebuild();
        EXPECT_TRUE(save(onBackdrop(&menu), QStringLiteral("menu-%1").arg(sc.tag))) << sc.tag;
    }
    // The smallest menu size on a 1080-line screen: the least room for text and icons.
    const int level = velk::g_level;
    velk::g_level = 0;
    ShotMenu small;
    small.setScreen(screenMain());
    small.move(0, 0);
    small.rebuild();
    EXPECT_TRUE(save(onBackdrop(&small), "menu-1080-small"));
    velk::g_level = level;
}

TEST(Shots, FullViewWithOneTwoAndFourPictures)
{
    for (const Scale& sc : scales()) {
        const QRect G = sc.screen->geometry();
        for (int n : {1, 2, 4}) {
            velk::QuadView view(4, false, true);
            // The view is never shown; grabImage() renders it at the size set here, which is that
            // of the whole screen.
            view.setGeometry(G);
            view.dividers = true;
            QList<velk::Tile> tiles;
            for (int i = 0; i < n; ++i)
                tiles.append(velk::Tile{recording(1280, 720, i), i});
            view.setTiles(tiles);
            EXPECT_TRUE(save(grabImage(&view), QStringLiteral("view-%1-%2").arg(n).arg(sc.tag)));
        }
    }
}

TEST(Shots, QuadBeingDragged)
{
    for (const Scale& sc : scales()) {
        velk::QuadView view(4, false, true);
        view.setGeometry(sc.screen->geometry());
        view.setTiles({velk::Tile{recording(1280, 720, 0), 0}});
        view.editable = true;
        view.active = 0;
        // Has to run before the next two lines, which read the scale and the offset of the fitted
        // picture.
        view.ensureFit();
        const double k = view.fitScale;
        const QPointF o = view.offset;
        // Three corners bound on the phone screen, the fourth being dragged to it.
        const QPointF target[4] = {QPointF(512, 180), QPointF(768, 180), QPointF(768, 540), QPointF(512, 540)};
        // Gives the corners their first places, which cornerPos() needs to tell where to grab
        // them.
        view.initQuad(view.quads[0]);
        for (int c = 0; c < 3; ++c) {
            press(&view, view.cornerPos(view.quads[0], c));
            // Targets are in pixels of the recording. Times k plus o turns them into view
            // coordinates: with k = 1.5 and no offset, (512, 180) becomes (768, 270).
            drag(&view, target[c] * k + o);
            release(&view, target[c] * k + o);
        }
        press(&view, view.cornerPos(view.quads[0], 3));
        // Stops 6 pixels right of the target and 4 above it with the button still held, so the
        // first picture shows the corner in the middle of a drag.
        drag(&view, (target[3] + QPointF(6, -4)) * k + o);
        EXPECT_TRUE(save(grabImage(&view), QStringLiteral("quad-drag-%1").arg(sc.tag)));
        // Let go exactly on the target, which binds the fourth corner, so the second picture shows
        // the finished quad.
        release(&view, target[3] * k + o);
        EXPECT_TRUE(save(grabImage(&view), QStringLiteral("quad-done-%1").arg(sc.tag)));
        EXPECT_EQ(view.boundCount(0), 4);
    }
}

TEST(Shots, SettingsPanel)
{
    for (const Scale& sc : scales()) {
        velk::SettingsPanel panel;
        // Only the scale comes from the screen; the panel itself is not moved there.
        panel.restyle(velk::U(sc.screen));
        panel.setMoveOption(true, true);
        EXPECT_TRUE(save(onBackdrop(&panel), QStringLiteral("settings-%1").arg(sc.tag)));
    }
}

TEST(Shots, LightWindow)
{
    for (const Scale& sc : scales()) {
        ResultShot w;
        w.build(velk::U(sc.screen));
        EXPECT_TRUE(save(onBackdrop(&w), QStringLiteral("light-%1").arg(sc.tag)));
    }
}

TEST(Shots, YesNoBox)
{
    // Set up before the box opens: the lines after askYesNo() already read the answer and the
    // picture, so both must be there when that call returns.
    ModalAnswer answer(ModalAnswer::role(QMessageBox::NoRole));
    QImage shot;
    // The picture is taken while the box is open, as there is no widget left to grab afterwards.
    answer.onSeen = [&](QWidget* w) { shot = w->grab().toImage(); };
    velk::askYesNo(nullptr, "Ondrix", "Move Ondrix into the Vistrel folder?\nThe recordings move along.");
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(save(shot, "yesno"));
}

TEST(Shots, AllIconsAndButtonStyles)
{
    // Every icon at the button sizes of a 1080-line and a 2160-line screen, then the seven button looks.
    const int sides[2] = {20, 40};
    // 26 columns of 48 pixels, and two rows of icons plus seven of buttons at 56 pixels each, with
    // a margin of 8 all round: 1264 by 520. A new icon or style needs a larger sheet and longer
    // loops.
    QImage sheet(26 * 48 + 16, 2 * 56 + 7 * 56 + 16, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(45, 45, 50));
    QPainter p(&sheet);
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 26; ++i)
            velk::drawIcon(p, velk::Icon(i), QRectF(8 + i * 48, 8 + row * 56, sides[row], sides[row]),
                           velk::kWhite);
    // An image takes one painter at a time, and render() below opens its own on the same sheet.
    p.end();
    for (int st = velk::IconButton::Flat; st <= velk::IconButton::Ring; ++st) {
        for (int i = 0; i < 26; ++i) {
            // With parentheses this line would declare a function, so the braces are needed.
            velk::IconButton b{velk::Icon(i), velk::IconButton::Style(st)};
            b.setFixedSize(40, 40);
            // Every second column is checked. On styles that are not checkable the call has no
            // effect, so their columns differ only by icon.
            b.setChecked(i % 2 == 1);
            // The 112 skips the two rows of plain icons; style 6 starts at 8 + 112 + 336 = 456.
            // Without the window background flag the colour of the sheet shows through where a
            // button paints nothing.
            b.render(&sheet, QPoint(8 + i * 48, 8 + 112 + (st) * 56), QRegion(), QWidget::DrawChildren);
        }
    }
    EXPECT_TRUE(save(sheet, "icons"));
}
