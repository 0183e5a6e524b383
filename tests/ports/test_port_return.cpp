// The open port's adapter pulled out and plugged back, on a machine whose adapters udev
// announces: the port monitor's word of the removal ends the session even when the line itself
// says nothing, and the adapter is reopened under whatever name it comes back with, known by
// its identity.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PortWindowFixture.h"

namespace {

const QString PortFailure = QStringLiteral("External exception E0565354.");

class PortReturnTest : public PortWindowTest {
 protected:
  // umockdev's preload answers the serial queue query on its fake nodes with ENOTTY, so a
  // tick on the open port would end the session by itself; with both timers stopped at once,
  // nothing but the port monitor can.
  void OpenQuietly(const std::string& name) {
    form->PortaComCombo->setEditText(QString::fromStdString(name));
    ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
    form->TimerPollingSerial->stop();
    form->TimerPolling->stop();
    ASSERT_TRUE(form->Port->Opened);
  }

  int Reports() const { return recorder.Count(PortFailure); }

  TPty line;
};

TEST_F(PortReturnTest, RemovalOfTheOpenPortsDeviceEndsTheSessionWithOneReport) {
  const std::string sensor = machine.Plug({.Tty = "ttyUSB0", .Line = line.Path()});
  machine.Plug({.Tty = "ttyUSB1", .Serial = "OTHER", .Line = line.Path()});
  ShowWindow(2);
  OpenQuietly("ttyUSB0");

  machine.Unplug(sensor);
  ASSERT_TRUE(WaitUntil([&] { return !form->Port->Opened && recorder.Open == 0; }));
  WaitUntil([] { return false; }, 50);  // room for any second report
  ASSERT_EQ(Reports(), 1);
  EXPECT_TRUE(recorder.Seen[0].Request.InformativeText.contains("desconectado"))
      << recorder.Seen[0].Request.InformativeText.toStdString();
  ExpectClosedState(*form);
  EXPECT_TRUE(form->Reconnect->Waiting());
  EXPECT_FALSE(form->Label3->isEnabled());
}

TEST_F(PortReturnTest, AnotherAdaptersRemovalLeavesTheSessionAlone) {
  machine.Plug({.Tty = "ttyUSB0", .Line = line.Path()});
  const std::string other = machine.Plug({.Tty = "ttyUSB1", .Serial = "OTHER"});
  ShowWindow(2);
  OpenQuietly("ttyUSB0");
  machine.Unplug(other);
  ASSERT_TRUE(WaitUntil([&] { return form->PortList->Ports().size() == 1; }));
  EXPECT_TRUE(form->PortOpen && form->Port->Opened);
  EXPECT_EQ(Reports(), 0);
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
}

// The same adapter back in another socket, known by its serial number or else its by-id link,
// is opened under the name it has now; another adapter that takes the old name is not.
struct TReturnCase {
  const char* Name;
  TFakeUsbAdapter Before;
  TFakeUsbAdapter After;
  bool Reopened;
};
void PrintTo(const TReturnCase& c, std::ostream* os) { *os << c.Name; }

class ReturnUnderAnotherNameTest : public PortReturnTest,
                                   public ::testing::WithParamInterface<TReturnCase> {};

TEST_P(ReturnUnderAnotherNameTest, IsKnownByItsIdentity) {
  const TReturnCase& c = GetParam();
  TFakeUsbAdapter before = c.Before;
  before.Line = line.Path();
  TFakeUsbAdapter after = c.After;
  after.Line = line.Path();
  const std::string plugged = machine.Plug(before);
  ShowWindow(1);
  OpenQuietly(before.Tty);
  machine.Unplug(plugged);
  ASSERT_TRUE(WaitUntil([&] { return !form->Port->Opened && recorder.Open == 0; }));
  ASSERT_TRUE(form->Reconnect->Waiting());

  // Heard right after the window hears it, so that an open it makes is still untouched by
  // the tick it queues, which the fake node would answer with ENOTTY.
  QObject::connect(form->PortList, &TPortBox::Changed, form.get(), [&] {
    if (form->Port->Opened) form->TimerPollingSerial->stop();
  });
  machine.Plug(after);
  ASSERT_TRUE(WaitUntil([&] { return form->PortList->Ports().size() == 1; }));
  if (c.Reopened) {
    ASSERT_TRUE(WaitUntil([&] { return form->Port->Opened; }));
    EXPECT_EQ(form->PortaComCombo->currentText().toStdString(), after.Tty);
    EXPECT_EQ(form->Port->PortName, after.Tty);
    EXPECT_EQ(form->Button2->text(), "Fechar");
    EXPECT_FALSE(form->Reconnect->Waiting());
  } else {
    WaitUntil([] { return false; }, 2500);  // two tries' worth
    EXPECT_FALSE(form->Port->Opened) << "another adapter's port was opened";
    EXPECT_TRUE(form->Reconnect->Waiting());
  }
  EXPECT_EQ(Reports(), 1) << "only the loss is reported";
}

const TFakeUsbAdapter Ftdi0{.Tty = "ttyUSB0", .Serial = "A50285BI"};
const TFakeUsbAdapter Ftdi1{.Tty = "ttyUSB1", .Serial = "A50285BI"};
const TFakeUsbAdapter Ch340NoSerial0{.Tty = "ttyUSB0",
                                     .Driver = "ch341",
                                     .VendorId = "1a86",
                                     .ProductId = "7523",
                                     .Product = "USB Serial",
                                     .Manufacturer = "",
                                     .Serial = "",
                                     .ById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"};

INSTANTIATE_TEST_SUITE_P(Adapters, ReturnUnderAnotherNameTest,
                         ::testing::Values(TReturnCase{"SameSerialNumber", Ftdi0, Ftdi1, true},
                                           TReturnCase{"SameByIdLink", Ch340NoSerial0,
                                                       [] {
                                                         TFakeUsbAdapter a = Ch340NoSerial0;
                                                         a.Tty = "ttyUSB1";
                                                         return a;
                                                       }(),
                                                       true},
                                           TReturnCase{"AnotherAdapterUnderTheOldName",
                                                       Ftdi0,
                                                       {.Tty = "ttyUSB0", .Serial = "SOMEONE_ELSE"},
                                                       false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
