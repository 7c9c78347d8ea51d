#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/ParamProcessor.h"
#include "ui/QtMessagePort.h"

namespace vantoro::app {
class TStartup;
}

namespace vantoro::ui {

// The main window: the video area, the menu, and the place where handed-over
// parameters are carried out.
class MainWindow final : public QMainWindow, public app::IParamTarget {
  Q_OBJECT

 public:
  explicit MainWindow(app::TStartup& startup);
  ~MainWindow() override;

  core::MessagePort& messagePort() { return port_; }

  // IParamTarget
  bool IsHidden() const override;
  void ShowWindow() override;
  void BringToFront() override;
  void OpenMedia(const std::string& fileOrUrl) override;
  void ImportChannelFile(const std::string& file) override;
  void StopPlayback(bool releaseDevice) override;
  void SwitchChannelById(const std::string& idText) override;
  void SwitchChannelByIndex(int32_t index) override;
  bool ExecuteCommand(int32_t number) override;
  void EnterFullscreen() override;
  void MinimizeWindow() override;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FirstActivation();
  void ApplySettings();
  void StoreSettings();
  void HandleMessage(const core::Message& m);

  app::TStartup& startup_;
  QtMessagePort port_;
  bool shown_ = false;
  bool activated_ = false;
  QRect normalGeometry_;
};

}  // namespace vantoro::ui
