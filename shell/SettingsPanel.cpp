/*
 * Turns choices made in a frameless, topmost tool window into callbacks. The setters work the
 * other way: they write a value into a control with its signals blocked, so state pushed in does
 * not come back out as a user's change. Fonts and sizes come from restyle, which the constructor
 * does not call. relocalize and setMoveOption run it again with the stored scale, because other
 * texts or one more row change the room the form needs.
 */
#include "SettingsPanel.h"

#include "IconButton.h"
#include "Localize.h"
#include "Style.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace velk {

QString screenLabel(int index, const QScreen* screen)
{
    // Without a screen only the 1-based number is left: index 0 gives "1".
    if (!screen)
        return QString::number(index + 1);
    // With maker and model both empty only the joining space remains; trimming it away lets the
    // fallback to the system's screen name work.
    QString name = (screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed();
    if (name.isEmpty())
        name = screen->name();
    const QRect g = screen->geometry();
    return QStringLiteral("%1: %2, %3x%4").arg(index + 1).arg(name).arg(g.width()).arg(g.height());
}

SettingsPanel::SettingsPanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // What paintEvent does not cover stays see-through, so the frame it paints is the visible
    // outline of the window.
    setAttribute(Qt::WA_TranslucentBackground, true);
    mainLayout = new QVBoxLayout(this);
    titleLabel = new QLabel(L("Settings"), this);
    titleLabel->setObjectName("title");
    mainLayout->addWidget(titleLabel);

    form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    monitorCombo = new QComboBox(this);
    levelCombo = new QComboBox(this);
    languageCombo = new QComboBox(this);
    moveCheck = new QCheckBox(L("Offer to move into Vistrel"), this);
    monitorLabel = new QLabel(L("Monitor:"), this);
    levelLabel = new QLabel(L("Menu size:"), this);
    languageLabel = new QLabel(L("Language:"), this);
    form->addRow(monitorLabel, monitorCombo);
    form->addRow(levelLabel, levelCombo);
    form->addRow(languageLabel, languageCombo);
    form->addRow(moveCheck);
    // The row stays in the form, merely hidden, until setMoveOption shows it.
    form->setRowVisible(moveCheck, false);
    mainLayout->addLayout(form);

    // The lists are filled before the signals are connected below, because adding the first item
    // already moves the current index from -1 to 0.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        monitorCombo->addItem(screenLabel(i, screens[i]));
    levelCombo->addItems({L("Small"), L("Medium"), L("Large")});
    levelCombo->setCurrentIndex(std::clamp(g_level, 0, 2));
    // The order is the language number used for g_lang: 0 German, 1 English, 2 French. Each name
    // is in its own language, so relocalize leaves them alone.
    languageCombo->addItems({QStringLiteral("Deutsch"), QStringLiteral("English"), QStringLiteral("Fran\u00e7ais")});

    closeButton = new IconButton(Icon::Close, IconButton::RoundRed, this);
    closeButton->setToolTip(L("Close"));
    // Hiding keeps the widgets and their values for the next time the panel is shown.
    QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { hide(); });

    QObject::connect(monitorCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (onMonitor)
            onMonitor(i);
    });
    QObject::connect(levelCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (onLevel)
            onLevel(i);
    });
    QObject::connect(languageCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (onLanguage)
            onLanguage(i);
    });
    QObject::connect(moveCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (onMoveOption)
            onMoveOption(on);
    });
}

void SettingsPanel::setMonitor(int index)
{
    const QSignalBlocker block(monitorCombo);
    monitorCombo->setCurrentIndex(index);
}

void SettingsPanel::setLevel(int level)
{
    const QSignalBlocker block(levelCombo);
    levelCombo->setCurrentIndex(level);
}

// Clamped to a real entry, so a language of -1 selects entry 0 instead of clearing the box.
void SettingsPanel::setLanguage(int language)
{
    const QSignalBlocker block(languageCombo);
    languageCombo->setCurrentIndex(std::clamp(language, 0, 2));
}

void SettingsPanel::setLanguageEnabled(bool enabled)
{
    languageCombo->setEnabled(enabled);
}

