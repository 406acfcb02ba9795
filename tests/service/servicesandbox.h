#ifndef VELMOVPN_SERVICESANDBOX_H
#define VELMOVPN_SERVICESANDBOX_H

#include "winsvctypes.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// A copy of the service host and the service-manager stand-in in a temporary directory, beside
// a stand-in "velmovpnman" script that records its start and end, so that a launched manager
// never listens on the real manager's fixed port; or with no manager at all. The state and log
// directories live inside it too. Whatever the sandbox's programs leave running is ended when it
// goes.
class ServiceSandbox {
 public:
  enum Manager { EndsOnTerm, IgnoresTerm, Absent };

  // The failure actions registered for the service, restarts only.
  struct Recovery {
    DWORD resetPeriodSeconds = 0;
    QList<DWORD> restartDelaysMs;
  };

  struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
  };

  explicit ServiceSandbox(Manager manager = EndsOnTerm);
  ServiceSandbox(const ServiceSandbox &) = delete;
  ServiceSandbox &operator=(const ServiceSandbox &) = delete;
  ~ServiceSandbox();

  bool isValid() const;
  QString hostPath() const;
  QString path(const QString &name) const;
  QProcessEnvironment environment() const;
  Run run(const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment()) const;
  // Runs another program, a copy of the host say, in the sandbox's environment.
  Run execute(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &extra = QProcessEnvironment()) const;
  // Runs the host as a user who may not change services: as root, the user nobody; otherwise
  // this user with the state directory made unwritable for the run.
  Run runUnprivileged(const QStringList &arguments) const;

  // Process ids of the manager's starts and ends, from its record; each start with its argument
  // count.
  QList<qint64> managerStarts(QList<int> *argumentCounts = nullptr) const;
  QList<qint64> managerEnds() const;
  QStringList logLines() const;
  // What the launched managers wrote on their console.
  QByteArray consoleLog() const;
  QList<QJsonObject> events() const;

  // The service "Velmo VPN" as the stand-in reports it; state 0 when it is not installed.
  SERVICE_STATUS serviceStatus() const;
  Recovery serviceRecovery() const;
  // What the service process wrote on its standard error.
  QByteArray serviceErrorOutput() const;
  qint64 serviceProcessId() const;

  static bool processGone(qint64 pid);
  static void endProcess(qint64 pid);

 private:
  void stopService() const;

  QTemporaryDir dir;
  QByteArray previousScmDir;
};

#endif
