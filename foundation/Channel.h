#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace velk {
namespace console { class InputWait; }

// One line to standard output; a line feed is added unless the line ends with one. Failures are silent.
void writeStdoutLine(const QByteArray& line);

// The tool's end of the JSON-lines link to the host on standard input and output.
// Lives on the GUI thread; a reader thread hands every host line over as a queued call.
class Channel {
public:
    struct Pending {
        std::function<void(const QJsonObject&)> onReply;
        std::function<void(const QJsonObject&)> onProgress;
    };

    // The longest host line taken: a longer one is dropped as unreadable, so a host that never ends its line
    // cannot take the memory.
    static constexpr qsizetype kMaxLine = qsizetype(64) * 1024 * 1024;

    // Lines handed to the GUI thread and not yet taken there: the reader waits while this many are queued, or
    // while the next line would take the queued bytes beyond the line bound (a line always fits into an empty
    // queue). A host that writes faster than the tool handles its lines is held back in its own pipe.
    static constexpr int kMaxQueuedLines = 1024;

    // What the reader thread shares with the channel; outlives it while the thread or a queued call holds it.
    struct Shared {
        std::atomic<bool> alive{true};
        qsizetype maxLine = kMaxLine;
        std::mutex queueMutex;
        std::condition_variable queueRoom;
        int queuedLines = 0;
        qsizetype queuedBytes = 0;
        Channel* channel = nullptr;
        std::unique_ptr<console::InputWait> input;
        std::thread thread;
        std::future<void> ended; // ready once the reader thread has finished
        ~Shared();
    };

    Channel(const QString& tool, const QString& version);
    // Reads the host from inputFd instead of standard input, lines of at most maxLine bytes.
    Channel(const QString& tool, const QString& version, int inputFd, qsizetype maxLine = kMaxLine);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    std::function<void(const QJsonObject&)> onStart;
    std::function<void(const QString&)> onRefuse;
    std::function<void()> onClosed;
    std::function<void(const QJsonObject&)> onMessage;

    std::shared_ptr<Shared> shared;
    bool connected = false;
    bool started = false;
    bool byeSent = false;
    bool eofSeen = false;
    QJsonObject startMessage;
    int nextId = 1;
    QMap<int, Pending> pendingRequests;
    QMap<int, std::function<void(const QJsonObject&)>> pendingApplies;

    int request(const QString& what, QJsonObject payload, std::function<void(const QJsonObject&)> onReply,
                std::function<void(const QJsonObject&)> onProgress);
    int apply(QJsonObject payload, std::function<void(const QJsonObject&)> onApplied);
    void log(const QString& level, const QString& text);
    void send(const QJsonObject& message);
    void bye();

    void handleLine(const QByteArray& line);
    void handleEof();
    // The warning for a line that cannot be read (not JSON, not an object, or beyond kMaxLine).
    void warnUnreadable(const QByteArray& line);
};

} // namespace velk
