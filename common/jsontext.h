#ifndef VELMOVPN_JSONTEXT_H
#define VELMOVPN_JSONTEXT_H

#include <QByteArray>

class QJsonDocument;
struct QJsonParseError;

namespace JsonText {

// QJsonDocument::fromJson for text from outside the program (requests, replies, route
// documents): the same result, without the memory Qt 5.15 loses on repeated member names.
QJsonDocument parse(const QByteArray &utf8, QJsonParseError *error = nullptr);

}  // namespace JsonText

#endif
