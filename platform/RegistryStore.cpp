/*
 * Keeps a tree of named keys and typed binary values, under three roots, in one JSON file. The
 * public calls hold no state between them: each takes the lock, loads the whole file into a local
 * Store, walks a backslash-separated path to a node, and writes the whole tree back if it changed
 * something. Names compare without regard to case. The lock is not recursive, so these calls must
 * not call one another. Expanding percent references in text stands apart and uses neither the
 * store nor the lock.
 */
#include "RegistryStore.h"

#include "FileRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <vector>

namespace velk::os {
namespace {

struct NamedValue {
    QString name;
    RegValue value;
};

// A key with its values and subkeys. Holding its own type by value relies on std::vector accepting
// an incomplete element type.
struct Node {
    QString name;
    QList<NamedValue> values;
    std::vector<Node> keys;
};

struct Store {
    Node hives[3];
};

// One process-wide lock: every call is a read-modify-write of the whole file.
QMutex g_storeMutex;

// The index is also the position in Store::hives, and the name is the member of the JSON root, so
// renaming one would leave its stored keys unread.
const char* hiveName(int i)
{
    static const char* names[3] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
    return names[i];
}

// Values outside 0 to 2 fall back to the first hive, which keeps the array access in bounds.
int hiveIndex(RegHive hive)
{
    int i = static_cast<int>(hive);
    return i >= 0 && i < 3 ? i : 0;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Missing members or members of another type turn into empty names, type 0, empty data or no
// children, so reading a node never fails.
Node nodeFromJson(const QJsonObject& o)
{
    Node n;
    n.name = o.value("name").toString();
    for (const QJsonValue& v : o.value("values").toArray()) {
        QJsonObject vo = v.toObject();
        NamedValue nv;
        nv.name = vo.value("name").toString();
        nv.value.type = static_cast<quint32>(vo.value("type").toInteger());
        nv.value.data = QByteArray::fromBase64(vo.value("data").toString().toLatin1());
        n.values.append(nv);
    }
    for (const QJsonValue& k : o.value("keys").toArray())
        n.keys.push_back(nodeFromJson(k.toObject()));
    return n;
}

QJsonObject nodeToJson(const Node& n)
{
    QJsonObject o;
    o.insert("name", n.name);
    QJsonArray values;
    for (const NamedValue& nv : n.values) {
        QJsonObject vo;
        vo.insert("name", nv.name);
        // Widened to 64 bits so that types above the signed 32-bit range survive the round trip.
        vo.insert("type", static_cast<qint64>(nv.value.type));
        // Value data may be any bytes, which a JSON string cannot hold directly, hence Base64.
        vo.insert("data", QString::fromLatin1(nv.value.data.toBase64()));
        values.append(vo);
    }
    o.insert("values", values);
    QJsonArray keys;
    for (const Node& k : n.keys)
        keys.append(nodeToJson(k));
    o.insert("keys", keys);
    return o;
}

// With no file yet, the result is three empty hives, so the first write starts from an empty tree.
Store load()
{
    Store s;
    // Read only as a regular file of a sane size: a FIFO or a device in its place must not block or flood us.
    QByteArray bytes;
    if (readSmallFile(registryFile(), &bytes) != SmallFile::Read)
        return s;
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return s;
    QJsonObject root = doc.object();
    for (int i = 0; i < 3; ++i) {
        if (root.value(hiveName(i)).isObject())
            s.hives[i] = nodeFromJson(root.value(hiveName(i)).toObject());
    }
    return s;
}

bool save(const Store& s)
{
    QString path = registryFile();
    // QSaveFile does not create folders. A failure here shows up when the file is opened below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A save replaces the file (through a link, its target): never a FIFO, a device or a folder.
    if (!replaceableFile(path))
        return false;
    QJsonObject root;
    for (int i = 0; i < 3; ++i)
        root.insert(hiveName(i), nodeToJson(s.hives[i]));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // QSaveFile remembers a failed write, so commit then returns false and the previous file stays
    // as it was.
    return f.commit();
}

// Empty parts are dropped: "\A\\B\" gives A and B, and an empty path gives no parts, which means
// the hive itself.
QStringList splitPath(const QString& keyPath)
{
    return keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

Node* child(Node* n, const QString& name)
{
    for (Node& k : n->keys) {
        if (sameName(k.name, name))
            return &k;
    }
    return nullptr;
}

Node* find(Store& s, RegHive hive, const QString& keyPath)
{
    Node* n = &s.hives[hiveIndex(hive)];
    for (const QString& part : splitPath(keyPath)) {
        n = child(n, part);
        if (!n)
            return nullptr;
    }
    return n;
}

// Sets created to true when it adds a key but never resets it, so the caller must start it at
// false.
Node* findOrCreate(Store& s, RegHive hive, const QString& keyPath, bool* created)
{
    Node* n = &s.hives[hiveIndex(hive)];
    for (const QString& part : splitPath(keyPath)) {
        Node* c = child(n, part);
        if (!c) {
            // The push may move the siblings in this vector, so c is taken afterwards. The node n
            // stays put because it lives in its parent's vector, which is not touched.
            n->keys.push_back(Node{part, {}, {}});
            c = &n->keys.back();
            *created = true;
        }
        n = c;
    }
    return n;
}

int valueIndex(const Node* n, const QString& name)
{
    for (int i = 0; i < n->values.size(); ++i) {
        if (sameName(n->values[i].name, name))
            return i;
    }
    return -1;
}

} // namespace

// Evaluated on every load and save. A variable that is set but empty counts as unset.
QString registryFile()
{
    QString env = qEnvironmentVariable("ONDRIX_REGISTRY");
    if (!env.isEmpty())
        return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ondrix-registry.json");
}

bool regKeyExists(RegHive hive, const QString& keyPath)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    return find(s, hive, keyPath) != nullptr;
}

bool regCreateKey(RegHive hive, const QString& keyPath)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    bool created = false;
    findOrCreate(s, hive, keyPath, &created);
    // An existing key needs no write and counts as success.
    return !created || save(s);
}

std::optional<RegValue> regQuery(RegHive hive, const QString& keyPath, const QString& name)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    Node* n = find(s, hive, keyPath);
    if (!n)
        return std::nullopt;
    int i = valueIndex(n, name);
    if (i < 0)
        return std::nullopt;
    // Copied out, since the store ends with this call. A value with empty data is still returned,
    // unlike a missing one.
    return n->values[i].value;
}

