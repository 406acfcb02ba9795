/*
 * Starts the built vpncmd as a child process with an environment fixed per runner, and collects
 * its exit code, exit status and output. start is the base of the other calls. run waits for the
 * process and copies its results, and cmd adds the usual /CLIENT localhost /CMD prefix. status
 * reads one account from the CSV account list through parseCsv.
 */
#include "vpncmdrunner.h"

#include "testpaths.h"

VpncmdRunner::VpncmdRunner(const QString &stateDir) : env(QProcessEnvironment::systemEnvironment())
{
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_DIR"), stateDir);
  // Fault variables inherited from the environment are removed, so only tests that call setEnv
  // inject faults.
  env.remove(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT"));
  env.remove(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT_COMMANDS"));
  // Long enough that a connection read right after connecting is still "Connecting".
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"), QStringLiteral("600000"));
}

QProcess *VpncmdRunner::start(const QStringList &args) const
{
  // The caller owns the process and must wait for it; start itself does not wait.
  auto *process = new QProcess;
  process->setProcessEnvironment(env);
  process->start(TestPaths::program(QStringLiteral("vpncmd")), args);
  return process;
}

VpncmdRun VpncmdRunner::run(const QStringList &args) const
{
  QProcess *process = start(args);
  VpncmdRun result;
  // After 30 seconds the process is killed. The second wait lets it end, so the exit status and
  // output are read from a finished process.
  if (!process->waitForFinished(30000))
    process->kill();
  process->waitForFinished();
  result.exitCode = process->exitCode();
  result.exitStatus = process->exitStatus();
  result.out = process->readAllStandardOutput();
  result.err = process->readAllStandardError();
  delete process;
  return result;
}

VpncmdRun VpncmdRunner::cmd(const QString &command) const
{
  return run(QStringList{"/CLIENT", "localhost", "/CMD"} + command.split(QLatin1Char('|')));
}

QString VpncmdRunner::status(const QString &account) const
{
  const VpncmdRun list = run({"/CLIENT", "localhost", "/CSV", "/CMD", "AccountList"});
  // mid(1) skips the header. The first row whose name matches exactly gives the status, and a
  // failed or empty list gives an empty string.
  for (const QStringList &fields : parseCsv(QString::fromUtf8(list.out)).mid(1)) {
    if (fields.value(0) == account)
      return fields.value(1);
  }
  return QString();
}

// Inside quotes a doubled quote stands for one quote, so the line "a,""b""",X gives the fields
// a,"b" and X. A line is stored only when '\n' is reached, so text after the last newline is
// dropped and empty text gives no lines.
QList<QStringList> parseCsv(const QString &text)
{
  QList<QStringList> lines;
  QStringList fields;
  QString field;
  bool quoted = false;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (quoted) {
      if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
        field += text.at(++i);
      else if (c == QLatin1Char('"'))
        quoted = false;
      else
        field += c;
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      fields.append(field);
      field.clear();
    } else if (c == QLatin1Char('\n')) {
      fields.append(field);
      lines.append(fields);
      fields.clear();
      field.clear();
    } else {
      field += c;
    }
  }
  return lines;
}
