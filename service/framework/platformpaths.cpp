#include "platformpaths.h"

#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace PlatformPaths {

QString executableFilePath()
{
#ifdef Q_OS_WIN
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return QString::fromWCharArray(buffer, int(length));
#else
  // What the toolkit's applicationFilePath() reads, without needing the application object
  // that install and the other administrative actions never create.
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
}

QString executableDirectory()
{
  return QFileInfo(executableFilePath()).path();
}

QString logDirectory()
{
#ifdef Q_OS_WIN
  return QStringLiteral("C:/Velmo");
#else
  const QString configured = qEnvironmentVariable("VELMOVPN_LOG_DIR");
  return configured.isEmpty() ? QStringLiteral("/var/log/velmo") : configured;
#endif
}

}  // namespace PlatformPaths
