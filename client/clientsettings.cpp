#include "clientsettings.h"

#include "owneronlyfile.h"
#include "protocol.h"

namespace {

const char PortKey[] = "system/port";

}  // namespace

ClientSettings::ClientSettings() : QSettings(QStringLiteral("Corvane"), QStringLiteral("velmovpn"))
{
  // QSettings rewrites through QSaveFile, which keeps the permissions of the file it replaces.
  OwnerOnlyFile::restrict(fileName());
}

int ClientSettings::port()
{
  const QVariant stored = value(QLatin1String(PortKey));
  if (!stored.isValid()) {
    setValue(QLatin1String(PortKey), Protocol::DefaultPort);
    return Protocol::DefaultPort;
  }
  bool ok = false;
  const int port = stored.toInt(&ok);
  if (!ok || port < 1 || port > 65535)
    return Protocol::DefaultPort;
  setValue(QLatin1String(PortKey), port);
  return port;
}
