// Draws the host's logo, the pictures the pass buttons show, into the folder given:
// "V-16x16.png" and "V-32x32.png". Made at build time so no picture is kept in the sources.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

QImage logo(int side)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    // A blue tile with a white "V"; at 16 px the corners and the stroke stay on whole pixels.
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    g.setColorAt(1, QColor(0x1D, 0x4E, 0xD8));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
    QPainterPath v;
    v.moveTo(s * 0.20, s * 0.22);
    v.lineTo(s * 0.50, s * 0.80);
    v.lineTo(s * 0.80, s * 0.22);
    QPen pen(Qt::white, s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ondrix-logo <folder>\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    for (int side : {16, 32}) {
        const QString path = dir + QStringLiteral("/V-%1x%1.png").arg(side);
        if (!logo(side).save(path, "PNG")) {
            std::fprintf(stderr, "ondrix-logo: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
