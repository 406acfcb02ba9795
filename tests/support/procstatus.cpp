#include "procstatus.h"

#include <QFile>
#include <QString>

namespace ProcStatus {

qint64 vmRssKib(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return -1;
  // /proc files report a size of 0, so they are read to their end rather than by size.
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray &line : lines) {
    if (!line.startsWith("VmRSS:"))
      continue;
    bool ok = false;
    const qint64 kib = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? kib : -1;
  }
  return -1;
}

}  // namespace ProcStatus
