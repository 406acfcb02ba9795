/*
 * Runs one vpncmd command from start to finish. It parses the arguments, applies any injected
 * fault, waits the configured cost of a call, then loads the state under a lock and runs the
 * command through VpnClient. The state is saved only when the command succeeded and changed
 * something. Output goes to standard output, and any error goes to standard error as a "vpncmd:
 * error:" line with a VpncmdExit code.
 */
#include "vpncmdtool.h"

#include "clientstate.h"
#include "commandline.h"
#include "faultinjector.h"
#include "statestore.h"
#include "vpnclient.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {

void write(FILE *stream, const QByteArray &bytes)
{
  // Flushed at once, so what was written is already on the stream before any later step of the
  // run.
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

int complain(const QString &text, int code)
{
  write(stderr, QStringLiteral("vpncmd: error: %1\n").arg(text).toUtf8());
  return code;
}

// VELMOVPN_VPNCLIENT_DELAY_MS=N, or N-M for a random time in that range: every call takes about
// that long before it does its work, as the real tool does talking to its service.
void costOfACall()
{
  const QStringList range =
      qEnvironmentVariable("VELMOVPN_VPNCLIENT_DELAY_MS").split(QLatin1Char('-'));
  const int low = range.value(0).toInt();
  // For "20-50", low is 20 and high is 50, so the sleep lasts 20 to 50 ms. "30" gives 30 for both.
  // "5-2" gives high = max(5, 2) = 5. Unset or "0" gives high 0, and the function returns without
  // sleeping.
  const int high = qMax(low, range.value(1, range.value(0)).toInt());
  if (high <= 0)
    return;
  QThread::msleep(ulong(low + QRandomGenerator::global()->bounded(high - low + 1)));
}

CommandResult runLocked(const Invocation &invocation)
{
  StateStore store(StateStore::defaultDir());
  ClientState state;
  QString error;
  // The lock is asked for writing only when the command is not read-only. If either the lock or
  // the load fails, the command is not run and its message comes back with ExitState.
  if (!store.lock(!invocation.readOnly, &error) || !store.load(&state, &error)) {
    CommandResult result;
    result.exitCode = ExitState;
    result.error = error;
    return result;
  }
  // The time is taken once, so every status this command computes uses the same instant.
  VpnClient client(&state, QDateTime::currentMSecsSinceEpoch(),
                   VpnClient::connectDelayFromEnvironment());
  CommandResult result = client.run(invocation);
  // A failed save drops the output, so the run never prints a result whose change was not stored.
  if (result.exitCode == ExitOk && result.changed && !store.save(state, &error)) {
    result.exitCode = ExitState;
    result.output.clear();
    result.error = error;
  }
  return result;
}

}  // namespace

int VpncmdTool::exec(const QStringList &args)
{
  Invocation invocation;
  QString error;
  if (!CommandLine::parse(args, &invocation, &error)) {
    write(stderr, CommandLine::usage().toUtf8());
    return complain(error, ExitUsage);
  }
  // Each fault is applied before the lock is taken and the state is loaded.
  const FaultInjector faults(invocation.command);
  if (faults.fault() == FaultInjector::Invalid)
    return complain(QStringLiteral(
                        "VELMOVPN_VPNCLIENT_FAULT=%1 is none of hang, slow, garbage, crash")
                        .arg(faults.invalidValue()),
                    ExitUsage);
  // The garbage fault reports success without reading or changing any state.
  if (faults.fault() == FaultInjector::Garbage) {
    write(stdout, FaultInjector::garbage());
    return ExitOk;
  }
  faults.misbehave();
  costOfACall();

  const CommandResult result = runLocked(invocation);
  // Output is written even for a failing command, before the complaint on standard error.
  write(stdout, result.output);
  if (result.exitCode != ExitOk)
    return complain(result.error, result.exitCode);
  return ExitOk;
}
