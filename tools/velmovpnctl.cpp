#include "velmovpnctl.h"

#include "ctlclient.h"
#include "ctloptions.h"
#include "protocol.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace Velmovpnctl {

int run(const QStringList &args)
{
  QTextStream out(stdout);
  QTextStream err(stderr);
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

  options.firstMsgId = Protocol::ctlFirstMsgId(QCoreApplication::applicationPid());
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
