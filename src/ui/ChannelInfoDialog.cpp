/*
 * Builds a read-only dialog from a list of fields. A field whose checked value is present becomes
 * an inert check box. Any other field becomes a captioned read-only line edit, with a unit label
 * beside it when the unit is not empty. Labels and units are passed through translation. A Close
 * button rejects the dialog.
 */
#include "ui/ChannelInfoDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vantoro::ui {

ChannelInfoDialog::ChannelInfoDialog(const std::vector<channels::ChannelInfoField>& fields, QWidget* parent)
    : QDialog(parent) {
  setObjectName("frmInfo");
  setWindowTitle(tr("Channel Info"));
  auto* form = new QFormLayout;
  for (const channels::ChannelInfoField& f : fields) {
    const QString label = tr(f.label.c_str());
    // A present checked value takes precedence, and the field's text is then not shown.
    if (f.checked) {
      auto* box = new QCheckBox(label, this);
      box->setChecked(*f.checked);
      // Read-only, yet as legible as the texts.
      box->setAttribute(Qt::WA_TransparentForMouseEvents);
      box->setFocusPolicy(Qt::NoFocus);
      form->addRow(box);
      continue;
    }
    auto* edit = new QLineEdit(QString::fromStdString(f.text), this);
    edit->setReadOnly(true);
    // Removes mnemonic markers, so "&Name" is read aloud as "Name".
    edit->setAccessibleName(QString(label).remove(QLatin1Char('&')));
    auto* caption = new QLabel(label, this);
    // Lets the caption's mnemonic move focus to the edit.
    caption->setBuddy(edit);
    if (f.unit.empty()) {
      form->addRow(caption, edit);
    } else {
      auto* row = new QHBoxLayout;
      row->addWidget(edit);
      row->addWidget(new QLabel(tr(f.unit.c_str()), this));
      form->addRow(caption, row);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close emits rejected, so the dialog ends through reject.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

}  // namespace vantoro::ui
