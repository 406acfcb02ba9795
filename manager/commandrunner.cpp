/*
 * Builds vpncmd and system command lines from templates and runs them one at a time as child
 * processes, blocking until each ends or its time runs out. getCmd gives the template text;
 * vpncmd() fills a sub-command and splices it into the Vpncmd line, and filled() fills a bare
 * template. run() logs the line, resolves the program, waits, kills a process that overruns, then
 * collects its output and logs the outcome through the static helpers, which other callers share.
 */
#include "commandrunner.h"

#include "consolelog.h"
#include "filledcommand.h"
#include "systemprogram.h"

#include <QProcess>

namespace {

const QString Separator = QString(45, QLatin1Char('-'));

QString textUpToNul(const QByteArray &bytes)
{
  const int nul = bytes.indexOf('\0');
  // Output ends at the first NUL byte: "ok\0rest" gives "ok".
  return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

}  // namespace

// The prefix opens a double quote and getCmd closes it after "vpncmd", so a toolDir with blanks,
// such as "/opt/vpn client", still splits into one program word.
CommandRunner::CommandRunner(const QString &toolDir, int timeoutMs)
    :
#ifdef Q_OS_WIN
      cmdPrefix(QStringLiteral("\"%1\\").arg(toolDir)),
#else
      cmdPrefix(QStringLiteral("\"%1/").arg(toolDir)),
#endif
      cmdSuffix(QStringLiteral("\"")),
      cmdTimeoutMs(timeoutMs)
{
}

QString CommandRunner::getCmd(CmdType type) const
{
  const QString tool = cmdPrefix + QLatin1String("vpncmd") + cmdSuffix;
  switch (type) {
  // Its %1 is the word that wrappedIn replaces with a sub-command's words.
  case Vpncmd: return tool + QLatin1String(" /CLIENT localhost /CMD %1");
  case VpncmdCsv: return tool + QLatin1String(" /CLIENT localhost /CSV /CMD %1");
  case AccountListCsv: return tool + QLatin1String(" /CLIENT localhost /CSV /CMD AccountList");
  case AccountDelete: return QStringLiteral("AccountDelete %1");
  case AccountCreate:
    return QStringLiteral("AccountCreate %1 /SERVER:%2:%3 /HUB:%4 /NICNAME:%5 /USERNAME:%6");
  case AccountPasswordSet:
    return QStringLiteral("AccountPasswordSet %1 /PASSWORD:%2 /TYPE:standard");
  case AccountUsernameSet: return QStringLiteral("AccountUsernameSet %1 /USERNAME:%2");
  case AccountSet: return QStringLiteral("AccountSet %1 /SERVER:%2:%3 /HUB:%4");
  case AccountConnect: return QStringLiteral("AccountConnect %1");
  case AccountDisconnect: return QStringLiteral("AccountDisconnect %1");
  case AccountList: return QStringLiteral("AccountList");
  case RemoteDisable: return QStringLiteral("RemoteDisable");
  case NicDelete: return QStringLiteral("NicDelete %1");
  case NicCreate: return QStringLiteral("NicCreate %1");
  case NicList: return QStringLiteral("NicList");
  case DhclientStop: return QStringLiteral("dhclient -r vpn_%1");
  case RouteAdd: return QStringLiteral("route add %1 %2");
  case RouteDelete: return QStringLiteral("route delete %1");
  }
  // Reached for an int that names no enumerator: CmdType(99) gives "ERROR: UNKNOWN TYPE 99".
  return QStringLiteral("ERROR: UNKNOWN TYPE %1").arg(int(type));
}

FilledCommand CommandRunner::vpncmd(CmdType command, const QStringList &values, int secret) const
{
  // The sub-command is filled first, with value `secret` masked in its shown words, and only then
  // are its words put in place of Vpncmd's %1.
  return FilledCommand::fromTemplate(getCmd(command), values, secret).wrappedIn(getCmd(Vpncmd));
}

FilledCommand CommandRunner::filled(CmdType command, const QStringList &values) const
{
  return FilledCommand::fromTemplate(getCmd(command), values);
}

QString CommandRunner::runCmd(const FilledCommand &command)
{
  return run(command).output;
}

CommandOutput CommandRunner::run(const FilledCommand &command)
{
  logCommand(command);
  // Empty for a system program this system does not have: it was reported once and is not run.
  const QString program = SystemProgram::resolve(command.program());
  QProcess process;
  if (!program.isEmpty())
    process.start(program, command.arguments(), QIODevice::ReadWrite);
  process.waitForFinished(cmdTimeoutMs);
  // A process still running here has reached the time limit; it is killed and waited for again so
  // that its output can be read.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
  }
  CommandOutput result = collect(&process);
  // A process that was never started has no FailedToStart error, so collect alone would report it
  // as started.
  result.started = result.started && !program.isEmpty();
  // An empty error string keeps logOutcome from reporting again a program that was already
  // reported as missing.
  logOutcome(command, result, program.isEmpty() ? QString() : process.errorString());
  return result;
}

void CommandRunner::logCommand(const FilledCommand &command)
{
  writeLog(Separator);
  writeLog(QStringLiteral("cmd:"));
  writeLog(command.toString());
}

CommandOutput CommandRunner::collect(QProcess *process)
{
  CommandOutput result;
  // Only a failed start counts; a crash or a kill after the time limit still leaves started true.
  result.started = process->error() != QProcess::FailedToStart;
  result.output = textUpToNul(process->readAllStandardOutput());
  result.error = textUpToNul(process->readAllStandardError());
  return result;
}

void CommandRunner::logOutcome(const FilledCommand &command, const CommandOutput &result,
                               const QString &processError)
{
  writeLog(QStringLiteral("output:"));
  writeLog(result.output);
  writeLog(QStringLiteral("err:"));
  writeLog(result.error);
  writeLog(Separator);
  if (!result.started && !processError.isEmpty())
    writeLog(QStringLiteral("ERROR :: Cannot run %1: %2.").arg(command.program(), processError));
}

bool CommandRunner::runStep(const QString &tag, CmdType command, const QStringList &values,
                            int secret)
{
  writeLog(tag);
  runCmd(vpncmd(command, values, secret));
  // Always true, whatever the command printed.
  return true;
}
