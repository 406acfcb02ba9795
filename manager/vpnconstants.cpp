/*
 * Defines the names of the client's two accounts, their two servers and its virtual adapter.
 */
#include "vpnconstants.h"

const QString ACCOUNT_1 = QStringLiteral("Corvane_1");
const QString ACCOUNT_2 = QStringLiteral("Corvane_2");
const QString SERVER_1 = QStringLiteral("vpn1.corvane.example");
const QString SERVER_2 = QStringLiteral("vpn2.corvane.example");
const QString NIC_NAME = QStringLiteral("VPN99");