// The inner block ends the signal blocking before the layout work. Hiding the row of a panel that
// is itself hidden skips the restyle; showing the row always does it.
void SettingsPanel::setMoveOption(bool visible, bool checked)
{
    {
        const QSignalBlocker block(moveCheck);
        moveCheck->setChecked(checked);
    }
    form->setRowVisible(moveCheck, visible);
    if (isVisible() || visible)
        restyle(scale);
}

// Callers set g_lang first, then call this. Renaming the size entries in place keeps the selection
// and does not fire onLevel, which clearing and refilling the list would.
void SettingsPanel::relocalize()
{
    titleLabel->setText(L("Settings"));
    levelCombo->setItemText(0, L("Small"));
    levelCombo->setItemText(1, L("Medium"));
    levelCombo->setItemText(2, L("Large"));
    monitorLabel->setText(L("Monitor:"));
    levelLabel->setText(L("Menu size:"));
    languageLabel->setText(L("Language:"));
    closeButton->setToolTip(L("Close"));
    moveCheck->setText(L("Offer to move into Vistrel"));
    restyle(scale);
}

void SettingsPanel::restyle(double s)
{
    scale = s;
    // Cuts off fractions: 15 units at scale 1.5 give 22 pixels. The minimums below keep small
    // scales usable.
    auto px = [s](double k) { return int(k * s); };
    // Half the arrow's width: at scale 0.5 the 5 units shrink to 2, so 3 is used and the arrow is
    // 4 high. The arg calls below fill the markers in order, so a new value must keep that
    // numbering.
    const int a = std::max(px(5), 3);
    // The arrow is a triangle of borders. Qt draws the slanted joins only between opaque borders, so the side
    // borders take the combo's own white instead of transparent, which looks the same. The checkbox's
    // indicator grows with the text, as it does with the system's scaling on a large screen.
    setStyleSheet(QStringLiteral(
                      "*{color:#111;font-family:'Segoe UI';font-size:%1px;}"
                      "QLabel#title{font-weight:bold;font-size:%2px;}"
                      "QComboBox{background:#fff;border:1px solid #9a9a9a;border-radius:%3px;padding:%4px %5px;"
                      "min-width:%6px;}"
                      "QComboBox:hover{border:1px solid rgb(168,85,247);}"
                      "QComboBox::drop-down{border:none;width:%7px;}"
                      "QComboBox::down-arrow{width:0;height:0;border-left:%8px solid #fff;"
                      "border-right:%8px solid #fff;border-top:%9px solid #222;}"
                      "QComboBox QAbstractItemView{background:#fff;color:#111;border:1px solid #9a9a9a;outline:0;"
                      "selection-background-color:rgb(168,85,247);selection-color:#fff;}"
                      "QCheckBox::indicator{width:%10px;height:%10px;}")
                      .arg(px(15))
                      .arg(px(17))
                      .arg(px(6))
                      .arg(px(3))
                      .arg(px(8))
                      .arg(px(150))
                      .arg(px(22))
                      .arg(a)
                      .arg(a + 1)
                      .arg(std::max(px(15), 13)));
    closeButton->side = px(26);
    closeButton->setFixedSize(closeButton->side, closeButton->side);
    // The 29 units on top clear the close button: at scale 1 it reaches from y 1 to 27.
    mainLayout->setContentsMargins(px(20), int(13 * s + 16 * s), px(20), px(18));
    mainLayout->setSpacing(std::max(px(12), 9));
    form->setHorizontalSpacing(px(10));
    form->setVerticalSpacing(px(8));
    fixToContent(this);
    // Needs the final width, so it comes after the fitting. It is called here too because a
    // restyle that leaves the size unchanged sends no resize event.
    placeClose();
    update();
}

void SettingsPanel::placeClose()
{
    if (!closeButton)
        return;
    closeButton->move(int(width() - 21 * scale - closeButton->width()),
                      int(13 * scale) + closeDy - closeButton->height() / 2);
}

void SettingsPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintLightFrame(p, rect(), scale);
}

void SettingsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeClose();
}

} // namespace velk
