// A Qt generic plugin that lets a test or a script drive a running client through its real
// widgets: it reads one command a line from standard input and answers on standard output.
//   trigger <text>        triggers the action with that text (menu or tray entry)
//   click <objectName>    clicks the button of that name
//   set <objectName> <text>  puts the text into the line edit of that name
//   accept                accepts the dialog or message box that is open
//   window                answers "window shown" or "window hidden", as the main window is
//   ping                  answers at once
// Every command that has been carried out is answered "done <command>"; one that finds nothing
// to act on is retried until it does. "ready" is printed once the main window is visible.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <unistd.h>

namespace {

template <typename T>
T *findInTopLevels(const std::function<bool(T *)> &match)
{
  const QList<QWidget *> tops = QApplication::topLevelWidgets();
  for (QWidget *top : tops) {
    const QList<T *> found = top->findChildren<T *>();
    for (T *candidate : found) {
      if (match(candidate))
        return candidate;
    }
  }
  return nullptr;
}

const QStringList KnownVerbs = {QStringLiteral("trigger"), QStringLiteral("click"),
                                QStringLiteral("set"),     QStringLiteral("accept"),
                                QStringLiteral("window"),  QStringLiteral("ping")};

void answer(const QByteArray &line)
{
  const QByteArray out = line + '\n';
  if (::write(STDOUT_FILENO, out.constData(), size_t(out.size())) < 0)
    return;
}

}  // namespace

class Driver : public QObject {
 public:
  Driver() : notifier(STDIN_FILENO, QSocketNotifier::Read)
  {
    connect(&notifier, &QSocketNotifier::activated, this, &Driver::readInput);
    connect(&poll, &QTimer::timeout, this, &Driver::step);
    poll.start(20);
  }

 private:
  void readInput()
  {
    char chunk[512];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      notifier.setEnabled(false);
      return;
    }
    input.append(chunk, int(n));
    int end;
    while ((end = input.indexOf('\n')) >= 0) {
      pending.append(QString::fromUtf8(input.left(end)).trimmed());
      input.remove(0, end + 1);
    }
  }

  // The main window while it is visible.
  static QWidget *mainWindow()
  {
    for (QWidget *top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String("VelmoVPN") && top->isVisible())
        return top;
    }
    return nullptr;
  }

  void step()
  {
    if (!readySent && mainWindow()) {
      readySent = true;
      answer("ready");
    }
    if (pending.isEmpty())
      return;
    const QString verb = pending.first().section(QLatin1Char(' '), 0, 0);
    if (!KnownVerbs.contains(verb))
      answer("unknown " + pending.takeFirst().toUtf8());
    else if (carryOut(pending.first()))
      answer("done " + pending.takeFirst().toUtf8());
  }

  // Actions that open a modal loop run from the event loop, after the answer has gone out.
  bool carryOut(const QString &command)
  {
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString argument = command.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("ping"))
      return true;
    if (verb == QLatin1String("window")) {
      answer(mainWindow() ? "window shown" : "window hidden");
      return true;
    }
    if (verb == QLatin1String("trigger")) {
      // By the text as shown: a mnemonic's marker does not count.
      QAction *action = findInTopLevels<QAction>(
          [&](QAction *a) { return QString(a->text()).remove(QLatin1Char('&')) == argument; });
      if (action)
        QTimer::singleShot(0, action, &QAction::trigger);
      return action;
    }
    if (verb == QLatin1String("click")) {
      QAbstractButton *button = findInTopLevels<QAbstractButton>(
          [&](QAbstractButton *b) { return b->objectName() == argument && b->isVisible(); });
      if (button)
        QTimer::singleShot(0, button, &QAbstractButton::click);
      return button;
    }
    if (verb == QLatin1String("set")) {
      const QString name = argument.section(QLatin1Char(' '), 0, 0);
      QLineEdit *edit = findInTopLevels<QLineEdit>(
          [&](QLineEdit *e) { return e->objectName() == name && e->isVisible(); });
      if (edit)
        edit->setText(argument.section(QLatin1Char(' '), 1));
      return edit;
    }
    if (verb == QLatin1String("accept")) {
      auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      if (dialog)
        QTimer::singleShot(0, dialog, &QDialog::accept);
      return dialog;
    }
    return false;
  }

  QSocketNotifier notifier;
  QTimer poll;
  QByteArray input;
  QStringList pending;
  bool readySent = false;
};

class DriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "velmovpndriver.json")

 public:
  QObject *create(const QString &, const QString &) override { return new Driver; }
};

#include "velmovpndriver.moc"
