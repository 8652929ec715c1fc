/*
 * Keeps one running quarrow per socket path. ClaimOrHandOver either sends this start's command
 * line to the listening instance and reports HandedOver, or makes this start the listener.
 * Connections the listener accepts are read until a whole command line decodes; each is then
 * answered with one byte, queued, and passed to the handler from the event loop in arrival order.
 * ProgramStartupUi ties this to start-up: it claims the socket under the data folder and routes
 * handed-over command lines to TakeHandedOverCommandLine.
 */
#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "filelock.h"
#include "folders.h"

namespace quarrow::ui {

namespace {
constexpr char kTaken = '1';  // the running quarrow's answer: the command line is taken
}

InstanceServer::InstanceServer(QObject *parent) : QObject(parent) {}

InstanceServer::~InstanceServer() = default;

InstanceServer::Claim InstanceServer::ClaimOrHandOver(const std::string &socketPath, const HandedCommandLine &mine,
                                                      int waitMs) {
  // The lock object lives until the function returns, so the check, the connect and the listen
  // below form one step as seen by other starts.
  const FileLock lock(socketPath);
  const QString name = QString::fromStdString(socketPath);
  if (IsOwnSocket(socketPath)) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(waitMs)) {
      const std::string bytes = EncodeCommandLine(mine);
      socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
      // Waits for the whole command line to be sent, then for at least one answer byte; any wait
      // that fails ends the loop with taken false.
      bool taken = socket.waitForBytesWritten(waitMs);
      while (taken && socket.bytesAvailable() < 1) taken = socket.waitForReadyRead(waitMs);
      char answer = 0;
      if (!taken || socket.read(&answer, 1) != 1 || answer != kTaken)
        std::fprintf(stderr, "quarrow: the running quarrow did not take the command line (%s)\n",
                     socket.errorString().toLocal8Bit().constData());
      // Either way the running one keeps the catalog: this one ends.
      return Claim::HandedOver;
    }
  }
  // Nobody listens: a socket there is one that a quarrow left when it ended.
  if (IsOwnSocket(socketPath)) QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  // Only the same user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // On failure the server is deleted and this start runs without hand-over, reported as Alone so
  // start-up still goes on.
  if (!server_->listen(name)) {
    std::fprintf(stderr, "quarrow: later starts cannot hand their command line over: %s\n",
                 server_->errorString().toLocal8Bit().constData());
    delete server_;
    server_ = nullptr;
    return Claim::Alone;
  }
  connect(server_, &QLocalServer::newConnection, this, &InstanceServer::Accept);
  return Claim::Listening;
}

void InstanceServer::Accept() {
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    // Each connection gets its own buffer, shared with its readyRead lambda so that partial data
    // survives between calls.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] { Read(socket, *received); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Reads once straight away, because data that arrived before the connect above would otherwise
    // wait for another readyRead.
    Read(socket, *received);
  }
}

void InstanceServer::Read(QLocalSocket *socket, QByteArray &received) {
  received += socket->readAll();
  bool damaged = false;
  std::optional<HandedCommandLine> commandLine =
      DecodeCommandLine(std::string_view(received.constData(), static_cast<size_t>(received.size())), damaged);
  // Neither decoded nor damaged means a partial command line, and the bytes stay in the buffer for
  // the next readyRead.
  if (!commandLine && !damaged) return;  // more to come
  if (commandLine) {
    // The single kTaken byte is what the other start waits for; a damaged command line gets no
    // answer, so that start reports it was not taken.
    socket->write(&kTaken, 1);
    socket->flush();
    pending_.push_back(std::move(*commandLine));
    // Delivery is queued to the event loop rather than run inside this socket callback.
    QMetaObject::invokeMethod(this, &InstanceServer::Deliver, Qt::QueuedConnection);
  }
  socket->disconnectFromServer();
}

void InstanceServer::SetHandler(std::function<void(const HandedCommandLine &)> handler) {
  handler_ = std::move(handler);
  // The queued call also runs the command lines that came before any handler was set.
  QMetaObject::invokeMethod(this, &InstanceServer::Deliver, Qt::QueuedConnection);
}

void InstanceServer::Deliver() {
  while (handler_ && !pending_.empty()) {
    // Each command line is removed before the handler runs. A handler that opens a modal window
    // lets a queued Deliver run inside it, and removing first keeps it from getting the same
    // command line twice.
    HandedCommandLine next = std::move(pending_.front());
    pending_.pop_front();
    handler_(next);
  }
}

bool ProgramStartupUi::ClaimInstance(const std::string &startFolder, const std::vector<std::string> &args) {
  // Listening and Alone both let start-up go on; only HandedOver ends it.
  return server_.ClaimOrHandOver(InstanceSocketPath(DataFolder()), {startFolder, args}) !=
         InstanceServer::Claim::HandedOver;
}

void ProgramStartupUi::ServeLaterStarts() {
  // The handler passes this object as the StartupUi, so warnings from handed-over command lines
  // appear as message boxes.
  server_.SetHandler([this](const HandedCommandLine &c) { TakeHandedOverCommandLine(c.folder, c.args, *this); });
}

}  // namespace quarrow::ui
