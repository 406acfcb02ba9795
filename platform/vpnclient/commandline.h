#ifndef VELMOVPN_COMMANDLINE_H
#define VELMOVPN_COMMANDLINE_H

#include <QMap>
#include <QString>
#include <QStringList>

// One parsed call: /CLIENT localhost [/CSV] /CMD <Command> [name] [/PARAM:value ...].
// Every value arrives as exactly one argument and is kept as it stands, blanks, quotes and
// percent signs included; only the parameter name before the first colon is interpreted.
struct Invocation {
  bool csv = false;
  QString command;                // canonical spelling, e.g. "AccountCreate"
  QString target;                 // the account or adapter the command acts on
  QMap<QString, QString> params;  // keyed by upper-case parameter name, e.g. "HUB"
  bool readOnly = false;

  QString param(const char *name) const { return params.value(QLatin1String(name)); }
};

namespace CommandLine {

bool parse(const QStringList &args, Invocation *invocation, QString *error);
// The canonical spelling of a known command, or an empty string.
QString canonicalCommand(const QString &name);
// "host:port", split at the last colon so that the host part may itself hold colons.
bool splitServer(const QString &value, QString *host, int *port);
QString usage();

}  // namespace CommandLine

#endif
