#ifndef VELMOVPN_CONTROLCHANNEL_H
#define VELMOVPN_CONTROLCHANNEL_H

#include <QByteArray>

// One line each way over a local socket in the abstract namespace: such a socket has no path
// length limit and vanishes with the process that serves it, so a dead service leaves nothing
// behind to connect to.
namespace ControlChannel {

enum Result { Ok, Unreachable, TimedOut };

int listen(const QByteArray &name);
int accept(int listenFd);
bool readLine(int fd, QByteArray *line, int timeoutMs);
bool writeLine(int fd, const QByteArray &line);
Result request(const QByteArray &name, const QByteArray &line, QByteArray *reply, int timeoutMs);

}  // namespace ControlChannel

#endif
