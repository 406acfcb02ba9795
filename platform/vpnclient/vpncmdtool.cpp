#include "vpncmdtool.h"

#include "clientstate.h"
#include "commandline.h"
#include "faultinjector.h"
#include "statestore.h"
#include "vpnclient.h"

#include <QDateTime>

#include <cstdio>

namespace {

void write(FILE *stream, const QByteArray &bytes)
{
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

int complain(const QString &text, int code)
{
  write(stderr, QStringLiteral("vpncmd: error: %1\n").arg(text).toUtf8());
  return code;
}

CommandResult runLocked(const Invocation &invocation)
{
  StateStore store(StateStore::defaultDir());
  ClientState state;
  QString error;
  if (!store.lock(!invocation.readOnly, &error) || !store.load(&state, &error)) {
    CommandResult result;
    result.exitCode = ExitState;
    result.error = error;
    return result;
  }
  VpnClient client(&state, QDateTime::currentMSecsSinceEpoch(),
                   VpnClient::connectDelayFromEnvironment());
  CommandResult result = client.run(invocation);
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
  const FaultInjector faults(invocation.command);
  if (faults.fault() == FaultInjector::Invalid)
    return complain(QStringLiteral(
                        "VELMOVPN_VPNCLIENT_FAULT=%1 is none of hang, slow, garbage, crash")
                        .arg(faults.invalidValue()),
                    ExitUsage);
  if (faults.fault() == FaultInjector::Garbage) {
    write(stdout, FaultInjector::garbage());
    return ExitOk;
  }
  faults.misbehave();

  const CommandResult result = runLocked(invocation);
  write(stdout, result.output);
  if (result.exitCode != ExitOk)
    return complain(result.error, result.exitCode);
  return ExitOk;
}
