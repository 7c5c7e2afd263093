#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

// A page's side of the connection as a Windows program of its own, for the
// installed program's check (scripts/check-windows-installer.sh):
//   WsProbe <url> <message>...
// sends the messages one after the other, each once the answer to the one
// before has come, prints every answer on a line of its own and ends with 0
// once each message has had its answer; 1 when the connection fails, closes or
// an answer takes over 20 seconds.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: WsProbe <url> <message>...\n");
        return 2;
    }
    QStringList messages = arguments.mid(1);
    QWebSocket socket;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setInterval(20000);
    QTextStream out(stdout);
    // Read by a Linux script: UTF-8, whatever the code page.
    out.setCodec("UTF-8");
    const auto fail = [&](const QString &why) {
        std::fprintf(stderr, "WsProbe: %s\n", qUtf8Printable(why));
        app.exit(1);
    };
    const auto sendNext = [&] {
        if (messages.isEmpty()) {
            QObject::disconnect(&socket, nullptr, nullptr, nullptr);
            app.exit(0);
            return;
        }
        socket.sendTextMessage(messages.takeFirst());
        timeout.start();
    };
    QObject::connect(
        &timeout, &QTimer::timeout, &app, [&] { fail(QStringLiteral("no answer within 20 s")); });
    QObject::connect(&socket, &QWebSocket::connected, &app, sendNext);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &app, [&](const QString &text) {
        out << text << '\n';
        out.flush();
        sendNext();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &app,
        [&] { fail(QStringLiteral("the connection closed: %1").arg(socket.errorString())); });
    socket.open(QUrl(arguments.first()));
    timeout.start();
    return app.exec();
}
