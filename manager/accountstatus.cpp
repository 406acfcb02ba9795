/*
 * Splits the output into lines and checks each line against each account name as a substring, so
 * one line naming two accounts gives both of them the same second field.
 */
#include "accountstatus.h"

QList<AccountStatus> AccountStatus::parse(const QString &output, const QStringList &accounts)
{
  QList<AccountStatus> found;
  for (const QString &line : output.split(QLatin1Char('\n'))) {
    for (const QString &account : accounts) {
      if (!line.contains(account))
        continue;
      const QStringList fields = line.split(QLatin1Char(','));
      if (fields.size() >= 2)
        found.append({account, fields.at(1)});
    }
  }
  return found;
}
