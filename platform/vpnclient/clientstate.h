#ifndef VELMOVPN_CLIENTSTATE_H
#define VELMOVPN_CLIENTSTATE_H

#include <QByteArray>
#include <QList>
#include <QString>

struct Adapter {
  QString name;
  QString mac;
  QString version;
};

struct Account {
  QString name;
  QString serverHost;
  int serverPort = 0;
  QString hub;
  QString adapter;
  QString username;
  // Only a salted hash is ever stored: the state directory may be readable by others.
  QByteArray passwordSalt;
  QByteArray passwordHash;
  bool online = false;
  qint64 connectStartedMs = 0;

  bool passwordSet() const { return !passwordHash.isEmpty(); }
  void setPassword(const QString &password);
};

// Everything the simulated VPN client remembers between calls. Names of accounts and adapters
// are matched without regard to case, as the client they stand in for does.
class ClientState {
 public:
  QList<Adapter> adapters;
  QList<Account> accounts;
  bool remoteAdministration = true;

  Account *findAccount(const QString &name);
  Adapter *findAdapter(const QString &name);
  int accountIndex(const QString &name) const;
  int adapterIndex(const QString &name) const;

  QByteArray toJson() const;
  bool fromJson(const QByteArray &json, QString *error);
};

#endif
