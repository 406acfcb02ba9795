#ifndef VELMOVPN_PUBLISHEDMANAGER_H
#define VELMOVPN_PUBLISHEDMANAGER_H

#include "farend.h"

#include <QString>

// Which process is the manager that the service launched, told to every user by the service
// host. It stands where only the system account and Administrators may write and every user may
// read: on Windows the service's own registry key, its Parameters subkey (the service manager
// gives the key that protection); elsewhere the same key in the service-manager stand-in's
// state directory, which only a user who may change services can write. A client sends a
// password only to that process.
namespace PublishedManager {

void publish(const FarEnd::Process &manager);
// While no manager runs nothing is published, so an id the system gives to a later process is
// never taken for the manager's.
void withdraw();
// The published process; an id of 0 when none is.
FarEnd::Process read();

// Where the record stands: a registry key, or an INI file mirroring it.
QString location();

}  // namespace PublishedManager

#endif
