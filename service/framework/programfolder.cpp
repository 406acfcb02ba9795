#include "programfolder.h"

#include "writeaccess.h"

#include <QDir>
#include <QFileInfo>

namespace {

#ifdef Q_OS_WIN
const char LibraryPattern[] = "*.dll";
#else
const char LibraryPattern[] = "*.so*";
#endif

// From the root down, so that the folder named is the highest one at fault.
QStringList parentsOf(const QString &folder)
{
  QStringList parents;
  QDir dir(folder);
  while (!dir.isRoot() && dir.cdUp())
    parents.prepend(dir.absolutePath());
  return parents;
}

}  // namespace

ProgramFolder::ProgramFolder(const QString &programPath, const QStringList &companions)
{
  // The real folder, not a link to it: that is what the system opens.
  const QFileInfo program(QFileInfo(programPath).canonicalFilePath());
  const QString folder = program.absolutePath();
  if (!program.exists()) {
    unsafe = programPath;
    why = QStringLiteral("it cannot be found");
    return;
  }
  for (const QString &parent : parentsOf(folder)) {
    if (!check(parent, WriteAccess::Parent))
      return;
  }
  if (!check(folder, WriteAccess::Folder) || !check(program.absoluteFilePath(), WriteAccess::File))
    return;
  QStringList files = companions;
  files += QDir(folder).entryList({QLatin1String(LibraryPattern)}, QDir::Files, QDir::Name);
  for (const QString &name : files) {
    const QString path = QDir(folder).filePath(name);
    if (QFileInfo::exists(path) && !check(path, WriteAccess::File))
      return;
  }
}

bool ProgramFolder::check(const QString &path, int kind)
{
  if (!WriteAccess::othersMayChange(path, WriteAccess::Kind(kind), &why)) {
    why.clear();
    return true;
  }
  unsafe = QDir::toNativeSeparators(path);
  return false;
}
