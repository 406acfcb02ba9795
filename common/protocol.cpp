#include "protocol.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Protocol {

// Compact output keeps each object on one line, the form every frame carries.
QString compactJson(const QJsonObject &object)
{
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace Protocol
