#ifndef VELMOVPN_PROTOCOL_H
#define VELMOVPN_PROTOCOL_H

#include <QLatin1String>
#include <QString>

class QJsonObject;

// The words the manager and its clients exchange inside frames (see docs/protocol.md): one
// compact JSON object per frame, requests carrying "action" and "msg_id", replies answering
// with "status" or "need_cred".
namespace Protocol {

constexpr quint16 DefaultPort = 8092;
// The virtual hub, and the route list's name, when the user has not chosen a profile.
inline QString defaultHub() { return QStringLiteral("operator-vpn"); }
// What every log shows in place of a password.
inline QString passwordMask() { return QStringLiteral("********"); }

namespace Key {
constexpr QLatin1String Action("action");
constexpr QLatin1String MsgId("msg_id");
constexpr QLatin1String Id("id");
constexpr QLatin1String Hub("hub");
constexpr QLatin1String Login("login");
constexpr QLatin1String Pwd("pwd");
constexpr QLatin1String Status1("status1");
constexpr QLatin1String Status2("status2");
}  // namespace Key

namespace Action {
constexpr QLatin1String Status("status");
constexpr QLatin1String Connect("connect");
constexpr QLatin1String Disconnect("disconnect");
constexpr QLatin1String Create("create");
constexpr QLatin1String Update("update");
constexpr QLatin1String Delete("delete");
constexpr QLatin1String NeedCred("need_cred");
}  // namespace Action

// The desktop client numbers its requests from 1 for each run; velmovpnctl takes its numbers
// from this range, which a desktop client polling every 10 s would need decades to reach, so it
// can tell its own reply from the broadcast replies to other clients.
constexpr int CtlFirstMsgId = 1000000000;
// Two velmovpnctl runs at the same time must not share numbers either: each run takes its own
// block of the range, chosen by its process id (1 000 000 blocks of 1000 stay below INT_MAX).
constexpr int CtlBlockSize = 1000;
inline int ctlFirstMsgId(qint64 processId)
{
  return CtlFirstMsgId + int(processId % 1000000) * CtlBlockSize;
}
// A status frame the manager sends unasked, when the state of a connection changes, carries this
// number: no client ever numbers a request with it.
constexpr int PushedMsgId = 0;

// The object as one line of compact JSON, the form every frame carries.
QString compactJson(const QJsonObject &object);

// Hands out request numbers: first, first + 1, ...
class RequestNumbers {
 public:
  explicit RequestNumbers(int first = 1) : nextNumber(first) {}
  int next() { return nextNumber++; }
  int peek() const { return nextNumber; }

 private:
  int nextNumber;
};

}  // namespace Protocol

#endif
