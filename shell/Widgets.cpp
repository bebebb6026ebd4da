#include "Widgets.h"

#include "IconButton.h"
#include "Localize.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace velk {

namespace {

// Marks the labels whose minimum height fixToContent set, so that it may lower it again.
constexpr char kFittedHeight[] = "velkFittedHeight";

QList<QLabel*> wrappedLabels(QWidget* window)
{
    QList<QLabel*> out;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->wordWrap() && l->window() == window && l->isVisibleTo(window))
            out.append(l);
    return out;
}

// The height a label's text needs at a width. A label counts its own minimum height in, so a twin that has
// none measures it.
int textHeight(const QLabel* l, int width)
{
    QLabel twin;
    twin.setFont(l->font());
    twin.setTextFormat(l->textFormat());
    twin.setAlignment(l->alignment());
    twin.setWordWrap(l->wordWrap());
    twin.setMargin(l->margin());
    twin.setIndent(l->indent());
    twin.setContentsMargins(l->contentsMargins());
    twin.setText(l->text());
    return twin.heightForWidth(width);
}

// The height a wrapped label needs at its width, when its minimum height says otherwise; -1 when it agrees.
// The minimum height carries the need into the layout, which would ask the label at another width. Labels
// whose minimum height their owner set are left alone.
int labelNeed(QLabel* l)
{
    const bool fitted = l->property(kFittedHeight).toBool();
    if (!fitted && l->minimumHeight() > 0)
        return -1;
    const int need = textHeight(l, l->width());
    if (need <= 0 || l->minimumHeight() == need)
        return -1;
    return need;
}

// Lays the window's content out at its present size now, also while the window is hidden (a hidden widget
// takes its new size without laying out its children).
void layOutNow(QWidget* w, QWidget* window)
{
    if (QLayout* layout = w->layout()) {
        layout->activate();
        layout->setGeometry(w->contentsRect());
    }
    for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!c->isWindow() && c->isVisibleTo(window))
            layOutNow(c, window);
}

void fixToHint(QWidget* window)
{
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->adjustSize();
    window->setFixedSize(window->sizeHint());
}

} // namespace

bool wrappedLabelsOutOfFit(QWidget* window)
{
    for (QLabel* l : wrappedLabels(window))
        if (labelNeed(l) > 0)
            return true;
    return false;
}

bool fixToContent(QWidget* window)
{
    const QSize before = window->size();
    // A child made while its window is visible stays hidden until something shows it; the window would be
    // fixed to the size of the part already shown, and the rest squeezed in later.
    if (window->isVisible())
        for (QWidget* c : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!c->isWindow() && c->isHidden() && !c->testAttribute(Qt::WA_WState_ExplicitShowHide))
                c->show();
    fixToHint(window);
    // A label's height follows its width, and the widths follow from the hint: a few rounds settle both.
    for (int round = 0; round < 4 && window->layout(); ++round) {
        layOutNow(window, window);
        bool changed = false;
        for (QLabel* l : wrappedLabels(window)) {
            const int need = labelNeed(l);
            if (need > 0) {
                l->setMinimumHeight(need);
                l->setProperty(kFittedHeight, true);
                changed = true;
            }
        }
        if (!changed)
            break;
        fixToHint(window);
    }
    return window->size() != before;
}

QString wrappable(const QString& text)
{
    const QChar zw(0x200B);
    auto isSeparator = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    auto breaksAfter = [&](QChar c) { return c.isSpace() || c == zw || c == QLatin1Char('-') || isSeparator(c); };
    QString out;
    out.reserve(text.size() + 16);
    int i = 0;
    while (i < text.size()) {
        // A run up to the next break chance. Words stay whole; a run longer than any word (an identifier, a
        // file name without spaces) gets a break chance every kRunPiece characters.
        int j = i;
        while (j < text.size() && !breaksAfter(text[j]))
            ++j;
        const bool cut = j - i > kUnbrokenRun;
        for (int k = i; k < j; ++k) {
            out += text[k];
            if (cut && (k - i + 1) % kRunPiece == 0 && k + 1 < j && !text[k].isHighSurrogate())
                out += zw;
        }
        if (j < text.size()) {
            out += text[j];
            if (isSeparator(text[j]) && j + 1 < text.size() && !text[j + 1].isSpace() && text[j + 1] != zw)
                out += zw;
            ++j;
        }
        i = j;
    }
    return out;
}

LineLabel::LineLabel(const QString& text, int maxWidth, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
    setMaximumWidth(maxWidth);
}

int oneLineWidth(const QLabel* label, const QString& text, int maxWidth)
{
    label->ensurePolished(); // the window's style sheet gives the font
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    const QMargins m = label->contentsMargins();
    return std::min(widest + 2 * label->margin() + m.left() + m.right() + 1, maxWidth);
}

QSize LineLabel::sizeHint() const
{
    const int w = oneLineWidth(this, text(), maximumWidth());
    return {w, heightForWidth(w)};
}

