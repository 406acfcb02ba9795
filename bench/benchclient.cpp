/*
 * A command-line driver for a running manager. It parses the options, and either prints a free
 * loopback port and ends, or connects one FrameClient that is watched by one ReplyWatch. The
 * positional requests then go out in the order given. Each request is announced with expect()
 * before send(), and the next one goes only after wait() succeeds, so at most one request is
 * unanswered at a time.
 */
#include "frameclient.h"
#include "replywatch.h"
#include "testpaths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Sends each request given on the command line to a running manager, one after the other, and
// prints it with the reply that carries its "msg_id". Exit codes: 0 every request answered,
// 1 a reply missing or a request without a numeric "msg_id", 2 the manager unreachable.
int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Sends framed JSON requests to velmovpnman and prints the replies."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Manager port."),
                                      QStringLiteral("port"), QStringLiteral("8092"));
  const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                         QStringLiteral("Milliseconds to wait for each reply."),
                                         QStringLiteral("ms"), QStringLiteral("60000"));
  const QCommandLineOption freePortOption(
      QStringLiteral("free-port"),
      QStringLiteral("Print a loopback port that is free now, for scripts, and end."));
  parser.addOption(portOption);
  parser.addOption(timeoutOption);
  parser.addOption(freePortOption);
  parser.addPositionalArgument(QStringLiteral("request"),
                               QStringLiteral("A JSON request with a numeric msg_id."),
                               QStringLiteral("request..."));
  parser.process(app);

  QTextStream out(stdout);
  QTextStream err(stderr);
  if (parser.isSet(freePortOption)) {
    out << TestPaths::freePort() << '\n';
    return 0;
  }
  FrameClient client;
  ReplyWatch watch;
  watch.watch(&client);
  // A --port text that is not a number gives 0 from toUInt and is refused just below with exit
  // code 2.
  const quint16 port = quint16(parser.value(portOption).toUInt());
  if (port == 0 || !client.connectTo(port)) {
    err << "benchclient: cannot reach the manager on port " << parser.value(portOption) << '\n';
    return 2;
  }
  const int timeoutMs = parser.value(timeoutOption).toInt();
  for (const QString &request : parser.positionalArguments()) {
    const int msgId = ReplyWatch::msgIdOf(request);
    if (msgId < 0) {
      err << "benchclient: request without a numeric msg_id: " << request << '\n';
      return 1;
    }
    // Qt::endl flushes, so the request is already on standard output if a timeout ends the program
    // next.
    out << "> " << request << Qt::endl;
    // Armed before send(), as the set-up in PreparedManager also does, so the watch already waits
    // for this msg_id when the request leaves.
    watch.expect(msgId, 1);
    client.send(request);
    if (!watch.wait(timeoutMs)) {
      err << "benchclient: no reply to msg_id " << msgId << " within " << timeoutMs << " ms\n";
      return 1;
    }
    out << "< " << watch.lastReply() << Qt::endl;
  }
  return 0;
}
