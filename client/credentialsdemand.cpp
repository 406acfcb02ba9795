#include "credentialsdemand.h"

#include <QTimer>

namespace {

const QString Hint = QStringLiteral("Нужны логин и пароль: меню «Настройка» → «Логин / Пароль»");

}  // namespace

CredentialsDemand::CredentialsDemand(QObject *parent) : QObject(parent) {}

void CredentialsDemand::needCredentials()
{
  if (declined) {
    setHint(true);
    return;
  }
  if (queued)
    return;
  queued = true;
  QTimer::singleShot(0, this, [this] {
    queued = false;
    // Cancelled meanwhile from the menu's opening of the same dialog.
    if (!declined)
      emit dialogWanted();
  });
}

void CredentialsDemand::satisfied()
{
  declined = false;
  setHint(false);
}

void CredentialsDemand::openedByUser()
{
  satisfied();
}

void CredentialsDemand::dialogClosed(bool accepted)
{
  declined = !accepted;
}

void CredentialsDemand::setHint(bool shown)
{
  // Shown again with every request: the status bar may have said something else meanwhile.
  if (!shown && !hintShown)
    return;
  hintShown = shown;
  emit hintChanged(shown ? Hint : QString());
}
