#include "Widgets.h"

#include "IconButton.h"
#include "Localize.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace velk {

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
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    adjustSize();
    setFixedSize(sizeHint());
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
    box.setStyleSheet(kMessageBoxStyle);
    return box.exec() == QMessageBox::Yes;
}

namespace {

QString runFileDialog(QFileDialog& dialog)
{
    dialog.setStyleSheet(QString::fromLatin1(kDialogStyle));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

} // namespace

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
