/*
 * Holds the status words the manager sends and the texts the window's two status lines show.
 * StatusLines compares incoming words against the STATE_ values exactly and shows any other word
 * unchanged.
 */
#include "displayconstants.h"

const QString STATE_CONNECTING = QStringLiteral("Connecting");
const QString STATE_CONNECTED = QStringLiteral("Connected");
const QString STATE_OFFLINE = QStringLiteral("Offline");

const QString LABEL_CONNECTING = QStringLiteral("Подключение...");
const QString LABEL_CONNECTED = QStringLiteral("Подключено");
const QString LABEL_OFFLINE = QStringLiteral("Отключено");
const QString LABEL_DISCONNECTING = QStringLiteral("Отключение...");
const QString LABEL_CONFIGURING = QStringLiteral("Настройка...");
const QString LABEL_NO_LINK = QStringLiteral("Нет связи со службой");
const QString LABEL_CONNECTED_NO_ROUTES = QStringLiteral("Подключено, маршруты не получены");
const QString LABEL_UNKNOWN = QStringLiteral("неизвестно");
