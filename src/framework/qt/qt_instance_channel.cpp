#include "framework/qt/qt_instance_channel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "framework/core/single_instance.h"

namespace harrowdeck::fw {
namespace {

// How long a start tries to meet the running client, and how long the running client
// gives a start to send its message.
constexpr int kClaimMilliseconds = 10000;
constexpr int kReceiveMilliseconds = 10000;

// Whether the other end of a connected local socket runs as this user.
bool peer_is_same_user(qintptr descriptor) {
#ifdef _WIN32
    (void)descriptor;
    return true;  // the pipe's access list admits this user only
#else
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
#endif
}

void set_options(QLocalServer& server) {
#ifdef _WIN32
    server.setSocketOptions(QLocalServer::UserAccessOption);
#else
    server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
#endif
}

void set_options(QLocalSocket& socket) {
#ifndef _WIN32
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
#else
    (void)socket;
#endif
}

// One start talking to the running client.
class Incoming final : public QObject {
public:
    Incoming(QLocalSocket* socket, std::function<void(SecondStart)> deliver)
        : socket_(socket), deliver_(std::move(deliver)) {
        socket_->setParent(this);
        QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        QObject::connect(socket_, &QLocalSocket::disconnected, this, [this] { deleteLater(); });
        QObject::connect(socket_, &QLocalSocket::errorOccurred, this, [this] { deleteLater(); });
        // A start that never finishes its message does not stay.
        QTimer::singleShot(kReceiveMilliseconds, this, [this] { drop(); });
        read();
    }

private:
    void read() {
        if (done_) return;
        const QByteArray bytes = socket_->readAll();
        auto state = reader_.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (state == single_instance::MessageReader::State::Invalid) {
            drop();
        } else if (state == single_instance::MessageReader::State::Done) {
            done_ = true;
            socket_->write(&single_instance::kAccepted, 1);
            socket_->flush();
            socket_->disconnectFromServer();
            if (deliver_) deliver_(reader_.message());
        }
    }

    void drop() {
        if (done_) return;
        done_ = true;
        socket_->abort();
        deleteLater();
    }

    QLocalSocket* socket_;
    std::function<void(SecondStart)> deliver_;
    single_instance::MessageReader reader_;
    bool done_ = false;
};

class QtInstanceChannel final : public InstanceChannel {
public:
    Result<InstanceRole> claim(const std::string& name, const SecondStart& own,
                               std::function<void(SecondStart)> deliver) override {
        const QString server_name = QString::fromStdString(name);
        const std::string message = single_instance::encode_message(own);
        QElapsedTimer clock;
        clock.start();
        std::string last = "the running client could not be reached";
        for (int attempt = 0; clock.elapsed() < kClaimMilliseconds; ++attempt) {
            if (attempt) QThread::msleep(10 + (attempt * 7) % 40);
            QLocalSocket socket;
            set_options(socket);
            socket.connectToServer(server_name);
            if (socket.waitForConnected(1000)) {
                if (!peer_is_same_user(socket.socketDescriptor()))
                    return make_error("the single-instance channel is held by another user");
                auto handed = hand_over(socket, message, kClaimMilliseconds - int(clock.elapsed()));
                if (handed) return InstanceRole::HandedOver;
                last = handed.error();
                continue;  // the running client went away: try again, perhaps as the first
            }
            const auto error = socket.error();
            if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError &&
                error != QLocalSocket::SocketTimeoutError)
                last = socket.errorString().toStdString();
            auto server = std::make_unique<QLocalServer>();
            set_options(*server);
            server->setMaxPendingConnections(64);
            if (server->listen(server_name)) {
                listen(std::move(server), std::move(deliver));
                return InstanceRole::First;
            }
            if (server->serverError() != QAbstractSocket::AddressInUseError)
                return make_error("the single-instance channel cannot listen: " + server->errorString().toStdString());
        }
        return make_error(last);
    }

    void close() override {
        if (server_) server_->close();
        delete server_.data();
    }

private:
    static Status hand_over(QLocalSocket& socket, const std::string& message, int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        socket.write(message.data(), qint64(message.size()));
        while (socket.bytesToWrite() > 0) {
            if (clock.elapsed() >= milliseconds || !socket.waitForBytesWritten(milliseconds - int(clock.elapsed())))
                return make_error("the running client did not take the start");
        }
        while (socket.bytesAvailable() < 1) {
            if (clock.elapsed() >= milliseconds || !socket.waitForReadyRead(milliseconds - int(clock.elapsed())))
                return make_error("the running client did not answer");
        }
        char answer = 0;
        if (socket.read(&answer, 1) != 1 || answer != single_instance::kAccepted)
            return make_error("the running client refused the start");
        return {};
    }

    void listen(std::unique_ptr<QLocalServer> server, std::function<void(SecondStart)> deliver) {
        server_ = server.release();
        QLocalServer* s = server_;
        QObject::connect(s, &QLocalServer::newConnection, s, [s, deliver] {
            while (QLocalSocket* socket = s->nextPendingConnection()) {
                if (!peer_is_same_user(socket->socketDescriptor())) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                new Incoming(socket, deliver);
            }
        });
    }

    QPointer<QLocalServer> server_;
};

}  // namespace

std::unique_ptr<InstanceChannel> make_qt_instance_channel() { return std::make_unique<QtInstanceChannel>(); }

}  // namespace harrowdeck::fw
