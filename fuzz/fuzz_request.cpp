#include "secretmask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

// Every request text is logged before it is parsed, with its password hidden. Whatever the
// text, hiding must not crash, and for a request that parses, the logged text must still parse
// to the same request with "pwd" hidden.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
  const QString text = QString::fromUtf8(bytes);
  const QString masked = SecretMask::maskRequest(text);

  QJsonParseError error;
  const QJsonDocument request = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !request.isObject())
    return 0;
  const QJsonDocument logged = QJsonDocument::fromJson(masked.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !logged.isObject())
    __builtin_trap();

  const QJsonObject original = request.object();
  const QJsonObject shown = logged.object();
  if (original.contains(QLatin1String("pwd")) &&
      shown.value(QLatin1String("pwd")).toString() != QLatin1String("********"))
    __builtin_trap();
  for (const char *key : {"action", "msg_id", "id", "hub", "login"}) {
    const QJsonValue value = original.value(QLatin1String(key));
    if (!value.isObject() && !value.isArray() && shown.value(QLatin1String(key)) != value)
      __builtin_trap();
  }
  return 0;
}
