#ifndef VELMOVPN_SYSTEMPROGRAM_H
#define VELMOVPN_SYSTEMPROGRAM_H

#include <QStringList>

// Where the manager takes the system's commands (`route`, `dhclient`) from. On Windows the
// manager runs as the local system account, and a bare program name would be searched for in
// the current folder and then in every folder on PATH, where any user may have planted a
// program of that name. So there a system command is run only by its full path in the system
// folder, and a command that is not there is not run at all. Elsewhere the commands are taken
// from PATH, where the tests and the demo put the recording stand-ins first.
namespace SystemProgram {

// The folders that may hold a system command, in the order they are tried.
QStringList directories();
// The full path of the program `name` in the first of `directories` that holds it; empty when
// none does.
QString findIn(const QString &name, const QStringList &directories);
// `program` itself when it is already a full path (vpncmd beside the manager); otherwise its full
// path among directories(), or empty when it is not present on this system, which is logged once
// per program and run.
QString resolve(const QString &program);

}  // namespace SystemProgram

#endif
