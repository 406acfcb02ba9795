#ifndef VELMOVPN_ROUTESERVERS_H
#define VELMOVPN_ROUTESERVERS_H

#include <QString>
class QUrl;

// Where each connection's route list is fetched from.
namespace RouteServers {

// "host:port" of connection 2's server when connectionId is 2, else connection 1's.
QString address(int connectionId);
// http://<address>/config/<configName>, the name percent-encoded as one path segment; an
// invalid URL for a name that cannot be one (".", "..").
QUrl url(int connectionId, const QString &configName);

}  // namespace RouteServers

#endif