bool regSetValue(RegHive hive, const QString& keyPath, const QString& name, quint32 type, const QByteArray& data)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    bool created = false;
    Node* n = findOrCreate(s, hive, keyPath, &created);
    int i = valueIndex(n, name);
    if (i < 0)
        n->values.append(NamedValue{name, RegValue{type, data}});
    else
        n->values[i].value = RegValue{type, data};
    return save(s);
}

bool regDeleteValue(RegHive hive, const QString& keyPath, const QString& name)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    Node* n = find(s, hive, keyPath);
    if (!n)
        return false;
    int i = valueIndex(n, name);
    if (i < 0)
        return false;
    n->values.removeAt(i);
    return save(s);
}

// Direct children only, in stored order. A missing key and a key without children both give an
// empty list.
QStringList regSubKeys(RegHive hive, const QString& keyPath)
{
    QMutexLocker lock(&g_storeMutex);
    Store s = load();
    QStringList names;
    if (Node* n = find(s, hive, keyPath)) {
        for (const Node& k : n->keys)
            names.append(k.name);
    }
    return names;
}

bool regDeleteTree(RegHive hive, const QString& keyPath, const QString& name, quint32* error)
{
    QMutexLocker lock(&g_storeMutex);
    auto fail = [error](quint32 code) {
        if (error)
            *error = code;
        return false;
    };
    Store s = load();
    Node* n = find(s, hive, keyPath);
    // The name must be a single part: an empty one or "A\B" is refused, so this call cannot remove
    // a hive or reach deeper than one level.
    if (!n || splitPath(name).size() != 1)
        return fail(RegNotFound);
    for (auto it = n->keys.begin(); it != n->keys.end(); ++it) {
        if (sameName(it->name, name)) {
            // Takes all nested keys and values along. The iterator is invalid from here on, and
            // both paths below return without using it.
            n->keys.erase(it);
            if (!save(s))
                return fail(RegWriteFailed);
            if (error)
                *error = RegOk;
            return true;
        }
    }
    return fail(RegNotFound);
}

// Returns the length needed including a terminator, and leaves out alone if that exceeds
// bufferUnits. With A set to "xy", "a%A%b" becomes "axyb" and returns 5. Inserted values are not
// expanded again.
int expandEnvironmentStrings(const QString& text, QString* out, int bufferUnits)
{
    QString result;
    int i = 0;
    while (i < text.size()) {
        QChar c = text.at(i);
        if (c == QLatin1Char('%')) {
            int end = text.indexOf(QLatin1Char('%'), i + 1);
            // False without a closing percent and for "%%". Then one percent is copied and the
            // scan goes on at the next character, so in "%%A%" the second percent still opens a
            // reference to A.
            if (end > i + 1) {
                QString name = text.mid(i + 1, end - i - 1);
                QByteArray key = name.toLocal8Bit();
                if (qEnvironmentVariableIsSet(key.constData())) {
                    result += qEnvironmentVariable(key.constData());
                    i = end + 1;
                    continue;
                }
                // Unknown reference: kept as written.
                result += text.mid(i, end - i + 1);
                // The closing percent is used up as well: with X unset, "%X%A%" stays as it is
                // even if A is set.
                i = end + 1;
                continue;
            }
        }
        result += c;
        ++i;
    }
    int needed = static_cast<int>(result.size()) + 1;
    if (out && needed <= bufferUnits)
        *out = result;
    return needed;
}

} // namespace velk::os
