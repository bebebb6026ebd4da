#pragma once
// Whether the texts of a window can be read: each text is looked at in a picture of its window, where its ground
// is the area's most frequent colour and its ink the pixel that stands out most from it. The contrast of the two
// (as the web's accessibility guidelines count it, 1 to 21) must reach a minimum.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace contrast {

inline double luminance(QRgb c)
{
    auto lin = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

inline double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Contrast of the ink against the ground within `area` of `img`; 1 when the area holds a single colour.
inline double inkRatio(const QImage& img, const QRect& area)
{
    const QRect r = area & img.rect();
    if (r.isEmpty())
        return 1.0;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ratio(ground, it.key()));
    return best;
}

struct Finding {
    QString what; // the widget's class, name and text
    double ratio = 1.0;
};

struct Report {
    QList<Finding> low;  // texts below the minimum
    QStringList checked; // every text looked at
};

// Every visible, enabled text of `top` and its children: labels, buttons, line edits, combo boxes, header sections
// the rows an item view shows and the entries of a menu. Disabled controls may be faint, as everywhere. Widgets drawn on `top`'s picture
// only: child windows (menus, other dialogs) are checked on their own.
inline Report check(QWidget* top, double minimum = 4.5)
{
    Report report;
    const QImage img = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = img.devicePixelRatio();
    // `local` in the coordinates of `on`, the widget itself or its viewport.
    auto look = [&](QWidget* w, const QRect& local, const QString& text, QWidget* on = nullptr) {
        if (text.trimmed().isEmpty() || local.width() < 4 || local.height() < 4)
            return;
        const QRect inTop((on ? on : w)->mapTo(top, local.topLeft()), local.size());
        const QRect px(int(inTop.x() * dpr), int(inTop.y() * dpr), int(inTop.width() * dpr), int(inTop.height() * dpr));
        const QString what = QStringLiteral("%1 '%2' \"%3\"")
                                 .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                                      QString(text).remove(QLatin1Char('&')));
        const double r = inkRatio(img, px);
        report.checked << what;
        if (r < minimum)
            report.low << Finding{what, r};
    };
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* w : all) {
        if (!w->isVisibleTo(top) || !w->isEnabled() || (w != top && w->isWindow()))
            continue;
        // Frames and focus rings are not ink: a few pixels in from the edge.
        const QRect inner = w->rect().adjusted(3, 3, -3, -3);
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (QAction* a : menu->actions())
                if (a->isVisible() && a->isEnabled() && !a->isSeparator())
                    look(w, menu->actionGeometry(a).adjusted(2, 1, -2, -1), a->text());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            look(w, label->contentsRect(), label->text());
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
                look(w, inner, tool->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            look(w, inner, button->text());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            look(w, inner, edit->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->isEditable())
                continue; // its line edit is looked at
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = false;
            QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            if (!combo->itemIcon(combo->currentIndex()).isNull())
                field.setLeft(field.left() + combo->iconSize().width() + 4);
            look(w, field.adjusted(0, 2, 0, -2), combo->currentText());
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            QAbstractItemModel* model = header->model();
            if (!model)
                continue;
            for (int i = 0; i < header->count(); ++i) {
                if (header->isSectionHidden(i) || header->sectionSize(i) < 8)
                    continue;
                const int at = header->sectionViewportPosition(i);
                const QRect section = header->orientation() == Qt::Horizontal
                                          ? QRect(at, 0, header->sectionSize(i), header->height())
                                          : QRect(0, at, header->width(), header->sectionSize(i));
                // The sort mark sits at the section's end.
                const QRect text = section.adjusted(3, 3, -18, -3) & header->viewport()->rect();
                look(header, text, model->headerData(i, header->orientation(), Qt::DisplayRole).toString(),
                     header->viewport());
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            QAbstractItemModel* model = view->model();
            if (!model)
                continue;
            const QModelIndex root = view->rootIndex();
            const QRect port = view->viewport()->rect();
            const int icon = view->iconSize().isValid() ? view->iconSize().width()
                                                        : view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
            for (int row = 0; row < model->rowCount(root); ++row)
                for (int col = 0; col < model->columnCount(root); ++col) {
                    const QModelIndex idx = model->index(row, col, root);
                    QRect cell = view->visualRect(idx);
                    if (cell.isEmpty() || !port.contains(cell) || !(idx.flags() & Qt::ItemIsEnabled))
                        continue;
                    // The decoration stands before the text.
                    if (!idx.data(Qt::DecorationRole).isNull())
                        cell.setLeft(cell.left() + icon + 8);
                    look(view, cell.adjusted(2, 1, -2, -1), idx.data(Qt::DisplayRole).toString(), view->viewport());
                }
        }
    }
    return report;
}

inline std::string describe(const Report& r)
{
    QString out;
    for (const Finding& f : r.low)
        out += QStringLiteral("  %1: contrast %2\n").arg(f.what).arg(f.ratio, 0, 'f', 2);
    return out.toStdString();
}

} // namespace contrast
