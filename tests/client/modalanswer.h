#ifndef VELMOVPN_MODALANSWER_H
#define VELMOVPN_MODALANSWER_H

#include <functional>

class QWidget;

// Answers the next modal dialog or message box from the event loop, so that a test can open one
// with exec() and still go on. The answer runs once, on the first modal widget that shows up.
void answerNextModal(std::function<void(QWidget *)> answer);

#endif
