/*
 * Calls the owning service's start() when slotStart runs.
 */
#include "servicestarter.h"

#include "servicebaseprivate.h"

ServiceStarter::ServiceStarter(ServiceBasePrivate *service) : service(service) {}

void ServiceStarter::slotStart()
{
  service->owner->start();
}
