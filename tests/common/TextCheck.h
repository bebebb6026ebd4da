#pragma once
// Can every text in the windows of a test be read? For each visible label, button, check box, combo box and
// line edit of a window, each header section and cell an item view shows, and the title a menu window paints on
// its frame, the check finds where the widget draws its text (its font, alignment and room, as the widget itself
// computes them) and reports:
//  - text that needs more room than it has (a line wider than its room, wrapped lines taller than it, a cell
//    or section the view shortens with an ellipsis),
//  - text that reaches outside its parent widget, its window, the window's painted body or the screen the window
//    stands on,
//  - text that another visible widget of the window covers,
//  - text without contrast to its ground (the ground sampled from the rendered window).
// Windows are checked once their layouts have settled (`settle`), never after a fixed wait.
#include "Contrast.h"
#include "IconButton.h"
#include "MenuWindow.h"
#include "Style.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cxxabi.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

namespace textcheck {

struct Finding {
    QString window; // title or class of the window
    QString widget; // class and object name of the widget that draws the text
    QString text;
    QString what;

    QString toString() const
    {
        return QStringLiteral("%1: %2 \"%3\": %4").arg(window, widget, text, what);
    }
};

// ---- Settling ----

// Geometry and visibility of everything in the visible windows.
inline QList<QRect> layoutState()
{
    QList<QRect> state;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        state << top->geometry();
        for (QWidget* c : top->findChildren<QWidget*>())
            state << (c->isVisible() ? c->geometry() : QRect(-1, -1, 0, 0));
    }
    return state;
}

// Runs layout requests, queued calls and zero-delay timers until no widget of a visible window moves, resizes,
// shows or hides between rounds; false when the windows never come to rest.
inline bool settle(int maxRounds = 1000)
{
    QList<QRect> before = layoutState();
    int quiet = 0;
    for (int i = 0; i < maxRounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const QList<QRect> now = layoutState();
        quiet = now == before ? quiet + 1 : 0;
        if (quiet >= 3)
            return true;
        before = now;
    }
    return false;
}

// ---- Names ----

inline QString className(const QObject* o)
{
    // The toolkit's own widgets carry no meta-object of their own: the C++ type names them.
    const char* mangled = typeid(*o).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

inline QString widgetName(const QWidget* w)
{
    QString n = className(w);
    if (!w->objectName().isEmpty())
        n += QLatin1Char('#') + w->objectName();
    return n;
}

inline QString windowName(QWidget* w)
{
    if (auto* menu = dynamic_cast<velk::MenuWindow*>(w))
        return QStringLiteral("%1 \"%2\"").arg(className(w), menu->title());
    if (!w->windowTitle().isEmpty())
        return QStringLiteral("%1 \"%2\"").arg(className(w), w->windowTitle());
    if (auto* title = w->findChild<QLabel*>(QStringLiteral("title")))
        return QStringLiteral("%1 \"%2\"").arg(className(w), title->text());
    return className(w);
}

inline QString sizeText(const QSize& s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// ---- Where the widgets draw their texts ----

struct Text {
    QWidget* widget = nullptr; // the widget that draws it (the window itself for a painted title)
    QString text;
    QRect room;  // where the widget may draw it, widget coordinates
    QRect drawn; // where the text lands, widget coordinates; outside `room` it is cut
    QRect ink;   // the part that shows ink, for covering; defaults to drawn
    QColor colour;
    bool contrast = true; // disabled controls are meant to recede
};

inline QColor textColour(const QWidget* w, QPalette::ColorRole role)
{
    return w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, role);
}

// The text of a label as QLabel draws plain text (QStyle::drawItemText into the contents rect less its margin).
inline bool labelText(QLabel* l, Text* t)
{
    if (l->text().isEmpty())
        return false;
    t->widget = l;
    const int m = l->margin();
    t->room = l->contentsRect().adjusted(m, m, -m, -m);
    const QFontMetrics fm(l->font());
    const bool rich = l->textFormat() == Qt::RichText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setHtml(l->text());
        doc.setDocumentMargin(0);
        t->text = doc.toPlainText();
        if (l->wordWrap())
            doc.setTextWidth(t->room.width());
        const QSize need = doc.size().toSize();
        t->drawn = QStyle::alignedRect(l->layoutDirection(), l->alignment(), need, t->room);
    } else {
        t->text = l->text();
        int flags = int(QStyle::visualAlignment(l->layoutDirection(), l->alignment()));
        if (l->wordWrap())
            flags |= Qt::TextWordWrap;
        t->drawn = fm.boundingRect(t->room, flags, t->text);
    }
    t->colour = textColour(l, l->foregroundRole());
    return true;
}

