#include "listenerowner.h"

#include "publishedmanager.h"

#include <QHostAddress>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace ListenerOwner {

Finding judgeUids(const QList<uint> &uids, uint ownUid)
{
  if (uids.isEmpty())
    return Finding{Unknown, QStringLiteral("no listening socket in the socket tables")};
  for (uint uid : uids) {
    if (uid != 0 && uid != ownUid)
      return Finding{Stranger, QStringLiteral("uid %1").arg(uid)};
  }
  return Finding{Trusted, QStringLiteral("uid %1").arg(uids.first())};
}

Finding judgeProcess(const FarEnd::Process &farEnd, const FarEnd::Process &published)
{
  if (farEnd.id == 0)
    return Finding{Unknown, QStringLiteral("no process in the TCP table")};
  if (published.id == 0)
    return Finding{Unknown,
                   QStringLiteral("process %1; the service publishes no manager").arg(farEnd.id)};
  if (farEnd.id != published.id)
    return Finding{Stranger, QStringLiteral("process %1, not the service's manager (process %2)")
                                 .arg(farEnd.id)
                                 .arg(published.id)};
  if (farEnd.startTime != 0 && published.startTime != 0 && farEnd.startTime != published.startTime)
    return Finding{
        Stranger, QStringLiteral("process %1, started after the service's manager").arg(farEnd.id)};
  return Finding{Trusted, QStringLiteral("the service's manager, process %1").arg(farEnd.id)};
}

#ifdef Q_OS_WIN

// A plain user may read neither the system account's token nor the processes of other users,
// so the account of the far end cannot be told; its process id can, and the service publishes
// its manager's where only an administrator could change it.
Finding check(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
              quint16 peerPort)
{
  FarEnd::Process farEnd;
  farEnd.id = FarEnd::processId(local, localPort, peer, peerPort);
  farEnd.startTime = farEnd.id ? FarEnd::processStartTime(farEnd.id) : 0;
  return judgeProcess(farEnd, PublishedManager::read());
}

#else

// Linux keeps no owner per connection that a plain user may read, but its socket tables name
// the user of every listening socket; the far end of a loopback connection is accepted from one.
Finding check(const QHostAddress &, quint16, const QHostAddress &peer, quint16 peerPort)
{
  return judgeUids(FarEnd::listenerUids(FarEnd::socketTables(), peer, peerPort), uint(::geteuid()));
}

#endif

}  // namespace ListenerOwner
