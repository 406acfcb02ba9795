#ifndef VELMOVPN_LOGTEXT_H
#define VELMOVPN_LOGTEXT_H

#include <QString>

// Text from outside, made fit for one log line: a client or a server must neither forge a line
// of its own nor fill the log with one request.
namespace LogText {

const int DefaultLimit = 1024;

// Control characters as \xNN and backslashes doubled, so a line break cannot start a line that
// reads like the manager's own; cut after `limit` characters with the full length noted.
QString escaped(const QString &text, int limit = DefaultLimit);

}  // namespace LogText

#endif
