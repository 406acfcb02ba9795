#ifndef VELMOVPN_ACCOUNTSTATUS_H
#define VELMOVPN_ACCOUNTSTATUS_H

#include <QList>
#include <QString>
#include <QStringList>

// One status the VPN client's CSV account list gives for one of our accounts.
struct AccountStatus {
  QString account;
  QString status;

  // Every status that `output` states for `accounts`, in the order of its lines: a line that
  // contains an account's name gives that account the line's second comma-separated field as
  // it stands. A line naming the account without a second field says nothing about its status.
  static QList<AccountStatus> parse(const QString &output, const QStringList &accounts);
};

#endif
