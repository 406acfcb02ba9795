/*
 * Records which process is the manager, by id and start time, in a settings store at location():
 * the registry on Windows, an INI file elsewhere. publish() writes both values, withdraw() removes
 * them and read() returns them. Each call opens its own QSettings at location(), so a reader sees
 * what a writer has synced. After each write the file's permissions are set again so that other
 * users can read it.
 */
#include "publishedmanager.h"

#include <QFile>
#include <QSettings>

namespace {

const char ProcessIdValue[] = "ManagerProcessId";
const char StartTimeValue[] = "ManagerStartTime";

#ifdef Q_OS_WIN
QSettings::Format format()
{
  return QSettings::NativeFormat;
}
#else
QSettings::Format format()
{
  return QSettings::IniFormat;
}

QString scmDirectory()
{
  // An empty VELMOVPN_SCM_DIR counts as unset and gives the default directory.
  const QString configured = qEnvironmentVariable("VELMOVPN_SCM_DIR");
  return configured.isEmpty() ? QStringLiteral("/var/lib/velmovpn-scm") : configured;
}
#endif

// Every user reads the record; only its writer may change it.
void makeReadable(const QSettings &settings)
{
#ifdef Q_OS_WIN
  Q_UNUSED(settings);
#else
  // Mode 0644: read and write for the owner, read only for group and others.
  QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
#endif
}

}  // namespace

namespace PublishedManager {

QString location()
{
#ifdef Q_OS_WIN
  return QStringLiteral(
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Velmo VPN\\"
      "Parameters");
#else
  return scmDirectory() + QStringLiteral("/Services/Velmo VPN/Parameters.ini");
#endif
}

void publish(const FarEnd::Process &manager)
{
  QSettings settings(location(), format());
  // A process id is a DWORD on Windows (REG_DWORD); the start time a FILETIME (REG_QWORD).
  settings.setValue(QLatin1String(ProcessIdValue), uint(manager.id));
  settings.setValue(QLatin1String(StartTimeValue), manager.startTime);
  // Synced first so the file exists with its values before its permissions are set.
  settings.sync();
  makeReadable(settings);
}

void withdraw()
{
  QSettings settings(location(), format());
  // The values are removed rather than set to 0; read() still gets 0 for each, because the missing
  // value converts to 0.
  settings.remove(QLatin1String(ProcessIdValue));
  settings.remove(QLatin1String(StartTimeValue));
  settings.sync();
  makeReadable(settings);
}

FarEnd::Process read()
{
  const QSettings settings(location(), format());
  FarEnd::Process manager;
  // A missing value is an invalid QVariant, whose toLongLong() is 0, so an empty store reads as id
  // 0.
  manager.id = settings.value(QLatin1String(ProcessIdValue)).toLongLong();
  manager.startTime = settings.value(QLatin1String(StartTimeValue)).toLongLong();
  return manager;
}

}  // namespace PublishedManager
