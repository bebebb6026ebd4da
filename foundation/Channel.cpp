/*
 * Exchanges JSON objects with the host, one per line. Outgoing messages are written to standard
 * output by the calling thread. Incoming bytes are split into lines by a reader thread, which
 * posts them through toGui to the application's thread, where handleLine picks the callback by
 * message type. Reader and channel share a Shared block: its alive flag stops the traffic, and its
 * counters hold the reader back while the queue is full. Requests and applies wait in maps under
 * their id until an answer or the end of input settles them.
 */
#include "Channel.h"

#include "Console.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaObject>
#include <QtGlobal>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

namespace velk {

void writeStdoutLine(const QByteArray& line)
{
    // Chosen once: a standard output that is closed now stays unused.
    static const int fd = [] {
        console::ignoreBrokenPipe();
        return console::outputUsable() ? 1 : -1;
    }();
    if (fd < 0)
        return;
    QByteArray bytes = line;
    if (bytes.isEmpty() || bytes.back() != '\n')
        bytes.append('\n');
    console::writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
}

namespace {

const char* const kClosed = "Vistrel closed the connection";

// Anything but a number with a whole value in int range counts as 0.
int idOf(const QJsonObject& message)
{
    const QJsonValue v = message.value(QLatin1String("id"));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // Tested before the cast, because converting a double outside the int range is undefined. 7.0
    // gives 7, 7.5 gives 0; ids are handed out from 1.
    if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return 0;
    return int(d);
}

enum class Handover { Line, TooLong, End };

// Waits until the queue has room for a line of `bytes` and counts it in; false once the channel has gone.
bool reserve(Channel::Shared& shared, qsizetype bytes)
{
    std::unique_lock<std::mutex> lock(shared.queueMutex);
    // With maxLine 100 and 60 bytes queued, a line of 40 bytes enters at once, while one of 41
    // waits for a release.
    shared.queueRoom.wait(lock, [&] {
        return !shared.alive.load() || shared.queuedLines == 0
            || (shared.queuedLines < Channel::kMaxQueuedLines
                && shared.queuedBytes + bytes <= shared.maxLine);
    });
    if (!shared.alive.load())
        return false;
    ++shared.queuedLines;
    shared.queuedBytes += bytes;
    return true;
}

void release(Channel::Shared& shared, qsizetype bytes)
{
    {
        std::lock_guard<std::mutex> lock(shared.queueMutex);
        --shared.queuedLines;
        shared.queuedBytes -= bytes;
    }
    // One wake-up is enough, as only the reader thread waits here. It comes after the unlock, so
    // the reader can take the mutex at once.
    shared.queueRoom.notify_one();
}

// Each line, and the end of input, becomes one queued call; queued calls keep their order. A line waits for
// room in the queue first.
void toGui(const std::shared_ptr<Channel::Shared>& shared, const QByteArray& line, Handover kind)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The end of input takes no room, so it is posted even when the queue is full.
    const bool counted = kind != Handover::End;
    if (counted && !reserve(*shared, line.size()))
        return;
    QMetaObject::invokeMethod(
        app,
        [shared, line, kind, counted] {
            // Taken off the queue before it is handled: a line may open a box whose loop handles the next ones.
            if (counted)
                release(*shared, line.size());
            // The call may run after the channel is gone. The captured pointer keeps Shared alive,
            // but shared->channel may be used only while alive is set; the channel lives on this
            // same thread, so it cannot vanish between this test and the call below.
            if (!shared->alive.load())
                return;
            switch (kind) {
            case Handover::Line:
                shared->channel->handleLine(line);
                break;
            case Handover::TooLong:
                shared->channel->warnUnreadable(line);
                break;
            case Handover::End:
                shared->channel->handleEof();
                break;
            }
        },
        Qt::QueuedConnection);
}

bool blank(const QByteArray& bytes)
{
    return bytes.trimmed().isEmpty();
}

void readLoop(const std::shared_ptr<Channel::Shared>& shared)
{
    const qsizetype maxLine = shared->maxLine;
    QByteArray pending;
    qsizetype scanned = 0; // bytes of pending known to hold no line feed
    bool skipping = false; // the rest of a line beyond the bound is dropped up to its line feed
    char chunk[4096];
    // A line beyond the bound reaches the GUI thread as its first bytes only, to be warned about.
    auto tooLong = [&](const QByteArray& head) {
        if (shared->alive.load())
            toGui(shared, head.left(200), Handover::TooLong);
    };
    for (;;) {
        const long n = shared->input->read(chunk, sizeof chunk);
        // Zero and negative results both end the loop; what is left in pending is dealt with
        // below.
        if (n <= 0)
            break;
        qsizetype from = 0;
        if (skipping) {
            const void* lf = std::memchr(chunk, '\n', size_t(n));
            if (!lf) {
                // The continue bypasses the test at the end of the loop, so alive has to be
                // checked here too.
                if (!shared->alive.load())
                    return;
                continue;
            }
            skipping = false;
            from = static_cast<const char*>(lf) - chunk + 1;
        }
        pending.append(chunk + from, qsizetype(n) - from);
        qsizetype start = 0;
        for (;;) {
            // Starts behind the bytes already searched, so a long line arriving in many chunks is
            // not scanned again each time. With "abc" pending and "de\nf" arriving, the search
            // starts at 3 and finds the line feed at 5; the line is "abcde", and "f" stays pending
            // with scanned 1.
            const qsizetype lf = pending.indexOf('\n', qMax(start, scanned));
            if (lf < 0)
                break;
            QByteArray line = pending.mid(start, lf - start);
            start = lf + 1;
            // Measured before the carriage return is cut, so that byte counts towards the bound.
            if (line.size() > maxLine) {
                tooLong(line);
                continue;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            if (blank(line))
                continue;
            if (shared->alive.load())
                toGui(shared, line, Handover::Line);
        }
        // Finished lines are removed together, once per chunk, instead of moving the rest forward
        // for each line.
        pending.remove(0, start);
        scanned = pending.size();
        // A line that is still unfinished but already beyond the bound is warned about once.
        // Skipping then discards its remaining chunks without storing them.
        if (pending.size() > maxLine) {
            tooLong(pending);
            pending = QByteArray(); // the memory goes too
            scanned = 0;
            skipping = true;
        }
        if (!shared->alive.load())
            return;
    }
    // A last line without a line feed still counts. While skipping, the remainder belongs to a
    // line already reported.
    if (!skipping && !blank(pending) && shared->alive.load())
        toGui(shared, pending, Handover::Line);
    if (shared->alive.load())
        toGui(shared, QByteArray(), Handover::End);
}

} // namespace

// Defined here because destroying the unique_ptr needs the complete InputWait, which the header
// only declares.
Channel::Shared::~Shared() = default;

Channel::Channel(const QString& tool, const QString& version)
    : Channel(tool, version, 0)
{
}

Channel::Channel(const QString& tool, const QString& version, int inputFd, qsizetype maxLine)
{
    QJsonObject hello;
    hello.insert(QLatin1String("type"), QLatin1String("hello"));
    hello.insert(QLatin1String("tool"), tool);
    hello.insert(QLatin1String("version"), version);
    hello.insert(QLatin1String("qt"), QLatin1String(QT_VERSION_STR));
    hello.insert(QLatin1String("qtRuntime"), QLatin1String(qVersion()));
    // Sent before the input is looked at, so the host gets the greeting even if no reader can be
    // started. In that case shared stays null and connected false, but sending still works.
    send(hello);

    if (!console::inputUsable(inputFd))
        return;
    auto s = std::make_shared<Shared>();
    s->channel = this;
    s->maxLine = qMax<qsizetype>(1, maxLine);
    s->input = std::make_unique<console::InputWait>(inputFd);
    if (!s->input->valid())
        return;
    std::promise<void> done;
    s->ended = done.get_future();
    try {
        s->thread = std::thread([s, done = std::move(done)]() mutable {
            readLoop(s);
            // The future becomes ready only when the thread is really exiting, so a join after it
            // has hardly anything left to wait for.
            done.set_value_at_thread_exit();
        });
    } catch (const std::system_error&) {
        // Thrown when the system cannot start another thread; s is dropped and the channel stays
        // unconnected.
        return;
    }
    shared = std::move(s);
    connected = true;
}

Channel::~Channel()
{
    if (connected && !byeSent && !eofSeen)
        bye();
    if (shared) {
        // Cleared before the wake-ups below, so that a reader roused from its wait or its read
        // finds the change and leaves.
        shared->alive.exchange(false);
        {
            // Under the lock, so that a reader about to wait for room sees the change or gets the wake-up.
            std::lock_guard<std::mutex> lock(shared->queueMutex);
        }
        shared->queueRoom.notify_all();
        auto endedWithin = [this](std::chrono::milliseconds wait) {
            return shared->ended.wait_for(wait) == std::future_status::ready;
        };
        bool ended = false;
        // The wake is repeated, with 10 ms of waiting after each, so the destructor gives the
        // reader about half a second at most.
        for (int i = 0; i < 50 && !ended; ++i) {
            ended = endedWithin(std::chrono::milliseconds(0));
            if (!ended) {
                shared->input->wake();
                ended = endedWithin(std::chrono::milliseconds(10));
            }
        }
        // A reader that did not end keeps its own reference to Shared and, seeing alive cleared, hands nothing over.
        if (ended)
            shared->thread.join();
        else
            shared->thread.detach();
    }
}

int Channel::request(const QString& what, QJsonObject payload, std::function<void(const QJsonObject&)> onReply,
                     std::function<void(const QJsonObject&)> onProgress)
{
    const int id = nextId++;
    payload.insert(QLatin1String("type"), QLatin1String("request"));
    payload.insert(QLatin1String("id"), id);
    payload.insert(QLatin1String("what"), what);
    // Stored before the message goes out, so the entry exists by the time an answer can come. The
    // fields type, id and what replace any the caller put into the payload.
    pendingRequests.insert(id, Pending{std::move(onReply), std::move(onProgress)});
    send(payload);
    return id;
}

int Channel::apply(QJsonObject payload, std::function<void(const QJsonObject&)> onApplied)
{
    // Drawn from the same counter as requests, so an id stands in only one of the two maps.
    const int id = nextId++;
    payload.insert(QLatin1String("type"), QLatin1String("apply"));
    payload.insert(QLatin1String("id"), id);
    pendingApplies.insert(id, std::move(onApplied));
    send(payload);
    return id;
}

void Channel::log(const QString& level, const QString& text)
{
    QJsonObject message;
    message.insert(QLatin1String("type"), QLatin1String("log"));
    message.insert(QLatin1String("level"), level);
    message.insert(QLatin1String("text"), text);
    send(message);
}

void Channel::send(const QJsonObject& message)
{
    // Compact output contains no raw line feed, which keeps each message on one line.
    writeStdoutLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void Channel::bye()
{
    if (byeSent)
        return;
    byeSent = true;
    QJsonObject message;
    message.insert(QLatin1String("type"), QLatin1String("bye"));
    send(message);
}

void Channel::handleLine(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        warnUnreadable(line);
        return;
    }
    const QJsonObject message = doc.object();
    const QJsonValue typeValue = message.value(QLatin1String("type"));
    // A missing or non-string type becomes empty, matches no branch below and ends at onMessage.
    const QString type = typeValue.isString() ? typeValue.toString() : QString();

    if (type == QLatin1String("start")) {
        // Both fields are set before the callback, which may already read them.
        started = true;
        startMessage = message;
        if (onStart)
            onStart(message);
    } else if (type == QLatin1String("refuse")) {
        if (onRefuse)
            onRefuse(message.value(QLatin1String("text")).toString());
    } else if (type == QLatin1String("reply")) {
        auto it = pendingRequests.find(idOf(message));
        if (it == pendingRequests.end())
            return;
        // Out of the map before the call, so the callback may send or look freely.
        auto onReply = std::move(it->onReply);
        pendingRequests.erase(it);
        if (onReply)
            onReply(message);
    } else if (type == QLatin1String("progress")) {
        auto it = pendingRequests.find(idOf(message));
        if (it == pendingRequests.end() || !it->onProgress)
            return;
        auto onProgress = it->onProgress; // a copy: the callback may end the request
        onProgress(message);
    } else if (type == QLatin1String("applied")) {
        const int id = idOf(message);
        // An answer without a usable id goes to the oldest apply, since QMap sorts by key: with 4
        // and 7 waiting, 4 is taken. On an empty map begin equals end, and the message is ignored.
        auto it = id < 1 ? pendingApplies.begin() : pendingApplies.find(id);
        if (it == pendingApplies.end())
            return;
        auto onApplied = std::move(it.value());
        pendingApplies.erase(it);
        if (onApplied)
            onApplied(message);
    } else if (onMessage) {
        onMessage(message);
    }
}

void Channel::warnUnreadable(const QByteArray& line)
{
    log(QStringLiteral("warn"), QStringLiteral("unreadable line from Vistrel: %1").arg(QString::fromUtf8(line.left(200))));
}

void Channel::handleEof()
{
    if (eofSeen)
        return;
    // Set first, so a second call does nothing and the destructor sends no bye.
    eofSeen = true;
    const QString closed = QString::fromLatin1(kClosed);
    // The map is emptied before any callback runs, so a callback may add or look up requests
    // without disturbing this loop. Each waiting caller gets an answer with ok false; onClosed
    // comes after all of them.
    const QMap<int, Pending> requests = std::exchange(pendingRequests, {});
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (!it->onReply)
            continue;
        QJsonObject answer;
        answer.insert(QLatin1String("type"), QLatin1String("reply"));
        answer.insert(QLatin1String("id"), it.key());
        answer.insert(QLatin1String("ok"), false);
        answer.insert(QLatin1String("text"), closed);
        it->onReply(answer);
    }
    const QMap<int, std::function<void(const QJsonObject&)>> applies = std::exchange(pendingApplies, {});
    for (auto it = applies.begin(); it != applies.end(); ++it) {
        if (!it.value())
            continue;
        QJsonObject answer;
        answer.insert(QLatin1String("type"), QLatin1String("applied"));
        answer.insert(QLatin1String("id"), it.key());
        answer.insert(QLatin1String("ok"), false);
        answer.insert(QLatin1String("text"), closed);
        it.value()(answer);
    }
    if (onClosed)
        onClosed();
}

} // namespace velk
