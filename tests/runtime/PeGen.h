#pragma once
// Writes a small PE file with a version resource, standing in for the host's Qt6Core.dll.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace pegen {

inline void put16(QByteArray& b, int at, quint32 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
inline void put32(QByteArray& b, int at, quint32 v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A 64-bit image with one ".rsrc" section; `resourceType` 16 is the version information, anything else
// gives a file without one.
inline QByteArray makePe(int major, int minor, int patch, int build = 0, quint32 resourceType = 16)
{
    QByteArray b(0x200 + 0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, 0x40);
    b.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const int coff = 0x44;
    put16(b, coff, 0x8664);
    put16(b, coff + 2, 1);   // sections
    put16(b, coff + 16, 240); // optional header size
    put16(b, coff + 18, 0x2022);
    const int opt = coff + 20;
    put16(b, opt, 0x20b);
    put32(b, opt + 108, 16); // data directories
    put32(b, opt + 112 + 2 * 8, 0x1000);
    put32(b, opt + 112 + 2 * 8 + 4, 0x100);
    const int sec = opt + 240;
    b.replace(sec, 5, ".rsrc");
    put32(b, sec + 8, 0x200);  // virtual size
    put32(b, sec + 12, 0x1000); // virtual address
    put32(b, sec + 16, 0x200); // raw size
    put32(b, sec + 20, 0x200); // raw pointer

    const int r = 0x200;
    // type, name and language levels, one entry each
    put16(b, r + 14, 1);
    put32(b, r + 16, resourceType);
    put32(b, r + 20, 0x80000000u | 0x18);
    put16(b, r + 0x18 + 14, 1);
    put32(b, r + 0x18 + 16, 1);
    put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    put16(b, r + 0x30 + 14, 1);
    put32(b, r + 0x30 + 16, 0x409);
    put32(b, r + 0x30 + 20, 0x48);
    // data entry
    put32(b, r + 0x48, 0x1000 + 0x58);
    put32(b, r + 0x48 + 4, 92);
    // VS_VERSIONINFO
    const int v = r + 0x58;
    put16(b, v, 92);
    put16(b, v + 2, 52);
    const QString key = QStringLiteral("VS_VERSION_INFO");
    for (int i = 0; i < key.size(); ++i)
        put16(b, v + 6 + 2 * i, key.at(i).unicode());
    const int fixed = v + 40;
    put32(b, fixed, 0xFEEF04BDu);
    put32(b, fixed + 4, 0x10000);
    put32(b, fixed + 8, quint32(major) << 16 | quint32(minor));
    put32(b, fixed + 12, quint32(patch) << 16 | quint32(build));
    put32(b, fixed + 16, quint32(major) << 16 | quint32(minor));
    put32(b, fixed + 20, quint32(patch) << 16 | quint32(build));
    return b;
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace pegen