QSize LineLabel::minimumSizeHint() const
{
    return sizeHint();
}

LightWindow::LightWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground, true);
}

QVBoxLayout* LightWindow::frameLayout(const QString& title)
{
    const double s = scale;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(20 * s), int(13 * s + 16 * s), int(20 * s), int(18 * s));
    layout->setSpacing(int(10 * s));
    auto* label = new QLabel(title, this);
    label->setObjectName("title");
    layout->addWidget(label);
    return layout;
}

void LightWindow::addClose(double s)
{
    closeButton = new IconButton(Icon::Close, IconButton::RoundRed, this);
    closeButton->side = int(26 * s);
    closeButton->setFixedSize(closeButton->side, closeButton->side);
    closeButton->setToolTip(L("Close"));
    QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { closeClicked(); });
}

void LightWindow::finish()
{
    fixToContent(this);
    placeClose();
    if (closeButton)
        closeButton->raise();
}

void LightWindow::clearAll()
{
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : children)
        delete w;
    delete layout();
    closeButton = nullptr;
}

void LightWindow::placeClose()
{
    if (!closeButton)
        return;
    closeButton->move(int(width() - 21 * scale - closeButton->width()),
                      int(13 * scale) - closeButton->height() / 2 + 1);
}

void LightWindow::closeClicked()
{
    hide();
}

void LightWindow::mousePressEvent(QMouseEvent* event)
{
    dragging = true;
    dragOffset = event->globalPosition().toPoint() - pos();
}

void LightWindow::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void LightWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging)
        move(event->globalPosition().toPoint() - dragOffset);
}

// The light frame: a soft halo, then a thin dark border. Shared with the settings panel.
void paintLightFrame(QPainter& p, const QRect& widgetRect, double s)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame(3 * s, 13 * s, widgetRect.width() - 6 * s, widgetRect.height() - 16 * s);
    p.setPen(QPen(QColor(0, 0, 0, 40), 3 * s, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(QColor(0xF5, 0xF5, 0xF5));
    p.drawRoundedRect(frame, 14 * s, 14 * s);
    p.setPen(QPen(QColor(0x3C, 0x3C, 0x3C), std::max(1.6 * s, 1.0), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 14 * s, 14 * s);
}

void LightWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintLightFrame(p, rect(), scale);
}

void LightWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeClose();
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(L("Yes"));
    box.button(QMessageBox::No)->setText(L("No"));
    box.setStyleSheet(messageBoxSheet());
    return box.exec() == QMessageBox::Yes;
}

namespace {

// The application's font size as a sheet rule, for the boxes and dialogs that would take on the menu's.
QString ownFontSize()
{
    return QStringLiteral("QWidget{font-size:%1px;}").arg(QFontInfo(QApplication::font()).pixelSize());
}

QString runFileDialog(QFileDialog& dialog)
{
    // The font size too: the menu's sheet, which the dialog takes on, sizes its text for the menu's scale (twice
    // the usual on a 2160-line screen), and the dialog's fixed columns and panes would cut most of it.
    dialog.setStyleSheet(QString::fromLatin1(kDialogStyle) + ownFontSize());
    // Size, type and date as wide as what they show (Qt gives them the width of a sample text, which the
    // dialog's own font already overruns); the name takes what is left and may be widened by hand.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    // The places pane as wide as its longest entry ("Ordinateur" is cut at Qt's width).
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        dialog.ensurePolished();
        const int need = places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                         places->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, places);
        places->setMinimumWidth(std::max(places->minimumWidth(), need));
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

} // namespace

QString messageBoxSheet()
{
    return QString::fromLatin1(kMessageBoxStyle) + ownFontSize();
}

QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    useQtLanguage();
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(dialog);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& proposal, const QString& filter)
{
    useQtLanguage();
    QFileDialog dialog(parent, caption, proposal, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return runFileDialog(dialog);
}

void Cell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QPen(kLine, 1, Qt::SolidLine, Qt::SquareCap));
    if (!lastColumn)
        p.drawLine(width() - 1, 0, width() - 1, height());
    if (!lastRow)
        p.drawLine(0, height() - 1, width(), height() - 1);
}

void Cell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (badge)
        badge->move(width() - badge->width() - 4, 4);
    if (button)
        button->move(width() - button->width() - 4, height() - button->height() - 4);
}

void CheckBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF R = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x16, 0xA3, 0x4A));
        p.drawEllipse(R);
        p.setPen(QPen(Qt::white, std::max(0.12 * R.width(), 1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        auto at = [&](double fx, double fy) { return QPointF(R.x() + fx * R.width(), R.y() + fy * R.height()); };
        const QPointF tick[3] = {at(0.27, 0.52), at(0.44, 0.68), at(0.74, 0.34)};
        p.drawPolyline(tick, 3);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(R);
    }
}

} // namespace velk
