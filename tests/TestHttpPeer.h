// A small scripted HTTP server for the tunnel's failure cases that the real
// alert server cannot produce: it answers the GET with any status and writes
// the GET's body piece by piece when the test says so, and answers each POST
// with the next status of a script, or holds it unanswered.
//
// Listens on 127.0.0.1 at a port the system picks, over TLS when given a TLS
// configuration. Header-only; requests are read with the server's own
// THttpRequestReader.
#pragma once

#include "HttpRequestReader.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

class TTestHttpPeer {
public:
    struct TRequest {
        QByteArray Method;
        QByteArray Target;
        QByteArray Body;
    };

    // Status line text of the GET's answer ("200 OK", "502 Bad Gateway").
    QByteArray GetStatus = "200 OK";
    // Statuses for the POSTs, in order; when it runs out, POSTs are held.
    QList<int> PostStatuses;

    QList<TRequest> Gets;
    QList<TRequest> Posts;

    explicit TTestHttpPeer(const QSslConfiguration* Tls = nullptr)
    {
        if (Tls) {
            auto server = std::make_unique<QSslServer>();
            server->setSslConfiguration(*Tls);
            FServer = std::move(server);
        } else {
            FServer = std::make_unique<QTcpServer>();
        }
        FServer->listen(QHostAddress::LocalHost, 0);
        // Emitted once a connection is ready (for TLS: after the handshake).
        QObject::connect(FServer.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = FServer->nextPendingConnection()) {
                auto reader = std::make_shared<THttpRequestReader>();
                const auto read = [this, socket, reader] {
                    reader->Feed(socket->readAll());
                    THttpRequest request;
                    while (reader->Next(request) == THttpRequestReader::TResult::Complete)
                        Handle(socket, request);
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
                // Over TLS the request may have come with the end of the
                // handshake, before this connection existed.
                if (socket->bytesAvailable() > 0)
                    read();
            }
        });
    }

    quint16 Port() const { return FServer->serverPort(); }
    QString Url(const QString& Path = QStringLiteral("/tunnel")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(qobject_cast<QSslServer*>(FServer.get()) ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(Port())
            .arg(Path);
    }

    // Writes bytes of the GET's body.
    void SendOnGet(const QByteArray& Bytes)
    {
        if (FGet)
            FGet->write(Bytes);
    }
    void CloseGet()
    {
        if (FGet)
            FGet->disconnectFromHost();
    }
    // Answers the oldest POST still held whose connection is open.
    bool AnswerHeld(int Status)
    {
        while (!FHeld.empty()) {
            QPointer<QTcpSocket> socket = FHeld.front();
            FHeld.erase(FHeld.begin());
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                Answer(socket, Status);
                return true;
            }
        }
        return false;
    }

private:
    static QByteArray Reason(int Status)
    {
        return Status == 200 ? "OK" : Status == 500 ? "Internal Server Error" : "Refused";
    }

    void Answer(QTcpSocket* Socket, int Status)
    {
        Socket->write("HTTP/1.1 " + QByteArray::number(Status) + ' ' + Reason(Status)
                      + "\r\nContent-Length: 2\r\n\r\nok");
    }

    void Handle(QTcpSocket* Socket, const THttpRequest& Request)
    {
        const TRequest recorded{Request.Method, Request.Target, Request.Body};
        if (Request.Method == "GET") {
            Gets.append(recorded);
            FGet = Socket;
            Socket->write("HTTP/1.1 " + GetStatus + "\r\nConnection: close\r\n\r\n");
            if (!GetStatus.startsWith("200"))
                Socket->write("an error page\r\nwith two lines\r\nand more");
            return;
        }
        Posts.append(recorded);
        if (PostStatuses.isEmpty()) {
            FHeld.push_back(Socket);
            return;
        }
        Answer(Socket, PostStatuses.takeFirst());
    }

    std::unique_ptr<QTcpServer> FServer;
    QPointer<QTcpSocket> FGet;
    std::vector<QPointer<QTcpSocket>> FHeld;
};
