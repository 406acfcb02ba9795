#ifndef VELMOVPN_SCMSTORE_H
#define VELMOVPN_SCMSTORE_H

#include "advapi32.h"

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QVector>

// What ChangeServiceConfig2W registered for a service process that ends without reporting
// SERVICE_STOPPED. The stand-in keeps them, as the platform does, but has no supervisor to act
// on them.
struct FailureActions {
  DWORD resetPeriod = 0;
  QString rebootMessage;
  QString command;
  QVector<SC_ACTION> actions;
};

// What CreateServiceW registered. A password is never kept.
struct ServiceConfig {
  QString name;
  QString displayName;
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  QString binaryPath;
  QString account;
  QString description;
  FailureActions failureActions;
  bool deletePending = false;
};

// Which process serves a launched service, and where its control channel listens: what any
// caller may learn.
struct ProcessRecord {
  qint64 pid = 0;
  qint64 startTime = 0;
  QByteArray socketName;
};

// One launch of a service process by StartServiceW, with the token its dispatcher proves itself
// with and that a privileged controller sends along: readable by the state's owner alone.
struct RunRecord {
  qint64 pid = 0;
  qint64 startTime = 0;
  QString token;
  QByteArray socketName;
  QStringList args;
};

// The status a service process last reported, stamped with that process's id.
struct StatusRecord {
  qint64 pid = 0;
  SERVICE_STATUS status = {};
};

// The service database and run-time records in the state directory, one file per record, each
// replaced atomically, so that a reader never needs the lock. Operations that check and then
// change records hold the database lock, which only a caller who may write the state can take.
class ScmStore {
 public:
  ScmStore();
  ScmStore(const ScmStore &) = delete;
  ScmStore &operator=(const ScmStore &) = delete;

  static QString directory();
  // Whether the caller may change the state, as only a privileged user may change services;
  // creates the directory for such a caller. Never call it for a query.
  static bool mayWrite();

  bool lock();
  void unlock();

  // False when the service is not registered. A service marked for deletion whose process has
  // gone reads as not registered; under the lock its records are removed too.
  bool readConfig(const QString &name, ServiceConfig *config);
  bool writeConfig(const ServiceConfig &config);
  void removeService(const QString &name);

  bool readProcess(const QString &name, ProcessRecord *process);
  bool readRun(const QString &name, RunRecord *run);
  bool writeRun(const QString &name, const RunRecord &run);
  void removeRun(const QString &name);
  bool readStatus(const QString &name, StatusRecord *status);
  bool writeStatus(const QString &name, const StatusRecord &status);

  // The status as a caller of QueryServiceStatus sees it: what the live service process last
  // reported, or SERVICE_STOPPED once that process is gone, whatever it reported.
  SERVICE_STATUS currentStatus(const ServiceConfig &config, bool *connected = nullptr);

  // Where a service process's standard error goes: a service has no console, but what it says
  // there (a sanitizer's report, say) should not be lost.
  static QString errorOutputPath(const QString &name);

  static qint64 processStartTime(qint64 pid);
  static bool processAlive(qint64 pid, qint64 startTime);

 private:
  static bool ensureDirectory();
  static QString path(const QString &name, const char *suffix);
  QLockFile lockFile;
};

#endif
