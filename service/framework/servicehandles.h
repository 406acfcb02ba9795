#ifndef VELMOVPN_SERVICEHANDLES_H
#define VELMOVPN_SERVICEHANDLES_H

#include "serviceapi.h"

class QString;

// The manager and service handles of one operation, closed service first when it ends, as the
// platform wants a service handle closed before the manager handle it was opened through.
class ServiceHandles {
 public:
  // Opens the manager of the local machine's active database and, through it, the named service.
  ServiceHandles(const QString &name, DWORD managerAccess, DWORD serviceAccess);
  // Opens the manager alone, for an operation that creates the service.
  explicit ServiceHandles(DWORD managerAccess);
  ServiceHandles(const ServiceHandles &) = delete;
  ServiceHandles &operator=(const ServiceHandles &) = delete;
  ~ServiceHandles();

  SC_HANDLE manager() const { return managerHandle; }
  SC_HANDLE service() const { return serviceHandle; }
  // Takes over a service handle the caller got through manager(), such as a new service's.
  void adoptService(SC_HANDLE service);

 private:
  SC_HANDLE managerHandle = nullptr;
  SC_HANDLE serviceHandle = nullptr;
};

#endif
