#include "routeservers.h"

#include <QStringList>
#include <QUrl>

namespace {

const int DefaultPort = 82;
// The organisation's two route-configuration servers.
const char *const CompiledIn[] = {"192.0.2.10:82", "192.0.2.20:82"};
// Where an entry of the override that is absent or unusable points: the discard port of this
// machine, where nothing answers.
const char DeadAddress[] = "127.0.0.1:9";

bool isPort(const QString &text)
{
  bool ok = false;
  const int port = text.toInt(&ok);
  return ok && port >= 1 && port <= 65535 && text.at(0).isDigit();
}

// "host" or "host:port" (an IPv6 host in brackets) as "host:port".
QString normalised(const QString &entry)
{
  const QString text = entry.trimmed();
  if (text.isEmpty())
    return QLatin1String(DeadAddress);
  const int close = text.lastIndexOf(QLatin1Char(']'));
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  const bool bracketed = text.startsWith(QLatin1Char('['));
  if (bracketed && close < 0)
    return QLatin1String(DeadAddress);
  const bool hasPort = bracketed ? colon > close : colon >= 0;
  if (!hasPort)
    return text + QLatin1Char(':') + QString::number(DefaultPort);
  const QString host = text.left(colon);
  if (host.isEmpty() || host.contains(QLatin1Char(':')) != bracketed ||
      !isPort(text.mid(colon + 1)))
    return QLatin1String(DeadAddress);
  return text;
}

}  // namespace

namespace RouteServers {

QString address(int connectionId)
{
  const int index = connectionId == 2 ? 1 : 0;
  // Safety: once VELMOVPN_ROUTE_SERVERS is set, whatever it holds, the compiled-in addresses
  // are never used. Tests and the demo set it so that no request can leave this machine, and a
  // typo or a missing second entry must not send one to the organisation's servers.
  if (!qEnvironmentVariableIsSet("VELMOVPN_ROUTE_SERVERS"))
    return QLatin1String(CompiledIn[index]);
  const QStringList entries =
      qEnvironmentVariable("VELMOVPN_ROUTE_SERVERS").split(QLatin1Char(','));
  return normalised(entries.value(index));
}

QUrl url(int connectionId, const QString &configName)
{
  // The hub comes from a client and names one document: percent-encoded whole, a slash, "?" or
  // "#" in it stays inside the one path segment. "." and ".." would still be read as a step in
  // the path by the server, so they name no document.
  if (configName == QLatin1String(".") || configName == QLatin1String(".."))
    return QUrl();
  QUrl url(QStringLiteral("http://%1/").arg(address(connectionId)), QUrl::StrictMode);
  url.setPath(QStringLiteral("/config/") + QString::fromLatin1(QUrl::toPercentEncoding(configName)),
              QUrl::TolerantMode);
  return url;
}

}  // namespace RouteServers
