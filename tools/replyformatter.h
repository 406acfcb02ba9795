#ifndef VELMOVPN_REPLYFORMATTER_H
#define VELMOVPN_REPLYFORMATTER_H

#include <QString>

class QJsonObject;

// Puts one manager reply into words for a person: a status reply becomes one line per
// connection, a "routes" frame one line for its connection, a credentials request a sentence
// saying what to do.
namespace ReplyFormatter {

QString plain(const QJsonObject &reply);
QString routes(const QJsonObject &reply);

}  // namespace ReplyFormatter

#endif
