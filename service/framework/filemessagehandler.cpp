#include "filemessagehandler.h"

#include "platformpaths.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QTextStream>

namespace {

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

void fileMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
  const QString text = levelText(type, message);
  // Qt emits messages from any thread; one writer at a time keeps each line whole.
  static QMutex mutex;
  QMutexLocker locker(&mutex);
  QFile file(PlatformPaths::logFilePath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return;
  QTextStream stream(&file);
  stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
         << QLatin1String(" - ") << text << '\n';
}
