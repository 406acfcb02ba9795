#include "vpncmdtool.h"

#include <QStringList>

// No QCoreApplication: the manager runs this program twice per status poll, so start-up stays
// as lean as QtCore allows.
int main(int argc, char **argv)
{
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args.append(QString::fromLocal8Bit(argv[i]));
  return VpncmdTool().exec(args);
}
