/*
 * Appends event log entries as compact JSON lines to eventlog.jsonl in the state directory. append
 * builds the entry, takes a lock file next to the log and writes one line. controlSent and
 * stateEntered wrap it with the Service Control Manager source, ids 7035 and 7036 and an English
 * message. append gives false when the store may not be written, the lock is not had within ten
 * seconds, or the file will not open; both wrappers discard that result.
 */
#include "eventlog.h"

#include "scmstore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace EventLog {

namespace {

const QString ScmSource = QStringLiteral("Service Control Manager");

// Names the four known controls; any other code is written as its number, so 128 becomes "128".
QString controlName(DWORD control)
{
  switch (control) {
  case SERVICE_CONTROL_STOP: return QStringLiteral("stop");
  case SERVICE_CONTROL_PAUSE: return QStringLiteral("pause");
  case SERVICE_CONTROL_CONTINUE: return QStringLiteral("continue");
  case SERVICE_CONTROL_INTERROGATE: return QStringLiteral("interrogate");
  default: return QString::number(control);
  }
}

// Names each known state; an unknown value is written as its number.
QString stateName(DWORD state)
{
  switch (state) {
  case SERVICE_STOPPED: return QStringLiteral("stopped");
  case SERVICE_START_PENDING: return QStringLiteral("start pending");
  case SERVICE_STOP_PENDING: return QStringLiteral("stop pending");
  case SERVICE_RUNNING: return QStringLiteral("running");
  case SERVICE_CONTINUE_PENDING: return QStringLiteral("continue pending");
  case SERVICE_PAUSE_PENDING: return QStringLiteral("pause pending");
  case SERVICE_PAUSED: return QStringLiteral("paused");
  default: return QString::number(state);
  }
}

}  // namespace

QString path()
{
  return ScmStore::directory() + QStringLiteral("/eventlog.jsonl");
}

bool append(const QString &source, WORD type, WORD category, DWORD eventId,
            const QStringList &strings, const QByteArray &data)
{
  QJsonObject entry;
  entry.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
  entry.insert(QStringLiteral("source"), source);
  entry.insert(QStringLiteral("type"), type);
  entry.insert(QStringLiteral("category"), category);
  // Converted to double so every unsigned 32-bit id is kept exactly as a JSON number.
  entry.insert(QStringLiteral("id"), double(eventId));
  entry.insert(QStringLiteral("strings"), QJsonArray::fromStringList(strings));
  // Binary data goes in as Base64 text so it fits a JSON string; empty data gives an empty string.
  entry.insert(QStringLiteral("data"), QString::fromLatin1(data.toBase64()));

  // Service processes and controllers append at the same time.
  QLockFile lock(path() + QStringLiteral(".lock"));
  // With || the lock is tried only when writing is allowed.
  if (!ScmStore::mayWrite() || !lock.tryLock(10000))
    return false;
  QFile file(path());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return false;
  // The file is destroyed, and so closed, before the lock is released, so the whole line is
  // written under the lock.
  return file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n') > 0;
}

void controlSent(const QString &serviceName, DWORD control)
{
  append(ScmSource, EVENTLOG_INFORMATION_TYPE, 0, 7035,
         {QStringLiteral("The %1 service was successfully sent a %2 control.")
              .arg(serviceName, controlName(control))});
}

void stateEntered(const QString &serviceName, DWORD state)
{
  append(
      ScmSource, EVENTLOG_INFORMATION_TYPE, 0, 7036,
      {QStringLiteral("The %1 service entered the %2 state.").arg(serviceName, stateName(state))});
}

}  // namespace EventLog
