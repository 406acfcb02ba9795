#include "servicelog.h"

#include "logfolder.h"
#include "platformpaths.h"
#include "servicebase.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

namespace {

// Messages come from any thread: one writer at a time keeps each line whole and a rotation from
// crossing another write.
QMutex mutex;
QString pendingRefusal;
bool refusalReported = false;

QString previousName(const QString &name)
{
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name + QLatin1String(".1")
                 : name.left(dot) + QLatin1String(".1") + name.mid(dot);
}

QString write(const QString &name, const QByteArray &bytes, qint64 maxSize)
{
  QMutexLocker locker(&mutex);
  LogFolder folder(PlatformPaths::logDirectory());
  const QByteArray kept =
      maxSize > 0 ? bytes.right(int(qMin<qint64>(bytes.size(), maxSize))) : bytes;
  if (maxSize > 0 && folder.size(name) > 0 && folder.size(name) + kept.size() > maxSize)
    folder.rename(name, previousName(name));
  folder.append(name, kept);
  return folder.refusal();
}

}  // namespace

namespace ServiceLog {

void append(const QString &name, const QByteArray &bytes, qint64 maxSize)
{
  const QString refusal = write(name, bytes, maxSize);
  if (refusal.isEmpty())
    return;
  {
    QMutexLocker locker(&mutex);
    if (refusalReported || !pendingRefusal.isEmpty())
      return;
    pendingRefusal = refusal;
  }
  reportRefusal();
}

// Outside the lock: the event log is reached through the service, whose calls may log too.
void reportRefusal()
{
  ServiceBase *service = ServiceBase::instance();
  QString refusal;
  {
    QMutexLocker locker(&mutex);
    if (refusalReported || pendingRefusal.isEmpty() || !service)
      return;
    refusal = pendingRefusal;
    refusalReported = true;
  }
  service->logMessage(refusal, ServiceBase::Warning);
}

}  // namespace ServiceLog
