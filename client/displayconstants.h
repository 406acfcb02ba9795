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
// While the manager cannot be reached or does not answer: no line may claim a state then.
extern const QString LABEL_NO_LINK;
// A connection that is up while its routes could not be installed: it does not do its job yet.
extern const QString LABEL_CONNECTED_NO_ROUTES;
// The form's text, for a line whose state is not known yet.
extern const QString LABEL_UNKNOWN;

#endif
