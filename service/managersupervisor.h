#ifndef VELMOVPN_MANAGERSUPERVISOR_H
#define VELMOVPN_MANAGERSUPERVISOR_H

#include "restartbackoff.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;
class TiedProcess;

// Keeps the connection manager running while the service runs. Without it a manager that died
// would leave the service reporting RUNNING with nothing listening on the manager's port. The
// manager is a child tied to the service host, so it never outlives it; when it ends without a
// stop it is started again after a back-off, with one log line per restart; what it writes on
// its console goes to a bounded log beside the service log, since a service has no console.
class ManagerSupervisor : public QObject {
  Q_OBJECT
 public:
  explicit ManagerSupervisor(const QString &program,
                             const RestartBackoff &backoff = RestartBackoff(),
                             QObject *parent = nullptr);
  ~ManagerSupervisor() override;

  void start();
  // How long the manager may take over its own end before it is killed: at a stop well inside
  // the time a controller waits for the stop, at the system's shutdown the longer time the
  // service manager gives a service that accepts that control.
  static constexpr int StopGraceMs = 1000;
  static constexpr int ShutdownGraceMs = 5000;

  // Asks the manager to end, kills it (and what it started) after `graceMs`, and returns once
  // its process has ended; nothing is started again.
  void stop(int graceMs = StopGraceMs);
  qint64 processId() const;

 signals:
  // A manager process has started, and it has ended (also at a stop).
  void launched(qint64 processId);
  void ended();

 private slots:
  void launch();
  void onFinished(int exitCode);
  void keepOutput();

 private:
  void scheduleRestart(int exitCode, bool crashed);

  const QString program;
  RestartBackoff backoff;
  TiedProcess *process;
  QTimer *restartTimer;
  QElapsedTimer runTime;
  bool running = false;
};

#endif
