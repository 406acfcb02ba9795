#ifndef VELMOVPN_LISTENEROWNER_H
#define VELMOVPN_LISTENEROWNER_H

#include <QList>
#include <QString>

class QByteArray;
class QHostAddress;

// Who holds the far end of a loopback connection. While the service is down any local user may
// listen on the manager's port, so a frame carrying the password goes out only when that end
// belongs to the system account or to the client's own user. Whatever cannot be told counts as
// a stranger's: the password stays home.
namespace ListenerOwner {

enum Verdict { Trusted, Stranger, Unknown };

struct Finding {
  Verdict verdict = Unknown;
  // The owner as the system names it (a user id, a SID), or why it could not be told.
  QString owner;
};

// The connection from `local`:`localPort` to `peer`:`peerPort`, as the system's socket tables
// show it now. Quick: one read of the tables, no waiting.
Finding check(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
              quint16 peerPort);

// The owners of the listening sockets in one of Linux's socket tables (the text of
// /proc/net/tcp or /proc/net/tcp6) that take connections for `peer`:`port`: those bound to that
// address and those bound to the wildcard address.
QList<uint> listenerUids(const QByteArray &table, const QHostAddress &peer, quint16 port);

// Trusted when every one of `uids` is the system's (0) or `ownUid`; Unknown when there is none.
Finding judgeUids(const QList<uint> &uids, uint ownUid);

}  // namespace ListenerOwner

#endif
