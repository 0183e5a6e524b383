// The records of requests sent on a listed adapter: each names the port as the operator gave it
// and the adapter the machine lists behind it, as the window found it when the port opened.
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <string>

#include "Journal.h"
#include "PortWindowFixture.h"
#include "Pty.h"
#include "TempDir.h"

namespace {

const TFakeUsbAdapter Sensor{
    .Tty = "ttyUSB0", .ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};

class PortRecordsTest : public PortWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  PortRecordsTest() { qputenv("VESTREL_RECORDS", QByteArray::fromStdString(Journal)); }
  ~PortRecordsTest() override { qputenv("VESTREL_RECORDS", OldJournal); }

  TPty line;
  TTempDir dir;
  const std::string Journal = dir / "records.sqlite";
  const QByteArray OldJournal = qgetenv("VESTREL_RECORDS");
};

// Sent with the timers stopped, as umockdev's fake node answers the serial queue query with
// ENOTTY, and closed before any answer: the start is recorded unanswered.
TEST_P(PortRecordsTest, NameThePortAndItsAdapter) {
  const std::string port = GetParam();
  machine.Plug({.Tty = "ttyUSB0", .Line = line.Path()});
  ShowWindow(1);
  form->PortaComCombo->setEditText(QString::fromStdString(port));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  form->TimerPollingSerial->stop();
  form->TimerPolling->stop();
  ASSERT_TRUE(form->Port->Opened);
  form->Edit1->setText(QStringLiteral("500"));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button3Click));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_FALSE(form->Port->Opened);

  const auto records = TJournal(Journal, "test", "0").Read();
  ASSERT_EQ(records.size(), 1u);
  const TCalibrationRecord& r = records.front();
  EXPECT_EQ(r.Request, TRequestKind::Start);
  EXPECT_EQ(r.Outcome, TOutcome::NoAnswer);
  EXPECT_EQ(r.Port, port);
  EXPECT_EQ(r.UsbVendor, "0403");
  EXPECT_EQ(r.UsbProduct, "6001");
  EXPECT_EQ(r.UsbSerial, "A50285BI");
}

INSTANTIATE_TEST_SUITE_P(Names, PortRecordsTest, ::testing::Values("ttyUSB0", "/dev/ttyUSB0"),
                         [](const auto& test) {
                           return std::string(test.index == 0 ? "ByName" : "ByDevice");
                         });

}  // namespace
