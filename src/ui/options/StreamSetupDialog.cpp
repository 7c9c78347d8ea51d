/*
 * Edits the file device's mapping list in a two-column table of frequency and target. The
 * constructor fills the table from ReadFileMappings; the File and URL buttons append rows through
 * addTarget, and Delete and Remove All drop rows. mappings() turns the table back into
 * TFileMapping values and skips unusable rows. accept() writes those values with WriteFileMappings
 * and closes only when the write succeeds. The table is the only state, so cells edited by hand
 * count as much as rows added by the buttons.
 */
#include "ui/options/StreamSetupDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vantoro::ui::options {

namespace {

// Column indices used by addRow and mappings(); the header labels set in the constructor follow
// the same order.
enum Column { kFrequency = 0, kTarget = 1 };

}  // namespace

StreamSetupDialog::StreamSetupDialog(std::filesystem::path configFolder, QWidget* parent)
    : QDialog(parent), configFolder_(std::move(configFolder)), table_(new QTableWidget(0, 2, this)), error_(new QLabel(this)) {
  setObjectName("frmStreamSetup");
  setWindowTitle(tr("Stream Setup"));
  table_->setObjectName("MappingList");
  table_->setHorizontalHeaderLabels({tr("Frequency"), tr("URI")});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  error_->setObjectName("Error");
  error_->setWordWrap(true);
  for (const hardware::TFileMapping& m : hardware::ReadFileMappings(configFolder_))
    addRow(m.frequency, QString::fromStdString(m.path.string()));

  auto* file = new QPushButton(tr("File"), this);
  auto* url = new QPushButton(tr("URL"), this);
  auto* remove = new QPushButton(tr("&Delete"), this);
  auto* clear = new QPushButton(tr("&Remove All"), this);
  connect(file, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, tr("Add a file"), QString(),
                                                      tr("Transport Stream (*.ts *.m2ts *.mts);;All files (*)"));
    if (!path.isEmpty()) addTarget(path);
  });
  connect(url, &QPushButton::clicked, this, [this] {
    const QString text = QInputDialog::getText(this, tr("Add a URL"), tr("URL"));
    if (!text.trimmed().isEmpty()) addTarget(text.trimmed());
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows << index.row();
    // Rows are removed from the highest index down, so each removal leaves the indices still to
    // come unchanged; removing row 1 before row 3 would move row 3 to index 2 and delete the wrong
    // row.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) table_->removeRow(row);
  });
  // Only the table is emptied; the stored list stays as it was until OK writes the new one.
  connect(clear, &QPushButton::clicked, this, [this] { table_->setRowCount(0); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &StreamSetupDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &StreamSetupDialog::reject);

  auto* row = new QHBoxLayout;
  for (QPushButton* b : {file, url, remove, clear}) row->addWidget(b);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Mapping List:"), this));
  layout->addWidget(table_, 1);
  layout->addLayout(row);
  layout->addWidget(error_);
  layout->addWidget(buttons);
  resize(560, 320);
}

void StreamSetupDialog::addRow(uint32_t frequency, const QString& target) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  table_->setItem(row, kFrequency, new QTableWidgetItem(QString::number(frequency)));
  table_->setItem(row, kTarget, new QTableWidgetItem(target));
}

void StreamSetupDialog::addTarget(const QString& target) {
  uint32_t next = 1;
  // The new frequency is one more than the largest valid frequency in the table, and 1 when the
  // table is empty: with 1, 5 and 3 present it is 6. Rows that mappings() skips do not count.
  for (const hardware::TFileMapping& m : mappings()) next = std::max(next, m.frequency + 1);
  addRow(next, target);
}

std::vector<hardware::TFileMapping> StreamSetupDialog::mappings() const {
  std::vector<hardware::TFileMapping> out;
  for (int row = 0; row < table_->rowCount(); ++row) {
    const QTableWidgetItem* f = table_->item(row, kFrequency);
    const QTableWidgetItem* t = table_->item(row, kTarget);
    bool ok = false;
    // ok stays false when the cell is missing, or its text is empty, negative, not a number or too
    // large for toUInt; such rows are skipped.
    const uint32_t frequency = f ? f->text().trimmed().toUInt(&ok) : 0;
    const QString target = t ? t->text().trimmed() : QString();
    if (!ok || target.isEmpty()) continue;
    std::filesystem::path path(target.toStdString());
    if (!path.has_parent_path()) path = configFolder_ / path;
    out.push_back({frequency, path});
  }
  return out;
}

void StreamSetupDialog::accept() {
  const core::Status written = hardware::WriteFileMappings(configFolder_, mappings());
  // On failure the message goes under the table and the dialog stays open, so the edits are not
  // lost.
  if (!written.ok()) {
    error_->setText(tr("The list could not be saved: %1").arg(QString::fromStdString(written.message())));
    return;
  }
  QDialog::accept();
}

}  // namespace vantoro::ui::options
