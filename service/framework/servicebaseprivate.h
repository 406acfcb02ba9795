/*
 * Holds what a ServiceBase gathers before it installs or runs: description, startup type, flags,
 * recovery delays, companion files and arguments, plus a controller for its own name and, during a
 * managed run, its runtime record.
 */
#ifndef VELMOVPN_SERVICEBASEPRIVATE_H
#define VELMOVPN_SERVICEBASEPRIVATE_H

#include "servicebase.h"
#include "servicecontroller.h"

#include <QStringList>

class ServiceSysPrivate;

class ServiceBasePrivate {
 public:
  ServiceBasePrivate(ServiceBase *owner, const QString &name);

  ServiceBase *owner;
  QString serviceDescription;
  ServiceBase::StartupType startupType = ServiceBase::ManualStartup;
  ServiceBase::ServiceFlags serviceFlags;
  QList<int> restartDelaysMs;
  int recoveryResetSeconds = 0;
  QStringList companionFiles;
  QStringList args;
  ServiceController controller;
  ServiceSysPrivate *sys = nullptr;
};

#endif
