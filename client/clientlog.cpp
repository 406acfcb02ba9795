#include "clientlog.h"

#include "clientsettings.h"
#include "owneronlyfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

ClientLog::ClientLog(QObject *parent) : QObject(parent), logEnabled(false)
{
  readLogSetting();
}

void ClientLog::readLogSetting()
{
  ClientSettings settings;
  logEnabled = settings.value(QStringLiteral("system/log"), false).toBool();
  settings.setValue(QStringLiteral("system/log"), logEnabled);
}

void ClientLog::logToFile(const QString &text)
{
  if (!logEnabled)
    return;
  const QString path = QDir::homePath() + QStringLiteral("/velmovpn.log");
  // Its lines carry the login.
  OwnerOnlyFile::restrict(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return;
  QTextStream out(&file);
  // Logins may be Cyrillic; the locale's 8-bit codec of a C locale would turn them into "?".
  out.setCodec("UTF-8");
  out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
      << QStringLiteral("  ") << text << '\n';
  out.flush();
}
