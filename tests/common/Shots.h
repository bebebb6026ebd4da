#pragma once
// Pictures of windows written to the build's shots folder for a look by eye; tests check only that they
// were written, never what they show.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <QWidget>

namespace shots {

// The widget drawn over a desktop-like backdrop, so that translucent corners show as they would on a screen.
inline QImage onBackdrop(QWidget* w)
{
    const int pad = 24;
    QImage img(w->size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, img.width(), img.height());
    g.setColorAt(0, QColor(70, 96, 128));
    g.setColorAt(1, QColor(150, 120, 90));
    p.fillRect(img.rect(), g);
    p.end();
    w->render(&img, QPoint(pad, pad), QRegion(), QWidget::DrawChildren);
    return img;
}

// Writes `img` as <dir>/<name>.png, making the folder first.
inline bool save(const QImage& img, const QString& dir, const QString& name)
{
    QDir().mkpath(dir);
    return img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace shots
