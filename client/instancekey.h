#ifndef VELMOVPN_INSTANCEKEY_H
#define VELMOVPN_INSTANCEKEY_H

#include <QString>

// The single-instance key of one user. Windows keeps a session's named objects apart from other
// sessions', so there the program's key serves as it is. Elsewhere Qt names them after files in
// one temporary folder that every user shares, so the user's id goes into the key: otherwise the
// first user's client would keep every other user's from starting.
namespace InstanceKey {

QString forUser(const QString &key, const QString &userId);
QString forThisUser(const QString &key);

}  // namespace InstanceKey

#endif
