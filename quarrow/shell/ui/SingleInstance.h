// One quarrow per user and catalog (instance.h): the first start listens on
// the local socket, a later one hands its command line over and ends.
#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>
#include <string>

#include "Startup.h"
#include "instance.h"

class QLocalServer;
class QLocalSocket;

namespace quarrow::ui {

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    HandedOver,  // a running quarrow took the command line: this one ends
    Listening,   // this one is the running quarrow now
    Alone,       // neither (the socket cannot be made): this one runs on its own
  };

  explicit InstanceServer(QObject *parent = nullptr);
  ~InstanceServer() override;

  // Under the socket's lock (so two starts at one moment find each other):
  // hands the command line to the quarrow listening at socketPath when one
  // does, else removes a socket left by one that ended and listens there.
  // Waits at most waitMs for the running one to take the command line.
  Claim ClaimOrHandOver(const std::string &socketPath, const HandedCommandLine &mine, int waitMs = 10000);

  // Command lines handed over by later starts go to the handler, in the order
  // they came, each from the event loop; those that came before the handler
  // was set wait for it.
  void SetHandler(std::function<void(const HandedCommandLine &)> handler);

 private:
  void Accept();
  void Read(QLocalSocket *socket, QByteArray &received);
  void Deliver();

  QLocalServer *server_ = nullptr;
  std::function<void(const HandedCommandLine &)> handler_;
  std::deque<HandedCommandLine> pending_;
};

// The start-up of the program itself: message boxes, and before anything
// else one running quarrow per user and catalog.
class ProgramStartupUi : public MessageBoxStartupUi {
 public:
  bool ClaimInstance(const std::string &startFolder, const std::vector<std::string> &args) override;
  // Runs the command lines later starts hand over (TakeHandedOverCommandLine).
  void ServeLaterStarts();

 private:
  InstanceServer server_;
};

}  // namespace quarrow::ui
