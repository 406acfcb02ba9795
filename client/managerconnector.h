#ifndef VELMOVPN_MANAGERCONNECTOR_H
#define VELMOVPN_MANAGERCONNECTOR_H

#include <QObject>

#include <functional>

class ManagerLink;
class QTimer;

// Brings the link to the manager up from the event loop, so that the window never waits on it:
// on Windows a refused loopback connection takes about two seconds to fail, and a manager with
// a full backlog keeps an attempt pending for as long as it likes. There is one attempt at a
// time; what the window asks to send meanwhile waits for it and goes out once it is up, or is
// dropped when it fails.
class ManagerConnector : public QObject {
  Q_OBJECT

 public:
  explicit ManagerConnector(ManagerLink *link, int timeoutMs = 30000, QObject *parent = nullptr);

  // Starts an attempt on `port`, unless one is under way.
  void connectToManager(quint16 port);
  bool isConnecting() const;
  // Runs `job` once the attempt under way has connected.
  void whenConnected(const std::function<void()> &job);

 signals:
  // Before the waiting jobs run.
  void connected();
  // The waiting jobs have been dropped.
  void failed(const QString &error);

 private:
  void onConnected();
  void onError();
  void onTimeout();
  void fail(const QString &error);

  ManagerLink *link;
  QTimer *timeout;
  bool connecting = false;
  QList<std::function<void()>> jobs;
};

#endif
