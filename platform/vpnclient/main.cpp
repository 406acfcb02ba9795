#include "vpncmdtool.h"

#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// No QCoreApplication: the manager runs this program twice per status poll, so start-up stays
// as lean as QtCore allows.
int main(int argc, char **argv)
{
  QStringList args;
#ifdef Q_OS_WIN
  // The narrow argv went through the ANSI code page, which loses a Cyrillic password.
  Q_UNUSED(argc);
  Q_UNUSED(argv);
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i)
    args.append(QString::fromWCharArray(wide[i]));
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i)
    args.append(QString::fromLocal8Bit(argv[i]));
#endif
  return VpncmdTool().exec(args);
}
