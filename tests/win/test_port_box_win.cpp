// The real window's port box on Windows, offscreen, against ports made up in the wine prefix:
// a found port among COM1 to COM14 described on its own item, one beyond them listed after
// COM14 and opened when chosen, adapters coming and going while the list is open; and Qt's own
// words in Portuguese in the Windows program too. The chosen port, VESTREL_TEST_PORT, is mapped
// to the native simulator.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BoxRecorder.h"
#include "CommPort.h"
#include "EventLoopWait.h"
#include "FakePorts.h"
#include "Framework.h"
#include "uVestrel.h"

namespace {

class PortBoxWin : public ::testing::Test {
 protected:
  void TearDown() override { form.reset(); }
  void Plug(const TFakePort& port) { plugged.Plug(port); }
  QComboBox& Box() const { return *form->PortaComCombo; }
  int Row(const char* name) const { return Box().findText(QLatin1String(name)); }
  QString Description(const char* name) const {
    return Box().itemData(Row(name), Qt::AccessibleDescriptionRole).toString();
  }
  std::vector<QString> Items() const {
    std::vector<QString> items;
    for (int i = 0; i < Box().count(); ++i) items.push_back(Box().itemText(i));
    return items;
  }

  TFakePorts plugged;  // outlives the window
  std::unique_ptr<TFormAplicacao> form;
  TBoxRecorder recorder{form};
  const std::vector<TBoxSeen>& boxes = recorder.Seen;
};

TEST_F(PortBoxWin, FoundPortsAreDescribedAndFollowedWhileTheListIsOpen) {
  Plug(FakeFtdi("COM4", "C4"));
  Plug({.Name = "COM17",
        .InstanceId = "USB\\VID_2341&PID_0043\\75735353035351C0E1F1",
        .FriendlyName = "USB Serial Device (COM17)",
        .DeviceDescription = "USB Serial Device",
        .Manufacturer = "Microsoft",
        .HardwareIds = {"USB\\VID_2341&PID_0043&REV_0001"}});
  form = std::make_unique<TFormAplicacao>();
  form->show();
  ASSERT_TRUE(WaitUntil([&] { return Row("COM17") >= 0; })) << "COM17 was never listed";

  EXPECT_EQ(Row("COM17"), 14) << "right after COM14";
  EXPECT_EQ(Box().findText("COM4"), 3);
  const std::vector<QString> items = Items();
  EXPECT_EQ(std::count(items.begin(), items.end(), QStringLiteral("COM4")), 1)
      << "COM4 is described where it stands, not listed twice";
  EXPECT_EQ(Description("COM4"), "USB Serial Port");
  EXPECT_TRUE(Box().itemData(Row("COM4"), Qt::ToolTipRole).toString().contains("0403:6001"));
  EXPECT_EQ(Description("COM17"), "USB Serial Device");
  EXPECT_EQ(Box().currentText(), "COM1");

  // While the operator has typed a name and looks at the open list, an adapter comes and
  // another goes.
  Box().setEditText(QStringLiteral("COM9"));
  Box().showPopup();
  ASSERT_TRUE(WaitUntil([&] { return Box().view()->isVisible(); }));
  const TFakePort another = FakeFtdi("COM23", "C23");
  Plug(another);
  ASSERT_TRUE(WaitUntil([&] { return Row("COM23") >= 0; })) << "COM23 never came";
  // COM26 is the prefix's own, mapped to the simulator.
  const std::vector<QString> all = Items();
  EXPECT_EQ(std::vector<QString>(all.begin() + 14, all.end()),
            (std::vector<QString>{"COM17", "COM23", "COM26"}))
      << "in the ports' order";
  UnplugFakePort(plugged.Plugged()[0]);
  ASSERT_TRUE(WaitUntil([&] { return Description("COM4").isEmpty(); })) << "COM4 kept its words";
  EXPECT_EQ(Row("COM4"), 3) << "COM4 itself stays";
  UnplugFakePort(another);
  ASSERT_TRUE(WaitUntil([&] { return Row("COM23") < 0; })) << "COM23 never went";
  EXPECT_EQ(Box().currentText(), "COM9");
  EXPECT_TRUE(Box().view()->isVisible()) << "the open list stays open";
  Box().hidePopup();
  EXPECT_TRUE(boxes.empty());
}

// The port beyond COM14, chosen from the list, is the one "Abrir" opens; adapters coming and
// going leave the connection alone.
TEST_F(PortBoxWin, ChosenFoundPortOpensAndOutlivesOtherAdapters) {
  const char* name = std::getenv("VESTREL_TEST_PORT");
  ASSERT_NE(name, nullptr) << "VESTREL_TEST_PORT names the port mapped to the simulator";
  Plug(FakeFtdi(name, "SENSOR"));
  form = std::make_unique<TFormAplicacao>();
  form->show();
  ASSERT_TRUE(WaitUntil([&] { return Row(name) >= 0; }));
  Box().setCurrentIndex(Row(name));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_TRUE(form->PortOpen) << (boxes.empty() ? ""
                                                : boxes[0].Request.InformativeText.toStdString());
  EXPECT_EQ(form->Port->PortName, name);

  Plug(FakeFtdi("COM24", "C24"));
  ASSERT_TRUE(WaitUntil([&] { return Row("COM24") >= 0; }));
  UnplugFakePort(plugged.Plugged().back());
  ASSERT_TRUE(WaitUntil([&] { return Row("COM24") < 0; }));
  // A second and a half of status requests and answers: a connection disturbed would have
  // failed and said so in a box.
  WaitUntil([] { return false; }, 1500);
  EXPECT_TRUE(form->PortOpen && form->Port->Opened);
  EXPECT_EQ(Box().currentText(), name);
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  EXPECT_TRUE(boxes.empty());
}

// Wine's own SERIALCOMM values for a port, taken away while it lives and put back after, so that
// a made-up port's value is the port's only one.
class TWinesOwnValues {
 public:
  explicit TWinesOwnValues(const std::string& port) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, LR"(HARDWARE\DEVICEMAP\SERIALCOMM)", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
      return;
    const std::wstring wanted(port.begin(), port.end());
    for (DWORD i = 0;; ++i) {
      wchar_t value[256], data[64];
      DWORD valueSize = 256, dataSize = sizeof data, type = 0;
      if (RegEnumValueW(key, i, value, &valueSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                        &dataSize) != ERROR_SUCCESS)
        break;
      if (type == REG_SZ && wanted == data &&
          std::wstring(value).find(L"VestrelFake") == std::wstring::npos)
        Taken.push_back({value, data});
    }
    for (const auto& [value, data] : Taken) RegDeleteValueW(key, value.c_str());
    RegCloseKey(key);
  }
  ~TWinesOwnValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, LR"(HARDWARE\DEVICEMAP\SERIALCOMM)", 0, KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS)
      return;
    for (const auto& [value, data] : Taken)
      RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  TWinesOwnValues(const TWinesOwnValues&) = delete;
  TWinesOwnValues& operator=(const TWinesOwnValues&) = delete;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> Taken;
};