inline QString plainButtonText(const QString& s)
{
    QString out = s;
    out.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return out;
}

inline bool buttonText(QAbstractButton* b, Text* t)
{
    QStyle* style = b->style();
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    t->widget = b;
    t->contrast = b->isEnabled();
    if (auto* icon = dynamic_cast<velk::IconButton*>(b)) {
        // The one icon button that paints a letter: the "V" of the pass button without a picture.
        if (icon->icon != velk::Icon::SendToHost || !icon->image.isNull())
            return false;
        const QRectF R = QRectF(icon->rect()).adjusted(1, 1, -1, -1);
        const QRectF r = R.adjusted(R.width() * 0.08, R.height() * 0.08, -R.width() * 0.08, -R.height() * 0.08);
        const QRectF box(r.x() + 0.56 * r.width(), r.y() + 0.22 * r.height(), 0.38 * r.width(), 0.56 * r.height());
        QFont f = icon->font();
        f.setPixelSize(std::max(1, int(0.42 * r.height())));
        f.setWeight(QFont::Bold);
        const QFontMetrics fm(f);
        t->text = QStringLiteral("V");
        t->room = box.toAlignedRect();
        // Only the letter's ink must stay inside its box; the line box around it is taller.
        const QRect line = fm.boundingRect(box.toRect(), Qt::AlignCenter, t->text);
        const QRect tight = fm.tightBoundingRect(t->text);
        t->drawn = tight.translated(line.left(), line.top() + fm.ascent());
        const bool light = icon->style == velk::IconButton::Flat || icon->style == velk::IconButton::FlatToggle ||
                           icon->style == velk::IconButton::RoundRed ||
                           (icon->style == velk::IconButton::WhiteToggle && icon->isChecked());
        t->colour = light ? QColor(255, 255, 255, icon->isEnabled() ? 230 : 70) : QColor(0x14, 0x14, 0x14);
        return true;
    }
    if (b->text().isEmpty())
        return false;
    t->text = plainButtonText(b->text());
    const QFontMetrics fm(b->font());
    if (auto* pb = qobject_cast<QPushButton*>(b)) {
        if (pb->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        t->room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        t->drawn = fm.boundingRect(t->room, Qt::AlignCenter | Qt::TextShowMnemonic, b->text());
        t->colour = textColour(b, QPalette::ButtonText);
    } else if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
        const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
        t->room = style->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b);
        const int align = int(QStyle::visualAlignment(b->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
        t->drawn = fm.boundingRect(t->room, align | Qt::TextShowMnemonic, b->text());
        t->colour = textColour(b, b->foregroundRole());
    } else {
        t->room = b->rect();
        t->drawn = fm.boundingRect(t->room, Qt::AlignCenter | Qt::TextShowMnemonic, b->text());
        t->colour = textColour(b, QPalette::ButtonText);
    }
    return true;
}

inline bool comboText(QComboBox* c, Text* t)
{
    if (c->isEditable() || c->currentText().isEmpty())
        return false;
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    opt.subControls = QStyle::SC_All;
    t->widget = c;
    t->text = c->currentText();
    t->room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    const QFontMetrics fm(c->font());
    const int align = int(QStyle::visualAlignment(c->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
    t->drawn = fm.boundingRect(t->room, align, t->text);
    t->colour = textColour(c, QPalette::Text);
    t->contrast = c->isEnabled();
    return true;
}

// A line edit draws its text one line high in its contents, 2 px in from the sides and 1 px from the top
// and bottom; a text wider than that scrolls out of sight.
inline bool lineEditText(QLineEdit* e, Text* t)
{
    if (e->displayText().isEmpty())
        return false;
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (e->isReadOnly())
        opt.state |= QStyle::State_ReadOnly;
    QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    r = r.marginsRemoved(e->textMargins());
    t->widget = e;
    t->text = e->displayText();
    t->room = r.adjusted(2, 1, -2, -1);
    const QFontMetrics fm(e->font());
    const QSize need(fm.horizontalAdvance(t->text) + 1, fm.height()); // the cursor takes one pixel
    t->drawn = QStyle::alignedRect(e->layoutDirection(), e->alignment(), need, t->room);
    t->colour = textColour(e, QPalette::Text);
    t->contrast = e->isEnabled();
    return true;
}

// The title a menu window paints on its frame: bold at 17 px times the scale, left in its box on the frame's top
// line, shortened by the window where it is longer than the box. The box must keep 16 units off the frame's sides.
inline bool menuTitle(velk::MenuWindow* m, Text* t)
{
    const QString shown = m->shownTitle();
    if (shown.isEmpty())
        return false;
    const double s = velk::U(m->screen());
    const QRectF F = m->frameRect();
    QFont f = m->font();
    f.setPixelSize(std::max(1, int(17 * s)));
    f.setWeight(QFont::Bold);
    const QFontMetrics fm(f);
    const QRect box = m->titleRect().toRect();
    t->widget = m;
    t->text = shown;
    t->room = box & QRectF(F.x() + 16 * s, F.y(), F.width() - 32 * s, F.height()).toRect();
    t->drawn = fm.boundingRect(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    // The chrome buttons straddle the frame's edge above the title's line: only the letters' ink counts.
    const QRect tight = fm.tightBoundingRect(shown);
    const int baseline = t->drawn.top() + fm.ascent();
    t->ink = QRect(t->drawn.left() + tight.left(), baseline + tight.top(), tight.width(), tight.height());
    t->colour = velk::kWhite;
    return true;
}

// The header sections of a view: each title within its section, as the header lays it out.
inline void headerTexts(QHeaderView* h, std::vector<Text>* out)
{
    QAbstractItemModel* model = h->model();
    if (!model)
        return;
    for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i) || h->sectionSize(i) <= 0)
            continue;
        const QString text = model->headerData(i, h->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty())
            continue;
        const int at = h->sectionViewportPosition(i);
        QStyleOptionHeader opt;
        opt.initFrom(h);
        opt.rect = h->orientation() == Qt::Horizontal ? QRect(at, 0, h->sectionSize(i), h->viewport()->height())
                                                      : QRect(0, at, h->viewport()->width(), h->sectionSize(i));
        if (!opt.rect.intersects(h->viewport()->rect()))
            continue;
        opt.section = i;
        opt.text = text;
        opt.textAlignment = h->defaultAlignment();
        opt.orientation = h->orientation();
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i)
            opt.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                              : QStyleOptionHeader::SortUp;
        Text t;
        t.widget = h;
        t.text = text;
        t.room = h->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, h).translated(h->viewport()->pos());
        const QFontMetrics fm(h->font());
        t.drawn = QStyle::alignedRect(h->layoutDirection(), opt.textAlignment,
                                      QSize(fm.horizontalAdvance(text), fm.height()), t.room);
        t.colour = textColour(h, QPalette::ButtonText);
        t.contrast = false; // the contrast check of the dialogs looks at these
        out->push_back(t);
    }
}

