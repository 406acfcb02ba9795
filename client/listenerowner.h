#ifndef VELMOVPN_LISTENEROWNER_H
#define VELMOVPN_LISTENEROWNER_H

#include "farend.h"

#include <QList>
#include <QString>

class QHostAddress;

// Who holds the far end of the client's connection to the manager's port. While the service is
// down any local user may listen there, so a frame carrying the password goes out only to a
// trusted far end: on Windows exactly the manager process the service published, on Linux a
// listener of the system account or of the client's own user. Whatever cannot be told counts as
// a stranger's: the password stays home.
namespace ListenerOwner {

enum Verdict { Trusted, Stranger, Unknown };

struct Finding {
  Verdict verdict = Unknown;
  // The owner as the system names it (a user id, a process), or why it could not be told.
  QString owner;
};

// The connection from `local`:`localPort` to `peer`:`peerPort`, as the system shows it now.
Finding check(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
              quint16 peerPort);

// Trusted when every one of `uids` is the system's (0) or `ownUid`; Unknown when there is none.
Finding judgeUids(const QList<uint> &uids, uint ownUid);

// Trusted only when `farEnd` is the `published` manager process. A start time that cannot be
// read (a process of another account) leaves the id to decide; one that can and differs is a
// later process given the manager's id.
Finding judgeProcess(const FarEnd::Process &farEnd, const FarEnd::Process &published);

}  // namespace ListenerOwner

#endif
