#ifndef VELMOVPN_CONTROLSERVER_H
#define VELMOVPN_CONTROLSERVER_H

#include "advapi32.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <functional>
#include <vector>

// The service process's end of its control channel. Every connection is read as its bytes
// arrive, so one peer that sends nothing (or half a line) holds up no other; each complete
// request is answered on the serving thread, one at a time, in the order requests complete.
class ControlServer {
 public:
  using Answer = std::function<QByteArray(const QByteArray &request)>;

  ControlServer() = default;
  ControlServer(const ControlServer &) = delete;
  ControlServer &operator=(const ControlServer &) = delete;
  ~ControlServer();

  // False with error() set to the platform's code for what failed.
  bool listen(const QByteArray &name);
  DWORD error() const { return setupError; }
  // Serves until finish() is called from any thread; connections still waiting then are closed
  // unanswered.
  void serve(const Answer &answer);
  void finish();

 private:
  struct Connection {
    int fd;
    QByteArray line;
    QDeadlineTimer deadline;
  };

  void accept();
  // False when the connection is done with, answered or not.
  bool readFrom(Connection &connection, const Answer &answer);
  int pollTimeout() const;
  void closeAll();

  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  DWORD setupError = ERROR_SUCCESS;
  std::vector<Connection> connections;
};

#endif
