#include "filemessagehandler.h"

#include "servicelog.h"

#include <QDateTime>
#include <QString>

namespace {

const char LogFileName[] = "velmovpnman.log";

QString levelText(QtMsgType type, const QString &message)
{
  switch (type) {
  case QtDebugMsg: return QStringLiteral("Debug: %1").arg(message);
  case QtInfoMsg: return QStringLiteral("Info: %1").arg(message);
  case QtWarningMsg: return QStringLiteral("Warning: %1").arg(message);
  case QtCriticalMsg: return QStringLiteral("Critical: %1").arg(message);
  case QtFatalMsg: return QStringLiteral("Fatal: %1").arg(message);
  }
  return QString();
}

}  // namespace

// UTF-8 whatever the system's code page, so that any text (a Cyrillic path, say) reads back
// the same on every machine.
void fileMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
  const QString line =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
      QLatin1String(" - ") + levelText(type, message) + QLatin1Char('\n');
  ServiceLog::append(QLatin1String(LogFileName), line.toUtf8());
}
