#pragma once

#include <QDialog>
#include <memory>

#include "hardware/DeviceEntry.h"
#include "network/SSDP.h"

class QComboBox;
class QFormLayout;
class QLineEdit;
class QListWidget;

namespace vantoro::network {
class TDeviceManager;
}

namespace vantoro::ui::options {

// "SAT>IP RTSP Settings" of one SAT>IP device: its name, the server's
// address and port, the client port range, and the "Servers" list that the
// discovery fills while the dialog is open; choosing a server takes its
// address, RTSP port and UDN. A recording service ("Vantoro Mediaserver")
// offers the protocol, "UDP" or "TCP"; an "OctopusNet" the CAM it assigns.
// "OK" writes the entry.
class SatIPSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  // With `discover`, the servers are searched on every interface while the
  // dialog is open.
  SatIPSettingsDialog(hardware::TDeviceEntry& entry, bool discover, QWidget* parent = nullptr);
  ~SatIPSettingsDialog() override;

  // Shows the servers found (what the discovery calls on the UI thread).
  void setServers(const network::TServerList& servers);
  // Takes the address, port and UDN of the server in that row.
  void chooseServer(int row);
  // Whether OK changed the entry.
  bool changed() const { return changed_; }

 public slots:
  void accept() override;

 private:
  // Shows the protocol or the CAM choice that the server's model has.
  void showChoicesOf(int serverKind);

  hardware::TDeviceEntry& entry_;
  QLineEdit* name_;
  QLineEdit* address_;
  QLineEdit* port_;
  QLineEdit* startPort_;
  QLineEdit* endPort_;
  QListWidget* servers_;
  QFormLayout* form_ = nullptr;
  QComboBox* protocol_;
  QComboBox* cam_;
  int serverKind_;
  network::TServerList shown_;
  std::string udn_;
  std::unique_ptr<network::TDeviceManager> discovery_;
  bool changed_ = false;
};

}  // namespace vantoro::ui::options
