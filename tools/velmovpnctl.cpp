#include "velmovpnctl.h"

#include "consoleoutput.h"
#include "ctlclient.h"
#include "ctloptions.h"
#include "protocol.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>

#include <memory>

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
