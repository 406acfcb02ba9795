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
  // Ends the manager and returns once its process has ended; nothing is started again.
  void stop();
  qint64 processId() const;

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
