/*
 * Turns a command name into a full path the manager may run. On Windows the only folder searched
 * is the one GetSystemDirectoryW reports; elsewhere it is each non-empty PATH entry. findIn takes
 * the first absolute folder that holds an executable file of that name. resolve passes full paths
 * through unchanged and logs each program it cannot find.
 */
#include "systemprogram.h"

#include "consolelog.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace SystemProgram {

QStringList directories()
{
#ifdef Q_OS_WIN
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // Zero means the call failed, and a length at or above MAX_PATH means the buffer was too small;
  // either way no folder is offered, so nothing is found.
  if (length == 0 || length >= MAX_PATH)
    return QStringList();
  return QStringList{QString::fromWCharArray(buffer, int(length))};
#else
  // An empty entry would stand for the current folder.
  return qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
#endif
}

QString findIn(const QString &name, const QStringList &directories)
{
#ifdef Q_OS_WIN
  const QString fileName = name + QLatin1String(".exe");
#else
  const QString fileName = name;
#endif
  // A name containing a separator could reach outside the listed folders, so it is refused.
  if (name.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
    return QString();
  for (const QString &directory : directories) {
    // A relative entry would depend on the current folder, so it is skipped.
    if (!QDir::isAbsolutePath(directory))
      continue;
    const QFileInfo candidate(QDir(directory).filePath(fileName));
    if (candidate.isFile() && candidate.isExecutable())
      return QDir::toNativeSeparators(candidate.filePath());
  }
  return QString();
}

QString resolve(const QString &program)
{
  if (QDir::isAbsolutePath(program))
    return program;
  const QString path = findIn(program, directories());
  // The manager has one thread; each missing program is named once per run, not on every call.
  static QSet<QString> reported;
  if (path.isEmpty() && !reported.contains(program)) {
    reported.insert(program);
    writeLog(QStringLiteral("%1 is not present on this system; it is not run.").arg(program));
  }
  return path;
}

}  // namespace SystemProgram
