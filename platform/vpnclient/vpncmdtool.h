#ifndef VELMOVPN_VPNCMDTOOL_H
#define VELMOVPN_VPNCMDTOOL_H

#include <QStringList>

// The vpncmd program: one command per run, its result on standard output, a complaint on
// standard error and a non-zero exit code when the command fails (see VpncmdExit).
class VpncmdTool {
 public:
  int exec(const QStringList &args);
};

#endif
