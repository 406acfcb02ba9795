#ifndef VELMOVPN_SERVICEBASE_H
#define VELMOVPN_SERVICEBASE_H

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QString>

class QStringList;
class ServiceBasePrivate;

// A program that is installed and run as a service, and whose own command line installs,
// removes, starts and controls that service.
class ServiceBase {
 public:
  enum MessageType { Success = 0, Error = 1, Warning = 2, Information = 3 };
  enum StartupType { AutoStartup = 0, ManualStartup = 1 };
  enum ServiceFlag { CanBeSuspended = 0x1, CannotBeStopped = 0x2, NeedsStopOnShutdown = 0x4 };
  Q_DECLARE_FLAGS(ServiceFlags, ServiceFlag)

  ServiceBase(int argc, char **argv, const QString &name);
  ServiceBase(const ServiceBase &) = delete;
  ServiceBase &operator=(const ServiceBase &) = delete;
  virtual ~ServiceBase();

  QString serviceName() const;
  QString serviceDescription() const;
  void setServiceDescription(const QString &description);
  StartupType startupType() const;
  void setStartupType(StartupType type);
  ServiceFlags serviceFlags() const;
  void setServiceFlags(ServiceFlags flags);
  // Registered at install: the service manager starts the service again when its process ends
  // without having reported itself stopped, after each delay in turn (the last one repeating);
  // the count starts over after `resetPeriodSeconds` without such an end.
  void setRecovery(const QList<int> &restartDelaysMs, int resetPeriodSeconds);
  // The programs beside this one that the service runs, judged with the program's folder at
  // install and at every start (ProgramFolder); those missing are passed over.
  void setCompanionFiles(const QStringList &names);

  static ServiceBase *instance();

  int exec();
  void logMessage(const QString &message, MessageType type = Success, int id = 0, uint category = 0,
                  const QByteArray &data = QByteArray());

 protected:
  virtual void start() = 0;
  virtual void stop();
  // The system is going down: by default the same as stop(). The service manager waits longer
  // for a service that accepts the shutdown control than a controller waits for a stop, so a
  // service may take its time here.
  virtual void shutdown();
  virtual void pause();
  virtual void resume();
  virtual void processCommand(int code);
  virtual void createApplication(int &argc, char **argv) = 0;
  virtual int executeApplication() = 0;

 private:
  friend class ServiceStarter;
  friend class ServiceControllerHandler;

  int runForeground(const QStringList &arguments);
  bool startService();
  bool install(const QString &account, const QString &password);
  bool programFolderIsSafe(QString *unsafePath, QString *reason) const;
  void warnOfUnsafeProgramFolder();
  static QString filePath();

  ServiceBasePrivate *d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ServiceBase::ServiceFlags)

#endif
