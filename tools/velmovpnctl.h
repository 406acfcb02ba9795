#ifndef VELMOVPN_VELMOVPNCTL_H
#define VELMOVPN_VELMOVPNCTL_H

#include <QStringList>

namespace Velmovpnctl {

// The whole program after QCoreApplication exists: parse, talk to the manager, exit code.
int run(const QStringList &args);

}  // namespace Velmovpnctl

#endif
