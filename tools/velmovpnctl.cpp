#include "velmovpnctl.h"

#include "consoleoutput.h"
#include "ctlclient.h"
#include "ctloptions.h"
#include "protocol.h"
#include "signalwatcher.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QTextStream>

#include <memory>

namespace {

// The block is drawn from the system's random source, which ctlFirstMsgId maps onto the blocks
// as it would a process id: process ids repeat across process-id namespaces (containers on the
// host network) and pass a million, so two runs at the same time could share a block chosen by
// them.
int randomFirstMsgId()
{
  return Protocol::ctlFirstMsgId(QRandomGenerator::system()->generate());
}

}  // namespace

namespace Velmovpnctl {

int run(const QStringList &args)
{
  ConsoleOutput outDevice(stdout);
  ConsoleOutput errDevice(stderr);
  QTextStream out(&outDevice);
  QTextStream err(&errDevice);
  out.setCodec("UTF-8");
  err.setCodec("UTF-8");
  CtlOptions options;
  QString error;
  if (!CtlOptions::parse(args, &options, &error)) {
    err << "velmovpnctl: " << error << "\nTry 'velmovpnctl --help'.\n";
    return CtlUsage;
  }
  if (options.command == CtlOptions::Help) {
    out << CtlOptions::usage();
    return CtlDone;
  }

  options.firstMsgId = randomFirstMsgId();
  CtlClient client(options, &out, &err);
  QEventLoop loop;
  int exitCode = CtlUnreachable;
  QObject::connect(&client, &CtlClient::finished, &loop, [&](int code) {
    exitCode = code;
    loop.quit();
  });
  std::unique_ptr<SignalWatcher> interrupts;
  if (options.command == CtlOptions::Watch) {
    interrupts.reset(new SignalWatcher);
    QObject::connect(interrupts.get(), &SignalWatcher::terminationRequested, &client,
                     &CtlClient::interrupt);
  }
  client.start();
  loop.exec();
  return exitCode;
}

}  // namespace Velmovpnctl
