/*
 * Converts the simulated client's adapters, accounts and remote-administration flag to and from an
 * indented JSON document, and finds adapters and accounts by name. toJson writes every field, with
 * the password salt and hash as hex text. fromJson checks the root layout and format number, then
 * rebuilds each adapter and account into a fresh ClientState. That state replaces the current one
 * only when every entry parsed. Lookups ignore letter case and return the first match, and the
 * pointers findAccount and findAdapter return point into the lists, so they stay valid only until
 * those lists change.
 */
#include "clientstate.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace {

// Written into every saved document and required on load. A file whose "format" is any other
// number is refused as an unexpected layout, and so is one with no "format" at all, since toInt
// then gives 0.
constexpr int FormatVersion = 1;

QJsonObject adapterToJson(const Adapter &adapter)
{
  return QJsonObject{{"name", adapter.name}, {"mac", adapter.mac}, {"version", adapter.version}};
}

QJsonObject accountToJson(const Account &account)
{
  // The 64-bit start time goes out as a JSON double, the only number type JSON has. Salt and hash
  // go out as hex text, so 16 salt bytes become 32 characters.
  return QJsonObject{{"name", account.name},
                     {"serverHost", account.serverHost},
                     {"serverPort", account.serverPort},
                     {"hub", account.hub},
                     {"adapter", account.adapter},
                     {"username", account.username},
                     {"passwordSalt", QString::fromLatin1(account.passwordSalt.toHex())},
                     {"passwordHash", QString::fromLatin1(account.passwordHash.toHex())},
                     {"online", account.online},
                     {"connectStartedMs", double(account.connectStartedMs)}};
}

bool isString(const QJsonObject &object, const char *key)
{
  return object.value(QLatin1String(key)).isString();
}

bool adapterFromJson(const QJsonValue &value, Adapter *adapter)
{
  const QJsonObject object = value.toObject();
  // Only the name is required, and it must be a non-empty string. A missing or non-string mac or
  // version becomes an empty string rather than a refusal.
  if (!value.isObject() || !isString(object, "name") || object.value("name").toString().isEmpty())
    return false;
  adapter->name = object.value("name").toString();
  adapter->mac = object.value("mac").toString();
  adapter->version = object.value("version").toString();
  return true;
}

bool accountFromJson(const QJsonValue &value, Account *account)
{
  const QJsonObject object = value.toObject();
  if (!value.isObject())
    return false;
  // All seven text fields must be present as strings, and port, online and start time must have
  // their JSON types, before anything is copied into *account.
  for (const char *key :
       {"name", "serverHost", "hub", "adapter", "username", "passwordSalt", "passwordHash"}) {
    if (!isString(object, key))
      return false;
  }
  if (!object.value("serverPort").isDouble() || !object.value("online").isBool() ||
      !object.value("connectStartedMs").isDouble())
    return false;
  account->name = object.value("name").toString();
  account->serverHost = object.value("serverHost").toString();
  account->serverPort = object.value("serverPort").toInt();
  account->hub = object.value("hub").toString();
  account->adapter = object.value("adapter").toString();
  account->username = object.value("username").toString();
  account->passwordSalt = QByteArray::fromHex(object.value("passwordSalt").toString().toLatin1());
  account->passwordHash = QByteArray::fromHex(object.value("passwordHash").toString().toLatin1());
  account->online = object.value("online").toBool();
  account->connectStartedMs = qint64(object.value("connectStartedMs").toDouble());
  // The name is checked last, after copying. An empty name still refuses the entry, and fromJson
  // then discards the whole load.
  return !account->name.isEmpty();
}

template <typename T>
int indexByName(const QList<T> &list, const QString &name)
{
  for (int i = 0; i < list.size(); ++i) {
    // Letter case is ignored and the first match wins: with entries "Work" and "work", looking up
    // "WORK" returns index 0.
    if (list.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}

}  // namespace

void Account::setPassword(const QString &password)
{
  // An empty password clears both arrays, which makes passwordSet() false again.
  if (password.isEmpty()) {
    passwordSalt.clear();
    passwordHash.clear();
    return;
  }
  // The 16 bytes are filled as four 32-bit words from the system generator. The hash is SHA-256 of
  // the salt followed by the UTF-8 password, so the same password gives a different hash on each
  // call.
  passwordSalt.resize(16);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(passwordSalt.data()),
                                        passwordSalt.size() / int(sizeof(quint32)));
  passwordHash =
      QCryptographicHash::hash(passwordSalt + password.toUtf8(), QCryptographicHash::Sha256);
}

int ClientState::accountIndex(const QString &name) const
{
  return indexByName(accounts, name);
}

int ClientState::adapterIndex(const QString &name) const
{
  return indexByName(adapters, name);
}

Account *ClientState::findAccount(const QString &name)
{
  const int i = accountIndex(name);
  // The pointer aims into the list, so it must not be kept across an append or a removal.
  return i < 0 ? nullptr : &accounts[i];
}

Adapter *ClientState::findAdapter(const QString &name)
{
  const int i = adapterIndex(name);
  return i < 0 ? nullptr : &adapters[i];
}

QByteArray ClientState::toJson() const
{
  QJsonArray adapterArray;
  for (const Adapter &adapter : adapters)
    adapterArray.append(adapterToJson(adapter));
  QJsonArray accountArray;
  for (const Account &account : accounts)
    accountArray.append(accountToJson(account));
  // The written key order follows QJsonObject, which keeps its keys sorted, not the order of this
  // initializer list.
  const QJsonObject root{{"format", FormatVersion},
                         {"remoteAdministration", remoteAdministration},
                         {"adapters", adapterArray},
                         {"accounts", accountArray}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ClientState::fromJson(const QByteArray &json, QString *error)
{
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  // On a syntax error the message carries Qt's error text and the byte offset where parsing
  // stopped.
  if (parseError.error != QJsonParseError::NoError) {
    *error = QStringLiteral("not JSON (%1 at byte %2)")
                 .arg(parseError.errorString())
                 .arg(parseError.offset);
    return false;
  }
  const QJsonObject root = document.object();
  // document.object() on a non-object gives an empty object, so reading root before the isObject
  // check is harmless. remoteAdministration must be a real bool, and both lists must be real
  // arrays.
  if (!document.isObject() || root.value("format").toInt() != FormatVersion ||
      !root.value("remoteAdministration").isBool() || !root.value("adapters").isArray() ||
      !root.value("accounts").isArray()) {
    *error = QStringLiteral("unexpected layout");
    return false;
  }
  // Entries go into a local state first. A malformed entry returns before *this is touched, so a
  // failed load leaves the previous state intact.
  ClientState loaded;
  loaded.remoteAdministration = root.value("remoteAdministration").toBool();
  for (const QJsonValue &value : root.value("adapters").toArray()) {
    Adapter adapter;
    if (!adapterFromJson(value, &adapter)) {
      *error = QStringLiteral("malformed adapter entry");
      return false;
    }
    loaded.adapters.append(adapter);
  }
  for (const QJsonValue &value : root.value("accounts").toArray()) {
    Account account;
    if (!accountFromJson(value, &account)) {
      *error = QStringLiteral("malformed account entry");
      return false;
    }
    loaded.accounts.append(account);
  }
  *this = loaded;
  return true;
}
