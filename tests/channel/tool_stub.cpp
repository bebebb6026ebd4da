// A tiny tool for the channel tests, run as a child process on real standard input and output.
//   tool_stub line TEXT...   writes each TEXT as one console line, exits 0
//   tool_stub hosted         a hosted tool: exits 4 when standard input is unusable; on "start" it logs the
//                            language and asks for a recording; a reply is logged; "refuse" and the end of
//                            input end the event loop; exits 0
//   tool_stub reused IN OUT  started with standard input and output closed: opens IN and OUT first (they get the
//                            numbers 0 and 1 unless those are kept free), then makes a hosted channel; exits 5 when
//                            it connected, else 0
#include "Channel.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "line") == 0) {
        for (int i = 2; i < argc; ++i)
            velk::writeStdoutLine(QByteArray(argv[i]));
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "hosted") == 0) {
        QCoreApplication app(argc, argv);
        auto* ch = new velk::Channel(QStringLiteral("Stub"), QStringLiteral("0.1"));
        if (!ch->connected) {
            delete ch;
            return 4;
        }
        ch->onStart = [ch](const QJsonObject& m) {
            ch->log(QStringLiteral("info"), QStringLiteral("start ") + m.value(QStringLiteral("lang")).toString());
            ch->request(QStringLiteral("syncRecord"), {{QStringLiteral("source"), QStringLiteral("cam")}},
                        [ch](const QJsonObject& r) {
                            ch->log(QStringLiteral("info"), QStringLiteral("reply ") + r.value(QStringLiteral("text")).toString());
                        },
                        nullptr);
        };
        ch->onRefuse = [](const QString&) { QCoreApplication::quit(); };
        ch->onClosed = [] { QCoreApplication::quit(); };
        const int rc = app.exec();
        delete ch;
        return rc;
    }
    if (argc == 4 && std::strcmp(argv[1], "reused") == 0) {
        const int in = ::open(argv[2], O_RDONLY);
        const int out = ::open(argv[3], O_WRONLY);
        if (in < 0 || out < 0)
            return 3;
        QCoreApplication app(argc, argv);
        velk::Channel ch(QStringLiteral("Stub"), QStringLiteral("0.1"));
        velk::writeStdoutLine("line");
        return ch.connected ? 5 : 0;
    }
    return 2;
}
