#ifndef VELMOVPN_VPNCONSTANTS_H
#define VELMOVPN_VPNCONSTANTS_H

#include <QString>

// The VPN client's objects that the manager creates and drives.
extern const QString ACCOUNT_1;
extern const QString ACCOUNT_2;
extern const QString SERVER_1;
extern const QString SERVER_2;
extern const QString NIC_NAME;

#endif
