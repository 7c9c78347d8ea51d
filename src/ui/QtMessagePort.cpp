#include "ui/QtMessagePort.h"

#include <QCoreApplication>

namespace vantoro::ui {

QEvent::Type MessageEvent::type() {
  static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

bool QtMessagePort::post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // QPointer is only read here; the receiver lives until the loop has ended,
  // after the posting threads are stopped.
  QObject* receiver = receiver_.data();
  if (!receiver) return false;
  QCoreApplication::postEvent(receiver, new MessageEvent({msg, wParam, lParam}));
  return true;
}

}  // namespace vantoro::ui