// The cells an item view shows: each text within the room its cell leaves beside the icon. A view shortens what
// does not fit with an ellipsis, so a text wider than its room is one the user sees cut.
inline void itemTexts(QAbstractItemView* v, std::vector<Text>* out)
{
    QAbstractItemModel* model = v->model();
    if (!model)
        return;
    const QModelIndex root = v->rootIndex();
    const QRect port = v->viewport()->rect();
    const int rows = std::min(model->rowCount(root), 200);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < model->columnCount(root); ++col) {
            const QModelIndex idx = model->index(row, col, root);
            const QRect cell = v->visualRect(idx);
            if (cell.isEmpty() || !port.intersects(cell))
                continue;
            const QString text = idx.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            QStyleOptionViewItem opt;
            opt.initFrom(v);
            opt.rect = cell;
            opt.text = text;
            opt.features = QStyleOptionViewItem::HasDisplay;
            opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            const QVariant align = idx.data(Qt::TextAlignmentRole);
            if (align.isValid())
                opt.displayAlignment = Qt::Alignment(align.toInt());
            opt.decorationSize = v->iconSize().isValid()
                                     ? v->iconSize()
                                     : QSize(v->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, v),
                                             v->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, v));
            const QVariant deco = idx.data(Qt::DecorationRole);
            if (deco.isValid() && !deco.isNull()) {
                opt.features |= QStyleOptionViewItem::HasDecoration;
                opt.icon = qvariant_cast<QIcon>(deco);
            }
            opt.font = v->font();
            opt.fontMetrics = QFontMetrics(v->font());
            opt.index = idx;
            opt.widget = v;
            Text t;
            t.widget = v;
            t.text = text;
            const QPoint port0 = v->viewport()->pos();
            t.room = v->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, v).translated(port0);
            // The style keeps a margin of a few pixels on each side of the text.
            const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
            const QRect inner = t.room.adjusted(margin, 0, -margin, 0);
            t.drawn = QStyle::alignedRect(v->layoutDirection(), opt.displayAlignment,
                                          QSize(opt.fontMetrics.horizontalAdvance(text), opt.fontMetrics.height()),
                                          inner);
            t.room = t.room & cell.translated(port0);
            t.colour = textColour(v, QPalette::Text);
            t.contrast = false;
            // Cells scrolled partly out of sight are the view's business, not a cut.
            if (!port.contains(cell))
                continue;
            out->push_back(t);
        }
}

