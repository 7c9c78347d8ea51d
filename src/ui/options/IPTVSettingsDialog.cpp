/*
 * Edits one IPTV device entry: its name and, under the entry's class keys, the multicast interface
 * (MulticastNIC) and the transport packets per datagram (MCBuffers). The constructor fills the
 * controls from the entry, and accept writes them back. It sets changed_ only when the name or a
 * class key differs from the values held before.
 */
#include "ui/options/IPTVSettingsDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "network/AdapterList.h"
#include "network/IPTVStream.h"
#include "network/NetworkStream.h"

namespace vantoro::ui::options {

namespace {
constexpr const char* kAnyInterface = "0.0.0.0";
constexpr const char* kDefaultName = "IPTV Network Device";
// A datagram of this many transport packets still fits in one UDP datagram.
constexpr int kMaxBuffers = 348;
}  // namespace

// Refreshes a new adapter list and returns each adapter's address in the list's order. It needs no
// dialog, so a caller can gather the addresses before building one.
std::vector<std::string> IPTVSettingsDialog::MachineAddresses() {
  network::TAdapterList list;
  list.Refresh();
  std::vector<std::string> out;
  for (const auto& a : list.Adapters()) out.push_back(a.address);
  return out;
}

IPTVSettingsDialog::IPTVSettingsDialog(hardware::TDeviceEntry& entry, const std::vector<std::string>& addresses,
                                       QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      name_(new QLineEdit(QString::fromStdString(entry.Name), this)),
      interface_(new QComboBox(this)),
      buffers_(new QSpinBox(this)) {
  setWindowTitle(tr("Network Settings"));
  setObjectName("IPTVSettings");
  name_->setObjectName("Name");
  interface_->setObjectName("Interface");
  buffers_->setObjectName("Buffers");

  // "Automatic" stands for 0.0.0.0; an address set before that the machine
  // no longer has stays offered, so that OK does not lose it.
  interface_->addItem(tr("Automatic"), QString(kAnyInterface));
  for (const auto& a : addresses) interface_->addItem(QString::fromStdString(a), QString::fromStdString(a));
  const QString nic = QString::fromStdString(network::ClassKeyText(entry, "MulticastNIC", kAnyInterface));
  int at = interface_->findData(nic.isEmpty() ? QString(kAnyInterface) : nic);
  if (at < 0) {
    interface_->addItem(nic, nic);
    at = interface_->count() - 1;
  }
  interface_->setCurrentIndex(at);
  buffers_->setRange(1, kMaxBuffers);
  // Stored values outside the spin box's range are pulled into it: 500 becomes 348 and 0 becomes
  // 1.
  buffers_->setValue(std::clamp(network::ClassKeyInt(entry, "MCBuffers", network::kDefaultMCBuffers), 1, kMaxBuffers));
  buffers_->setToolTip(tr("Transport packets per datagram; the buffer grows when datagrams are larger"));

  auto* multicast = new QGroupBox(tr("DVB &Multicast"), this);
  auto* groupForm = new QFormLayout(multicast);
  groupForm->addRow(tr("&Interface:"), interface_);
  groupForm->addRow(tr("&Buffers:"), buffers_);
  auto* form = new QFormLayout;
  form->addRow(tr("&Name:"), name_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &IPTVSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &IPTVSettingsDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(multicast);
  layout->addStretch(1);
  layout->addWidget(buttons);
}

void IPTVSettingsDialog::accept() {
  const hardware::TDeviceConfig before = entry_;
  entry_.Name = name_->text().trimmed().toStdString();
  // A blank or all-space name falls back to the default name rather than being stored empty.
  if (entry_.Name.empty()) entry_.Name = kDefaultName;
  entry_.ClassKeys["MulticastNIC"] = interface_->currentData().toString().toStdString();
  entry_.ClassKeys["MCBuffers"] = std::to_string(buffers_->value());
  // Only the name and the class keys are compared. Because operator[] inserts a missing key,
  // writing a key the entry did not have counts as a change, even when its value equals the
  // default the dialog showed.
  changed_ = entry_.Name != before.Name || entry_.ClassKeys != before.ClassKeys;
  QDialog::accept();
}

}  // namespace vantoro::ui::options