// The open port's SERIALCOMM value goes, as it does when its adapter is pulled out, while the
// line itself (the simulator) goes on answering: the monitor's word alone ends the session,
// with one report, and the window then waits for the adapter.
TEST_F(PortBoxWin, OpenPortsValueRemovedEndsTheSessionWithOneReport) {
  const char* name = std::getenv("VESTREL_TEST_PORT");
  ASSERT_NE(name, nullptr) << "VESTREL_TEST_PORT names the port mapped to the simulator";
  const TFakePort sensor = FakeFtdi(name, "SENSOR");
  Plug(sensor);
  form = std::make_unique<TFormAplicacao>();
  form->show();
  ASSERT_TRUE(WaitUntil([&] { return Row(name) >= 0; }));
  Box().setCurrentIndex(Row(name));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click))
      << (boxes.empty() ? "" : boxes[0].Request.InformativeText.toStdString());
  // The port stays listed, by the made-up value.
  const TWinesOwnValues winesOwn(name);
  const size_t earlier = boxes.size();
  ASSERT_TRUE(form->PortOpen);
  bool closedDuringReport = false;
  recorder.Answer = [&](const TBoxRequest&) {
    closedDuringReport = !form->Port->Opened && form->Reconnect->Waiting();
    return mrOk;
  };

  UnplugFakePort(sensor);
  ASSERT_TRUE(WaitUntil([&] { return boxes.size() > earlier && recorder.Open == 0; }));
  WaitUntil([] { return false; }, 300);  // room for any second report
  ASSERT_EQ(boxes.size(), earlier + 1);
  const auto& report = boxes[earlier];
  EXPECT_TRUE(closedDuringReport);
  EXPECT_EQ(report.During, ClosedControls);
  EXPECT_TRUE(report.Request.InformativeText.contains("desconectado"))
      << report.Request.InformativeText.toStdString();
  EXPECT_TRUE(report.Request.InformativeText.contains("reconecta sozinha"));
}

// The error box's details button, as the operator sees it: Qt's own word for it in Portuguese.
TEST(QtTextsWin, ErrorBoxDetailsButtonIsPortuguese) {
  ASSERT_FALSE(SetDialogAnswerer({}));
  QString details;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QPushButton* b : box->findChildren<QPushButton*>()) {
      if (b->text() != "OK") details = b->text();
    }
    box->accept();
  });
  ReportPortError(ECommError{ceWrite, ERROR_BAD_COMMAND}, R"(\\.\COM3)");
  EXPECT_EQ(details, "Mostrar detalhes...");
}

}  // namespace
