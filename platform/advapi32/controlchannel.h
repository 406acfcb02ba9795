#ifndef VELMOVPN_CONTROLCHANNEL_H
#define VELMOVPN_CONTROLCHANNEL_H

#include <QByteArray>

// One line each way over a local socket in the abstract namespace: such a socket has no path
// length limit and vanishes with the process that serves it, so a dead service leaves nothing
// behind to connect to.
namespace ControlChannel {

// Closed: the serving end closed the connection without answering, as a service does when it
// stops or dies with requests still waiting.
enum Result { Ok, Unreachable, Closed, TimedOut };

// What a controller that may not read the run's token sends in its place.
constexpr char NoToken[] = "-";

int listen(const QByteArray &name);
bool writeLine(int fd, const QByteArray &line);
Result request(const QByteArray &name, const QByteArray &line, QByteArray *reply, int timeoutMs);

}  // namespace ControlChannel

#endif
