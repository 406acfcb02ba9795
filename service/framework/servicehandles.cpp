/*
 * Opens the manager and service handles for one operation. If the API cannot be resolved or the
 * manager fails to open, both handles stay null and callers see a null service().
 */
#include "servicehandles.h"

#include <QString>

ServiceHandles::ServiceHandles(const QString &name, DWORD managerAccess, DWORD serviceAccess)
    : ServiceHandles(managerAccess)
{
  if (managerHandle)
    serviceHandle = serviceApi().OpenServiceW(managerHandle, toWide(name), serviceAccess);
}

ServiceHandles::ServiceHandles(DWORD managerAccess)
{
  if (resolveServiceApi())
    managerHandle = serviceApi().OpenSCManagerW(nullptr, nullptr, managerAccess);
}

ServiceHandles::~ServiceHandles()
{
  adoptService(nullptr);
  if (managerHandle)
    serviceApi().CloseServiceHandle(managerHandle);
}

// Closes any handle already held before taking the new one. The destructor passes null here so the
// service handle closes before the manager.
void ServiceHandles::adoptService(SC_HANDLE service)
{
  if (serviceHandle)
    serviceApi().CloseServiceHandle(serviceHandle);
  serviceHandle = service;
}
