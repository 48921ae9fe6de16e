/*
 * Lets one start become the running client, while later starts give it their message and learn
 * whether it was taken. claim() loops until it either holds the listening socket or gets the
 * accepting byte back from the client that does. The holder then calls serve(), which does nothing
 * without a claimed descriptor and otherwise wraps connections from the same user in an Incoming
 * that reads, answers and delivers. close() stops accepting and releases the name; an Incoming
 * already created lives on and deletes itself.
 */
#include "framework/qt/qt_instance_channel.h"

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "framework/core/instance_socket.h"
#include "framework/core/single_instance.h"

namespace harrowdeck::fw {
namespace {

// How long a start tries to meet the running client, and how long the running client
// gives a start to send its message.
constexpr int kClaimMilliseconds = 10000;
constexpr int kReceiveMilliseconds = 10000;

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
        // The message may arrive in pieces; the reader keeps what it has between calls, and any
        // other state just waits for more bytes.
        auto state = reader_.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (state == single_instance::MessageReader::State::Invalid) {
            drop();
        } else if (state == single_instance::MessageReader::State::Done) {
            // Set before the disconnect, so neither a late readyRead nor the timer acts on a
            // finished start.
            done_ = true;
            socket_->write(&single_instance::kAccepted, 1);
            socket_->flush();
            socket_->disconnectFromServer();
            // The start has its answer before this runs and does not wait for it. The disconnect
            // may already have called deleteLater(), which only deletes from the event loop, so
            // the members are still valid here.
            if (deliver_) deliver_(reader_.message());
        }
    }

    void drop() {
        if (done_) return;
        done_ = true;
        // Closes without the accepting byte, so the other side does not count as handed over.
        socket_->abort();
        deleteLater();
    }

    QLocalSocket* socket_;
    std::function<void(SecondStart)> deliver_;
    single_instance::MessageReader reader_;
    bool done_ = false;
};

// Linux: a named socket in the profile's private runtime directory (instance_socket.h). The
// start's side is plain system calls, as no application object exists yet; the running
// client accepts with the event loop.
class QtInstanceChannel final : public InstanceChannel {
public:
    ~QtInstanceChannel() override { close(); }

    Result<InstanceRole> claim(const ProfileDirectories& profile, const std::string& name,
                               const SecondStart& own) override {
        // One deadline covers all attempts: if the first fails after 4 s, the next has 6 s left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimMilliseconds);
        const std::string message = single_instance::encode_message(own);
        std::string last = "the running client could not be reached";
        while (std::chrono::steady_clock::now() < deadline) {
            auto claimed = instance_socket::claim(profile.runtime, profile.meeting, name, deadline);
            // An error here ends the start at once; only a failed exchange is tried again.
            if (!claimed) return make_error(claimed.error());
            if (claimed->kind == instance_socket::Claim::Kind::Listening) {
                // Kept because close() must release under the same directories and name.
                profile_ = profile;
                name_ = name;
                listening_ = *claimed;
                return InstanceRole::First;
            }
            auto answer = instance_socket::exchange(claimed->fd, message, deadline);
            ::close(claimed->fd);
            if (answer && *answer == single_instance::kAccepted) return InstanceRole::HandedOver;
            // The running client went away: try again, perhaps as the first.
            last = answer ? "the running client refused the start" : answer.error();
        }
        return make_error(last);
    }

    void serve(std::function<void(SecondStart)> deliver) override {
        if (listening_.fd < 0 || notifier_) return;
        notifier_ = new QSocketNotifier(qintptr(listening_.fd), QSocketNotifier::Read);
        // With the notifier as context, deleting it also ends this connection, so the lambda
        // cannot run on a closed channel.
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this, deliver] {
            while (true) {
                // One activation can stand for several waiting starts, so the loop drains them
                // all.
                int fd = ::accept4(listening_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) return;  // nothing more waiting
                if (!instance_socket::peer_is_same_user(fd)) {
                    ::close(fd);
                    continue;
                }
                auto* socket = new QLocalSocket;
                if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
                    ::close(fd);
                    delete socket;
                    continue;
                }
                // No owner is kept: it deletes itself on disconnect, error or timeout.
                new Incoming(socket, deliver);
            }
        });
    }

    void close() override {
        // The notifier goes first, so it never watches a descriptor that has been released.
        delete notifier_.data();
        if (listening_.fd >= 0) instance_socket::release(profile_.runtime, profile_.meeting, name_, listening_);
        listening_ = {};
    }

private:
    ProfileDirectories profile_;
    std::string name_;
    instance_socket::Claim listening_;
    QPointer<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<InstanceChannel> make_qt_instance_channel() { return std::make_unique<QtInstanceChannel>(); }

}  // namespace harrowdeck::fw
