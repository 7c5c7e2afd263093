// The floor of the start-up benchmark: a bare Qt Widgets program that serves
// WebSocket connections on the given port and does nothing else.
#include <QApplication>
#include <QHostAddress>
#include <QWebSocketServer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QByteArray(argv[1]).toUShort()) : 10080;
    QWebSocketServer server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::Any, port)) {
        std::fprintf(stderr, "cannot listen on %u\n", unsigned(port));
        return 1;
    }
    return app.exec();
}
