#ifndef VELMOVPN_TESTPATHS_H
#define VELMOVPN_TESTPATHS_H

#include <QString>

namespace TestPaths {

// The build's output directory, where every program and velmovpn library lands.
QString binDir();
QString program(const QString &name);
// platform/bin of the source tree: the recording route and dhclient.
QString recordingBinDir();
// A loopback port that was free a moment ago (the OS chose it).
quint16 freePort();

}  // namespace TestPaths

#endif
