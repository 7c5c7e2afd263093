#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>
#include <QVector>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

// A page's side of the connection as a program of its own, built for Windows
// (the installer's check, scripts/check-windows-installer.sh) and for Linux
// (the card round trip's benchmark, scripts/bench-windows.sh):
//   WsProbe [--repeat=N] [--wait=SECONDS] <url> <message>...
// sends the messages one after the other, each once the answer to the one
// before has come, and prints every answer on a line of its own; with
// --repeat it sends the series N times and prints, for each message, the
// median, 90th percentile and largest round trip in microseconds instead. It
// ends with 0 once each message has had its answer; 1 when the connection
// fails, closes or an answer takes longer than --wait allows (20 seconds
// unless set; a face request is answered only once a clerk has collected the
// photo).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int repeat = 0;
    int waitSeconds = 20;
    bool usable = true;
    while (usable && !arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        bool number = false;
        if (option.startsWith(QLatin1String("--repeat="))) {
            repeat = option.mid(9).toInt(&number);
            usable = number && repeat >= 0;
        } else if (option.startsWith(QLatin1String("--wait="))) {
            waitSeconds = option.mid(7).toInt(&number);
            // At most a day, so that the timer's milliseconds fit an int.
            usable = number && waitSeconds > 0 && waitSeconds <= 86400;
        } else {
            usable = false;
        }
        if (!usable)
            std::fprintf(stderr, "WsProbe: %s is no option or has no usable value\n", qUtf8Printable(option));
    }
    if (!usable || arguments.size() < 2) {
        std::fprintf(stderr, "usage: WsProbe [--repeat=N] [--wait=SECONDS] <url> <message>...\n");
        return 2;
    }
    const QStringList series = arguments.mid(1);
    QVector<QVector<qint64>> roundTrips(series.size());
    int rounds = qMax(repeat, 1);
    int next = 0;
    QWebSocket socket;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setInterval(waitSeconds * 1000);
    QElapsedTimer sent;
    QTextStream out(stdout);
    // Read by a Linux script: UTF-8, whatever the code page.
    out.setCodec("UTF-8");
    const auto fail = [&](const QString &why) {
        std::fprintf(stderr, "WsProbe: %s\n", qUtf8Printable(why));
        app.exit(1);
    };
    const auto printFigures = [&] {
        for (int i = 0; i < series.size(); ++i) {
            QVector<qint64> times = roundTrips.at(i);
            std::sort(times.begin(), times.end());
            out << QStringLiteral("%1: median %2 us, p90 %3 us, max %4 us over %5 round trips\n")
                       .arg(series.at(i))
                       .arg(times.at(times.size() / 2))
                       .arg(times.at(times.size() * 9 / 10))
                       .arg(times.last())
                       .arg(times.size());
        }
        out.flush();
    };
    const auto sendNext = [&] {
        if (next == series.size()) {
            next = 0;
            if (--rounds == 0) {
                QObject::disconnect(&socket, nullptr, nullptr, nullptr);
                if (repeat > 0)
                    printFigures();
                app.exit(0);
                return;
            }
        }
        sent.start();
        socket.sendTextMessage(series.at(next));
        timeout.start();
    };
    QObject::connect(&timeout, &QTimer::timeout, &app,
        [&] { fail(QStringLiteral("no answer within %1 s").arg(waitSeconds)); });
    QObject::connect(&socket, &QWebSocket::connected, &app, sendNext);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &app, [&](const QString &text) {
        roundTrips[next].append(sent.nsecsElapsed() / 1000);
        if (repeat == 0) {
            out << text << '\n';
            out.flush();
        }
        ++next;
        sendNext();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &app,
        [&] { fail(QStringLiteral("the connection closed: %1").arg(socket.errorString())); });
    socket.open(QUrl(arguments.first()));
    timeout.start();
    return app.exec();
}
