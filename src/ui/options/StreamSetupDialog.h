#pragma once

#include <QDialog>
#include <filesystem>
#include <vector>

#include "hardware/FileDevice.h"

class QLabel;
class QTableWidget;

namespace vantoro::ui::options {

// "Stream Setup": the file device's mapping list (a frequency and the file
// or URL tuning to it plays), written to "Filedevice.dat" on "OK".
class StreamSetupDialog final : public QDialog {
  Q_OBJECT

 public:
  StreamSetupDialog(std::filesystem::path configFolder, QWidget* parent = nullptr);

  // The list as the table holds it; rows without a valid frequency or target
  // are left out.
  std::vector<hardware::TFileMapping> mappings() const;
  // Adds a row for a file or URL with the next free frequency.
  void addTarget(const QString& target);

 public slots:
  void accept() override;

 private:
  void addRow(uint32_t frequency, const QString& target);

  const std::filesystem::path configFolder_;
  QTableWidget* table_;
  QLabel* error_;
};

}  // namespace vantoro::ui::options
