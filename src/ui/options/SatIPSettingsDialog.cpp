/*
 * Edits one SAT>IP device entry through the entry's class keys. The constructor fills the fields
 * from the entry. With discover, it also starts a device manager whose change notices reach
 * setServers on the dialog's thread. Choosing a listed server copies its address, port and UDN,
 * and sets the server kind from its model name; the kind decides whether the protocol row or the
 * CI row is visible. accept normalises the port fields, writes every key back and sets changed_
 * when the name, a class key or an option differs.
 */
#include "ui/options/SatIPSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "core/Text.h"
#include "network/Discovery.h"
#include "network/NetworkStream.h"
#include "network/RTSPNetworkStream.h"

namespace vantoro::ui::options {

namespace {
constexpr int kDefaultEndPort = network::kDefaultRTSPBasePort + network::kDefaultRTSPPortRange;
constexpr int kMinRange = 10;
constexpr const char* kRecordingServiceModel = "Vantoro Mediaserver";
constexpr const char* kCAMServerModel = "OctopusNet";
}  // namespace

SatIPSettingsDialog::SatIPSettingsDialog(hardware::TDeviceEntry& entry, bool discover, QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      name_(new QLineEdit(QString::fromStdString(entry.Name), this)),
      address_(new QLineEdit(QString::fromStdString(network::ClassKeyText(entry, "DVBServerIP", "")), this)),
      port_(new QLineEdit(QString::number(network::ClassKeyInt(entry, "ServerPort", 554)), this)),
      startPort_(new QLineEdit(this)),
      endPort_(new QLineEdit(this)),
      servers_(new QListWidget(this)),
      protocol_(new QComboBox(this)),
      cam_(new QComboBox(this)),
      serverKind_(std::clamp(network::ClassKeyInt(entry, "isRS", network::kServerSatIP), 0, 2)),
      udn_(network::ClassKeyText(entry, "ServerUUID", "")) {
  setWindowTitle(tr("SAT>IP RTSP Settings"));
  setObjectName("SatIPSettings");
  name_->setObjectName("Name");
  address_->setObjectName("ServerAddress");
  port_->setObjectName("ServerPort");
  startPort_->setObjectName("StartPort");
  endPort_->setObjectName("EndPort");
  servers_->setObjectName("Servers");
  protocol_->setObjectName("Protocol");
  cam_->setObjectName("CIAssignment");
  protocol_->addItems({tr("UDP"), tr("TCP")});
  cam_->addItems({tr("No CI"), tr("Any C"), tr("CI #1"), tr("CI #2"), tr("CI #3"), tr("CI #4")});
  // RTPUseTCP holds the protocol for a recording service (non-zero means TCP) and the CI index for
  // a CAM server. It is therefore read into whichever combo the kind uses, and the kind itself was
  // clamped to 0..2 above.
  const int choice = network::ClassKeyInt(entry, "RTPUseTCP", 0);
  if (serverKind_ == network::kServerRecordingService) protocol_->setCurrentIndex(choice != 0 ? 1 : 0);
  if (serverKind_ == network::kServerWithCAM) cam_->setCurrentIndex(std::clamp(choice, 0, 5));
  // A host name or an address: letters, digits, "-" and ".".
  address_->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9.\\-]*"), this));
  for (QLineEdit* p : {port_, startPort_, endPort_})
    p->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), this));
  const int base = network::ClassKeyInt(entry, "RTSPBasePort", network::kDefaultRTSPBasePort);
  startPort_->setText(QString::number(base));
  endPort_->setText(QString::number(base + network::ClassKeyInt(entry, "RTSPPortRange", network::kDefaultRTSPPortRange)));
  auto* defaults = new QPushButton(tr("&Default"), this);
  connect(defaults, &QPushButton::clicked, this, [this] {
    startPort_->setText(QString::number(network::kDefaultRTSPBasePort));
    endPort_->setText(QString::number(kDefaultEndPort));
  });
  connect(servers_, &QListWidget::currentRowChanged, this, [this](int row) { chooseServer(row); });

  auto* form = new QFormLayout;
  // Kept for showChoicesOf, which can only hide rows once the protocol and CI rows exist in this
  // form.
  form_ = form;
  form->addRow(tr("Name:"), name_);
  form->addRow(tr("Server:"), address_);
  form->addRow(tr("Port:"), port_);
  auto* range = new QHBoxLayout;
  range->addWidget(startPort_);
  range->addWidget(new QLabel(tr("to"), this));
  range->addWidget(endPort_);
  range->addWidget(defaults);
  form->addRow(tr("UDP ports:"), range);
  form->addRow(tr("Protocol:"), protocol_);
  form->addRow(tr("&CI Assignment:"), cam_);
  showChoicesOf(serverKind_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &SatIPSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SatIPSettingsDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(new QLabel(tr("Servers"), this));
  layout->addWidget(servers_, 1);
  layout->addWidget(buttons);

  if (discover) {
    // The list comes from the discovery thread as a copy, posted to this
    // dialog's thread; a post that arrives after the dialog is gone is dropped.
    QPointer<SatIPSettingsDialog> self(this);
    // The manager is given a function that runs its work. This one queues each task onto the
    // dialog's event loop and drops it once the QPointer has become null.
    discovery_ = std::make_unique<network::TDeviceManager>([self](std::function<void()> task) {
      if (self) QMetaObject::invokeMethod(self, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
    });
    discovery_->OnChange = [this] { setServers(discovery_->Servers()); };
    discovery_->Start("0.0.0.0");
  }
}

SatIPSettingsDialog::~SatIPSettingsDialog() {
  // Discovery is stopped here, before any member of the dialog is destroyed.
  if (discovery_) discovery_->Stop();
}

void SatIPSettingsDialog::setServers(const network::TServerList& servers) {
  // Signals stay blocked while the list is rebuilt, so refilling or reselecting a row does not
  // call chooseServer and overwrite fields the user edited.
  const QSignalBlocker quiet(servers_);
  shown_ = servers;
  servers_->clear();
  const std::string address = address_->text().toStdString();
  for (size_t i = 0; i < servers.size(); ++i) {
    const auto& s = servers[i];
    servers_->addItem(QString::fromStdString(s.FriendlyName.empty() ? s.Address : s.FriendlyName));
    // A row is preselected only when both the typed address and the UDN match, so a different
    // server at the same address stays unselected.
    if (s.Address == address && s.UDN == udn_) servers_->setCurrentRow(static_cast<int>(i));
  }
}

void SatIPSettingsDialog::showChoicesOf(int serverKind) {
  serverKind_ = serverKind;
  form_->setRowVisible(protocol_, serverKind == network::kServerRecordingService);
  form_->setRowVisible(cam_, serverKind == network::kServerWithCAM);
}

void SatIPSettingsDialog::chooseServer(int row) {
  // Rows outside the last list shown, such as -1 for no selection, are ignored.
  if (row < 0 || static_cast<size_t>(row) >= shown_.size()) return;
  const auto& s = shown_[static_cast<size_t>(row)];
  showChoicesOf(s.ModelName == kRecordingServiceModel ? network::kServerRecordingService
                : s.ModelName == kCAMServerModel      ? network::kServerWithCAM
                                                      : network::kServerSatIP);
  address_->setText(QString::fromStdString(s.Address));
  port_->setText(QString::number(s.RTSPPort));
  udn_ = s.UDN;
  // The server's friendly name replaces only an empty or default name, so a name the user chose is
  // kept.
  if (name_->text().isEmpty() || name_->text() == "RTSP Network Device")
    name_->setText(QString::fromStdString(s.FriendlyName));
}

void SatIPSettingsDialog::accept() {
  const hardware::TDeviceConfig before = entry_;
  int start = startPort_->text().toInt();
  // An empty or unparsable start reads as 0 and so gets the default base port.
  if (start <= 0 || start > 65000) start = network::kDefaultRTSPBasePort;
  int end = endPort_->text().toInt();
  // A range too small for a few port pairs gets the default size.
  const int range = end < start + kMinRange ? network::kDefaultRTSPPortRange : std::min(end, 65535) - start;
  const int port = port_->text().toInt();
  entry_.Name = name_->text().trimmed().toStdString();
  if (entry_.Name.empty()) entry_.Name = "RTSP Network Device";
  const std::string address = address_->text().trimmed().toStdString();
  entry_.ClassKeys["DVBServerIP"] = address;
  entry_.ClassKeys["ServerPort"] = std::to_string(port > 0 && port < 65536 ? port : 554);
  entry_.ClassKeys["RTSPBasePort"] = std::to_string(start);
  entry_.ClassKeys["RTSPPortRange"] = std::to_string(range);
  // An empty UDN leaves any stored ServerUUID in place.
  if (!udn_.empty()) entry_.ClassKeys["ServerUUID"] = udn_;
  entry_.ClassKeys["isRS"] = std::to_string(serverKind_);
  int choice = 0;
  if (serverKind_ == network::kServerRecordingService) choice = protocol_->currentIndex();
  if (serverKind_ == network::kServerWithCAM) {
    choice = cam_->currentIndex();
    // The HasCI option follows the CI choice only for a CAM server; for other kinds it stays as it
    // was.
    entry_.SetOption(hardware::THardwareOption::HasCI, choice != 0);
  }
  entry_.ClassKeys["RTPUseTCP"] = std::to_string(choice);
  // An entry without an address is marked not present. Present is not part of the change test
  // below.
  entry_.Present = !address.empty();
  changed_ = entry_.Name != before.Name || entry_.ClassKeys != before.ClassKeys || entry_.Options != before.Options;
  QDialog::accept();
}

}  // namespace vantoro::ui::options
