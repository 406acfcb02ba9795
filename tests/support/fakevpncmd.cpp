/*
 * Sets up a shell script named vpncmd in a temporary directory. Each run of the script appends its
 * arguments to a calls file and prints the file out.<command>, where the command is the word after
 * /CMD. The constructor writes the script and makes it owner-executable. setOutput and
 * setAdapterPresent create or remove those out files, and calls() parses the record back into
 * argument lists. copyManager copies the built manager into that same directory.
 */
#include "fakevpncmd.h"

#include "testpaths.h"

#include <QDir>
#include <QFile>

namespace {

// Arguments are separated by the unit separator, calls by a line feed.
const char Script[] =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "{ printf '%s\\037' \"$@\"; printf '\\n'; } >> \"$dir/calls\"\n"
    "cmd=\n"
    "prev=\n"
    "for a in \"$@\"; do\n"
    "  if [ \"$prev\" = /CMD ]; then cmd=$a; break; fi\n"
    "  prev=$a\n"
    "done\n"
    "[ -f \"$dir/out.$cmd\" ] && cat \"$dir/out.$cmd\"\n"
    "exit 0\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
  QFile file(path);
  // Succeeds only when the whole buffer was written; a short write counts as failure even though
  // the file opened.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

FakeVpncmd::FakeVpncmd()
{
  QDir().mkpath(dir());
  // Permissions are set only after a complete write; when writing fails no program exists and
  // isValid() reports false.
  if (writeFile(program(), Script))
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool FakeVpncmd::isValid() const
{
  return temporary.isValid() && QFile::exists(program());
}

QString FakeVpncmd::dir() const
{
  // A blank in the directory: the manager's path to vpncmd must survive it.
  return temporary.filePath(QStringLiteral("vpn client"));
}

QString FakeVpncmd::program() const
{
  return dir() + QStringLiteral("/vpncmd");
}

QString FakeVpncmd::copyManager() const
{
  const QString copy = dir() + QStringLiteral("/velmovpnman");
  return QFile::copy(TestPaths::program(QStringLiteral("velmovpnman")), copy) ? copy : QString();
}

void FakeVpncmd::setOutput(const QString &command, const QByteArray &output)
{
  writeFile(dir() + QStringLiteral("/out.") + command, output);
}

void FakeVpncmd::setAdapterPresent(bool present)
{
  if (present)
    setOutput(QStringLiteral("NicList"), "Virtual Network Adapter Name,Status\nVPN99,Enabled\n");
  else
    QFile::remove(dir() + QStringLiteral("/out.NicList"));
}

QList<QStringList> FakeVpncmd::calls() const
{
  QFile file(dir() + QStringLiteral("/calls"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QList<QStringList> result;
  for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    if (line.isEmpty())
      continue;
    QStringList args = line.split(QChar(0x1f));
    // The script writes the separator after every argument, including the last, so the split
    // always ends in one empty field; a call with arguments a and b is recorded as a, separator,
    // b, separator, which splits into a, b and an empty string, and dropping the last leaves [a,
    // b].
    args.removeLast();
    result.append(args);
  }
  return result;
}

void FakeVpncmd::clearCalls()
{
  QFile::remove(dir() + QStringLiteral("/calls"));
}
