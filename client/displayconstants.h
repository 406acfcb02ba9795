#ifndef VELMOVPN_DISPLAYCONSTANTS_H
#define VELMOVPN_DISPLAYCONSTANTS_H

#include <QString>

// Status words as the manager passes them on from the VPN client's account list.
extern const QString STATE_CONNECTING;
extern const QString STATE_CONNECTED;
extern const QString STATE_OFFLINE;

// What the two status lines show.
extern const QString LABEL_CONNECTING;
extern const QString LABEL_CONNECTED;
extern const QString LABEL_OFFLINE;
extern const QString LABEL_DISCONNECTING;
extern const QString LABEL_CONFIGURING;

#endif
