/*
 * Declares a controller bound to one service name, whose queries and controls each open fresh
 * handles. install is static because it runs a service program rather than addressing a service
 * already registered.
 */
#ifndef VELMOVPN_SERVICECONTROLLER_H
#define VELMOVPN_SERVICECONTROLLER_H

#include "servicebase.h"

#include <QString>

class QStringList;
class ServiceControllerPrivate;

// Controls the installed service of one name through the service control manager.
class ServiceController {
 public:
  explicit ServiceController(const QString &name);
  ServiceController(const ServiceController &) = delete;
  ServiceController &operator=(const ServiceController &) = delete;
  virtual ~ServiceController();

  bool isInstalled() const;
  bool isRunning() const;
  QString serviceName() const;
  QString serviceFilePath() const;
  QString serviceDescription() const;
  ServiceBase::StartupType startupType() const;

  static bool install(const QString &serviceFilePath, const QString &account = QString(),
                      const QString &password = QString());
  bool uninstall();
  bool start(const QStringList &arguments);
  // True only once the service reports stopped, either at once or within the polling period.
  bool stop();
  bool pause();
  bool resume();
  bool sendCommand(int code);

 private:
  ServiceControllerPrivate *d;
};

#endif