// ---- Colours ----

inline QColor over(const QColor& top, const QColor& ground)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + ground.redF() * (1 - a)),
                            float(top.greenF() * a + ground.greenF() * (1 - a)),
                            float(top.blueF() * a + ground.blueF() * (1 - a)));
}

// The commonest colour of the picture in r: the ground, as the letters cover less of their box than it shows.
inline QColor groundIn(const QImage& img, const QRect& r)
{
    // Colours in buckets of 8 levels per channel; the fullest bucket's mean is the ground.
    std::map<int, std::pair<int, std::array<long, 3>>> buckets;
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = in.left(); x <= in.right(); ++x) {
            const QRgb p = line[x];
            const int key = ((qRed(p) >> 3) << 10) | ((qGreen(p) >> 3) << 5) | (qBlue(p) >> 3);
            auto& b = buckets[key];
            ++b.first;
            b.second[0] += qRed(p);
            b.second[1] += qGreen(p);
            b.second[2] += qBlue(p);
        }
    }
    int best = 0;
    std::array<long, 3> sum{};
    for (const auto& [key, b] : buckets)
        if (b.first > best) {
            best = b.first;
            sum = b.second;
        }
    if (best <= 0)
        return QColor();
    return QColor(int(sum[0] / best), int(sum[1] / best), int(sum[2] / best));
}

// Below this ratio of text to ground, text is hard to read: 3:1, the least that readable text needs, less
// a little for the ground as rendered (antialiased frames come out a shade off the style's colour).
inline constexpr double kMinContrast = 2.95;

// The desktop-like ground behind translucent windows, as the shots show them.
inline const QColor kBackdrop{150, 120, 90};

// ---- The check ----

// The compound control that w belongs to and that paints as one (a spin box with its line edit).
inline QWidget* controlOf(QWidget* w, QWidget* window)
{
    QWidget* control = w;
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p))
            control = p;
    return control;
}

inline bool related(QWidget* a, QWidget* b)
{
    return a == b || a->isAncestorOf(b) || b->isAncestorOf(a);
}

// The part of w that is on screen: its rect in window coordinates, clipped by every ancestor.
inline QRect visibleRect(QWidget* w, QWidget* window)
{
    QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        if (p == window)
            break;
    }
    return r;
}

