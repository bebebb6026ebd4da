// Build-time generator of the host logo pictures that the pass buttons show (":/icons/V-16x16.png" and
// ":/icons/V-32x32.png"): a "V" on a dark rounded square, drawn as a path so that no font is involved.
//   ondrix-logo OUTDIR
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage logo(int side)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x1B, 0x2E));
    p.drawRoundedRect(QRectF(0, 0, s, s), 0.22 * s, 0.22 * s);
    // The letter as one stroke: from the top left down to the base and up to the top right.
    QPainterPath v;
    v.moveTo(0.24 * s, 0.24 * s);
    v.lineTo(0.50 * s, 0.78 * s);
    v.lineTo(0.76 * s, 0.24 * s);
    QPen pen(QColor(0xA8, 0x55, 0xF7), std::max(1.6, 0.15 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: ondrix-logo OUTDIR\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    for (int side : {16, 32}) {
        const QString file = QStringLiteral("%1/V-%2x%2.png").arg(dir).arg(side);
        if (!logo(side).save(file)) {
            std::fprintf(stderr, "ondrix-logo: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
