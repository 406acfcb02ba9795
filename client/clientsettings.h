#ifndef VELMOVPN_CLIENTSETTINGS_H
#define VELMOVPN_CLIENTSETTINGS_H

#include <QSettings>

// The client's per-user settings store. It holds the VPN password in plain text, so on Unix the
// file is kept readable by its owner only, whatever the umask.
class ClientSettings : public QSettings {
 public:
  ClientSettings();

  // The manager's port from "system/port". A stored value that is no port number is left as it
  // stands and the default is dialled; an absent key is created with the default.
  int port();
};

#endif
