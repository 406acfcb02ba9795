/*
 * Fills the dialog from the stored settings, runs it modally, and on acceptance builds the request
 * and writes the accepted values back. When the dialog is rejected, neither the request nor the
 * settings change.
 */
#include "credentialsprompt.h"

#include "clientsettings.h"
#include "creddialog.h"
#include "protocol.h"

#include <QJsonObject>

namespace {

const QString LoginKey = QStringLiteral("user/login");
const QString PwdKey = QStringLiteral("user/pwd");
const QString HubKey = QStringLiteral("user/hub");

QJsonObject credentialsRequest(const QString &login, const QString &pwd, const QString &hub)
{
  // Only when both are empty: a login with an empty password still gives an "update".
  if (login.isEmpty() && pwd.isEmpty())
    return QJsonObject{{Protocol::Key::Action, Protocol::Action::Delete}};
  return QJsonObject{{Protocol::Key::Action, Protocol::Action::Update},
                     {Protocol::Key::Login, login},
                     {Protocol::Key::Pwd, pwd},
                     {Protocol::Key::Hub, hub}};
}

}  // namespace

namespace CredentialsPrompt {

bool ask(CredDialog *dialog, QJsonObject *request)
{
  {
    // Scoped, so this settings object is gone before exec() blocks. A fresh one stores the result
    // afterwards.
    ClientSettings settings;
    dialog->setLogin(settings.value(LoginKey, QString()).toString());
    dialog->setPwd(settings.value(PwdKey, QString()).toString());
    dialog->setProfile(settings.value(HubKey, Protocol::defaultHub()).toString());
  }
  dialog->resetAdvanced();
  if (dialog->exec() != QDialog::Accepted)
    return false;
  const QString login = dialog->login();
  const QString pwd = dialog->pwd();
  // Example: an empty profile is sent and stored as Protocol::defaultHub(), so the next opening
  // shows the default hub rather than an empty field.
  const QString hub = dialog->profile().isEmpty() ? Protocol::defaultHub() : dialog->profile();
  *request = credentialsRequest(login, pwd, hub);
  ClientSettings settings;
  settings.setValue(LoginKey, login);
  settings.setValue(PwdKey, pwd);
  settings.setValue(HubKey, hub);
  return true;
}

}  // namespace CredentialsPrompt
