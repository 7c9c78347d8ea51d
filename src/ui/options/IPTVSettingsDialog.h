#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "hardware/DeviceEntry.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vantoro::ui::options {

// "Network Settings" of one IPTV device: its name, and in "DVB &Multicast"
// the interface the groups are joined on ("Automatic" lets the routes
// decide) and the transport packets per datagram. "OK" writes the entry.
class IPTVSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  // `addresses` are the machine's interface addresses offered besides
  // "Automatic".
  IPTVSettingsDialog(hardware::TDeviceEntry& entry, const std::vector<std::string>& addresses,
                     QWidget* parent = nullptr);

  // Whether OK changed the entry.
  bool changed() const { return changed_; }

  // The machine's IPv4 interface addresses, loopback included.
  static std::vector<std::string> MachineAddresses();

 public slots:
  void accept() override;

 private:
  hardware::TDeviceEntry& entry_;
  QLineEdit* name_;
  QComboBox* interface_;
  QSpinBox* buffers_;
  bool changed_ = false;
};

}  // namespace vantoro::ui::options
