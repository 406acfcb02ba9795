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
inline QString defaultHub()
{
  return QStringLiteral("operator-vpn");
}
// What every log shows in place of a password.
inline QString passwordMask()
{
  return QStringLiteral("********");
}

// A word of the protocol, its length taken from the literal: QLatin1String's constructor from a
// bare pointer counts with strlen, which GCC evaluates at compile time and clang does not.
template <int N>
constexpr QLatin1String word(const char (&text)[N])
{
  return QLatin1String(text, N - 1);
}

namespace Key {
constexpr QLatin1String Action = word("action");
constexpr QLatin1String MsgId = word("msg_id");
constexpr QLatin1String Id = word("id");
constexpr QLatin1String Hub = word("hub");
constexpr QLatin1String Login = word("login");
constexpr QLatin1String Pwd = word("pwd");
constexpr QLatin1String Status1 = word("status1");
constexpr QLatin1String Status2 = word("status2");
// A "routes" frame: how many routes of connection "id" are in, and what is happening to them.
constexpr QLatin1String Count = word("count");
constexpr QLatin1String State = word("state");
constexpr QLatin1String Reason = word("reason");
}  // namespace Key

namespace Action {
constexpr QLatin1String Status = word("status");
constexpr QLatin1String Connect = word("connect");
constexpr QLatin1String Disconnect = word("disconnect");
constexpr QLatin1String Create = word("create");
constexpr QLatin1String Update = word("update");
constexpr QLatin1String Delete = word("delete");
constexpr QLatin1String NeedCred = word("need_cred");
// Pushed with msg_id 0 whenever a connection's routes change state; older clients ignore it.
constexpr QLatin1String Routes = word("routes");
}  // namespace Action

// The "state" of a "routes" frame. A "failed" frame also carries "reason".
namespace RouteState {
constexpr QLatin1String Installing = word("installing");
constexpr QLatin1String Installed = word("installed");
constexpr QLatin1String Failed = word("failed");
constexpr QLatin1String Removed = word("removed");
}  // namespace RouteState

// The desktop client numbers its requests from 1 for each run; velmovpnctl takes its numbers
// from this range, which a desktop client polling every 10 s would need decades to reach, so it
// can tell its own reply from the broadcast replies to other clients.
constexpr int CtlFirstMsgId = 1000000000;
// Two velmovpnctl runs at the same time must not share numbers either: each run takes its own
// block of the range, chosen by a random number (1 000 000 blocks of 1000 stay below INT_MAX).
constexpr int CtlBlockSize = 1000;
inline int ctlFirstMsgId(quint32 random)
{
  return CtlFirstMsgId + int(random % 1000000) * CtlBlockSize;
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
