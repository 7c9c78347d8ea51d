#pragma once

#include <QDialog>
#include <vector>

#include "channels/ChannelInfo.h"

namespace vantoro::ui {

// "Channel Info": a channel's tuning data, read-only. It shows the texts it
// was given, so the channel may change or go while it is open.
class ChannelInfoDialog final : public QDialog {
  Q_OBJECT

 public:
  ChannelInfoDialog(const std::vector<channels::ChannelInfoField>& fields, QWidget* parent);
};

}  // namespace vantoro::ui
