#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include "core/MessagePort.h"

namespace vantoro::ui {

// A posted message as a Qt event, delivered on the receiver's (UI) thread.
class MessageEvent : public QEvent {
 public:
  static QEvent::Type type();
  explicit MessageEvent(const core::Message& m) : QEvent(type()), message(m) {}
  core::Message message;
};

// The desktop program's message port: any thread posts, the receiver's
// event() sees a MessageEvent on the UI thread.
class QtMessagePort final : public core::MessagePort {
 public:
  explicit QtMessagePort(QObject* receiver) : receiver_(receiver) {}
  bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  QPointer<QObject> receiver_;
};

}  // namespace vantoro::ui
