#include "clientsettings.h"

#include "protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char PortKey[] = "system/port";

void restrictToOwner(const QString &path)
{
#ifdef Q_OS_UNIX
  // Created 0600 before the first write; QSettings rewrites through QSaveFile, which keeps the
  // permissions of the file it replaces.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
  Q_UNUSED(path);
#endif
}

}  // namespace

ClientSettings::ClientSettings() : QSettings(QStringLiteral("Corvane"), QStringLiteral("velmovpn"))
{
  restrictToOwner(fileName());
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