inline std::vector<Finding> check(QWidget* window)
{
    std::vector<Finding> out;
    if (!window || !window->isVisible())
        return out;
    const QString wname = windowName(window);

    std::vector<Text> texts;
    std::vector<std::pair<QWidget*, QRect>> bodies; // what paints, window coordinates
    if (auto* menu = dynamic_cast<velk::MenuWindow*>(window)) {
        Text t;
        if (menuTitle(menu, &t))
            texts.push_back(t);
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(window))
            continue;
        bool inWindow = true;
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (p->isWindow())
                inWindow = false;
        if (!inWindow)
            continue;
        Text t;
        bool has = false;
        if (auto* h = qobject_cast<QHeaderView*>(w))
            headerTexts(h, &texts);
        else if (auto* v = qobject_cast<QAbstractItemView*>(w))
            itemTexts(v, &texts);
        else if (auto* l = qobject_cast<QLabel*>(w))
            has = labelText(l, &t);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            has = buttonText(b, &t);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            has = comboText(c, &t);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            has = lineEditText(e, &t);
        if (has)
            texts.push_back(t);

        // Bodies: whole controls, and the leaves that paint (a label paints only its letters).
        if (controlOf(w, window) != w)
            continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (has)
                bodies.push_back({w, (t.drawn & l->rect()).translated(w->mapTo(window, QPoint(0, 0))) &
                                         visibleRect(w, window)});
            else if (!l->pixmap().isNull())
                bodies.push_back({w, visibleRect(w, window)});
            continue;
        }
        const bool leaf = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty() ||
                          qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                          qobject_cast<QAbstractButton*>(w) || qobject_cast<QProgressBar*>(w);
        if (leaf)
            bodies.push_back({w, visibleRect(w, window)});
    }

    if (texts.empty())
        return out;
    // The window as drawn: once alone (where it paints a ground at all) and once over the backdrop.
    const bool translucent = window->testAttribute(Qt::WA_TranslucentBackground);
    const QWidget::RenderFlags flags =
        translucent ? QWidget::RenderFlags(QWidget::DrawChildren) : QWidget::DrawWindowBackground | QWidget::DrawChildren;
    QImage alone(window->size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    window->render(&alone, QPoint(), QRegion(), flags);
    QImage onGround(window->size(), QImage::Format_ARGB32_Premultiplied);
    onGround.fill(kBackdrop);
    {
        QPainter p(&onGround);
        p.drawImage(0, 0, alone);
    }

    QScreen* home = QGuiApplication::screenAt(window->geometry().center());
    if (!home)
        home = window->screen();
    for (const Text& t : texts) {
        QWidget* w = t.widget;
        const QPoint at = w == window ? QPoint(0, 0) : w->mapTo(window, QPoint(0, 0));
        auto report = [&](const QString& what) {
            out.push_back({wname, w == window ? QStringLiteral("title") : widgetName(w), t.text, what});
        };
        // Room: the text within the room its widget gives it.
        if (!t.room.contains(t.drawn)) {
            report(QStringLiteral("needs %1 px, has %2 (cut)").arg(sizeText(t.drawn.size()), sizeText(t.room.size())));
            continue;
        }
        // Outside: within every parent and within the window.
        const QRect drawn = t.drawn.translated(at);
        bool outside = false;
        for (QWidget* p = w->parentWidget(); p && w != window; p = p->parentWidget()) {
            const QRect pr(p->mapTo(window, QPoint(0, 0)), p->size());
            if (!pr.contains(drawn)) {
                report(QStringLiteral("reaches outside its parent %1").arg(widgetName(p)));
                outside = true;
                break;
            }
            if (p == window)
                break;
        }
        if (outside)
            continue;
        if (!window->rect().contains(drawn)) {
            report(QStringLiteral("reaches outside the window"));
            continue;
        }
        // On the screen the window stands on: a window too wide for its screen reaches onto the next one, or
        // into nothing on a single screen.
        const QRect global = drawn.translated(window->mapToGlobal(QPoint(0, 0)));
        if (!home || !home->geometry().contains(global)) {
            report(QStringLiteral("reaches off its window's screen"));
            continue;
        }
        // The window's own ground under every part of the text.
        const QRect ink = (t.ink.isNull() ? t.drawn : t.ink).translated(at);
        int bare = 0, all = 0;
        const QRect in = ink & alone.rect();
        for (int y = in.top(); y <= in.bottom(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
            for (int x = in.left(); x <= in.right(); ++x, ++all)
                if (qAlpha(line[x]) < 40)
                    ++bare;
        }
        if (all > 0 && bare * 50 > all) {
            report(QStringLiteral("lies off the window's painted body (%1 % bare)").arg(bare * 100 / all));
            continue;
        }
        // Covered: no other painting widget over the letters.
        bool covered = false;
        for (const auto& [b, rect] : bodies) {
            if (b == w || related(b, w) || controlOf(w, window) == b || related(b, controlOf(w, window)))
                continue;
            if (rect.intersects(ink)) {
                report(QStringLiteral("is covered by %1 at %2,%3 %4")
                           .arg(widgetName(b))
                           .arg(rect.x())
                           .arg(rect.y())
                           .arg(sizeText(rect.size())));
                covered = true;
                break;
            }
        }
        if (covered || !t.contrast)
            continue;
        // Contrast of the text's colour with the ground the window paints under it.
        // The ground around the letters too, within what the widget shows: small letters leave little of it.
        const int ring = std::max(2, ink.height() / 4);
        const QRect around = ink.adjusted(-ring, -ring, ring, ring) & (w == window ? window->rect() : visibleRect(w, window));
        const QColor ground = groundIn(onGround, around);
        if (!ground.isValid())
            continue;
        const QColor fg = over(t.colour, ground);
        const double ratio = contrast::ratio(fg.rgb(), ground.rgb());
        if (ratio < kMinContrast)
            report(QStringLiteral("has too little contrast, %1:1 (%2 on %3)")
                       .arg(ratio, 0, 'f', 2)
                       .arg(fg.name(), ground.name()));
    }
    return out;
}

// Every visible window of the application.
inline std::vector<Finding> checkAll()
{
    std::vector<Finding> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) {
            std::vector<Finding> f = check(top);
            out.insert(out.end(), f.begin(), f.end());
        }
    return out;
}

