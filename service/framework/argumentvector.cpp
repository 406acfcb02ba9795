#include "argumentvector.h"

#include <QStringList>

#ifdef Q_OS_WIN
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Whether argv holds the process's own arguments. MinGW's start-up code hands main() a copy of
// the C runtime's array, so the strings are compared, as the toolkit does for the same reason.
bool isProcessArgv(int argc, char **argv)
{
  if (argc != __argc || !__argv)
    return false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], __argv[i]) != 0)
      return false;
  }
  return true;
}

// The C runtime builds the process's argv in the ANSI code page, which turns every character
// outside it into '?': a Cyrillic folder in the program path, say. The wide command line still
// holds them; it is split by the same rules, and used when it gives as many arguments.
QStringList wideArguments(int argc, char **argv)
{
  if (!isProcessArgv(argc, argv))
    return QStringList();
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide)
    return QStringList();
  QStringList result;
  if (count == argc) {
    for (int i = 0; i < count; ++i)
      result.append(QString::fromWCharArray(wide[i]));
  }
  LocalFree(wide);
  return result;
}
#else
QStringList wideArguments(int, char **)
{
  return QStringList();
}
#endif

}  // namespace

ArgumentVector::ArgumentVector(const QStringList &arguments)
{
  for (const QString &argument : arguments)
    texts.push_back(argument.toLocal8Bit());
  for (QByteArray &text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  count = int(texts.size());
}

QStringList ArgumentVector::decode(int argc, char **argv)
{
  QStringList result = wideArguments(argc, argv);
  if (!result.isEmpty())
    return result;
  for (int i = 0; i < argc; ++i)
    result.append(QString::fromLocal8Bit(argv[i]));
  return result;
}