// Texts of window a that lie under the painted body of window b (windows that must stand side by side).
inline std::vector<Finding> overlap(QWidget* a, QWidget* b)
{
    std::vector<Finding> out;
    if (!a || !b || !a->isVisible() || !b->isVisible())
        return out;
    QImage body(b->size(), QImage::Format_ARGB32_Premultiplied);
    body.fill(Qt::transparent);
    b->render(&body, QPoint(), QRegion(), QWidget::DrawChildren);
    for (QWidget* c : a->findChildren<QWidget*>()) {
        if (c->isWindow() || !c->isVisibleTo(a))
            continue;
        Text t;
        bool has = false;
        if (auto* l = qobject_cast<QLabel*>(c))
            has = labelText(l, &t);
        else if (auto* bt = qobject_cast<QAbstractButton*>(c))
            has = buttonText(bt, &t);
        else if (auto* cb = qobject_cast<QComboBox*>(c))
            has = comboText(cb, &t);
        if (!has)
            continue;
        const QRect r = t.drawn.translated(c->mapToGlobal(QPoint(0, 0)) - b->mapToGlobal(QPoint(0, 0)));
        bool under = false;
        const QRect in = r & body.rect();
        for (int y = in.top(); y <= in.bottom() && !under; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(body.constScanLine(y));
            for (int x = in.left(); x <= in.right() && !under; ++x)
                under = qAlpha(line[x]) >= 40;
        }
        if (under)
            out.push_back({windowName(a), widgetName(c), t.text, QStringLiteral("lies under %1").arg(windowName(b))});
    }
    return out;
}

// Settles the windows, checks every visible one and fails the current test once per finding, naming `state`.
inline void expectReadable(const QString& state)
{
    ASSERT_TRUE(settle()) << state.toStdString() << ": the windows' layouts never came to rest";
    for (const Finding& f : checkAll())
        ADD_FAILURE() << state.toStdString() << ": " << f.toString().toStdString();
}

} // namespace textcheck
