// The port box on a machine whose adapters come and go: the fourteen COM names first, the found
// ports after them with what each is, and the operator's text left alone throughout.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "Framework.h"
#include "PortBox.h"
#include "PortWindowFixture.h"
#include "WindowTestSupport.h"
#include "uVestrel.h"

namespace {

const TFakeUsbAdapter Ftdi{.Tty = "ttyUSB0"};
const TFakeUsbAdapter Cp2102{.Tty = "ttyUSB1",
                             .Driver = "cp210x",
                             .VendorId = "10c4",
                             .ProductId = "ea60",
                             .Product = "CP2102 USB to UART Bridge Controller",
                             .Manufacturer = "Silicon Labs",
                             .Serial = "0001"};
const TFakeUsbAdapter Acm{.Tty = "ttyACM0",
                          .Driver = "cdc_acm",
                          .Acm = true,
                          .VendorId = "2341",
                          .ProductId = "0043",
                          .Product = "Arduino Uno"};

std::vector<QString> ComNames() {
  std::vector<QString> names;
  for (int i = 1; i <= 14; ++i) names.push_back(QStringLiteral("COM%1").arg(i));
  return names;
}

class PortBoxTest : public PortWindowTest {
 protected:
  QComboBox& Box() const { return *form->PortaComCombo; }

  std::vector<QString> Items() const {
    std::vector<QString> items;
    for (int i = 0; i < Box().count(); ++i) items.push_back(Box().itemText(i));
    return items;
  }

  std::vector<QString> Found() const {
    const std::vector<QString> all = Items();
    return {all.begin() + std::min<size_t>(14, all.size()), all.end()};
  }

  int Row(const char* name) const { return Box().findText(QLatin1String(name)); }

  const std::vector<TBoxSeen>& boxes = recorder.Seen;
};

TEST_F(PortBoxTest, FoundPortsFollowTheFourteenComNamesOnceTheWindowIsPainted) {
  machine.Plug(Cp2102);
  machine.Plug(Ftdi);
  form = std::make_unique<TFormAplicacao>();
  EXPECT_EQ(Items(), ComNames()) << "nothing is asked before the window is on screen";
  form.reset();

  ShowWindow(2);
  std::vector<QString> expected = ComNames();
  expected.insert(expected.end(), {"ttyUSB0", "ttyUSB1"});
  EXPECT_EQ(Items(), expected);
  EXPECT_EQ(Box().currentText(), "COM1");
  EXPECT_EQ(Box().width(), 105);

  // What each port is: in the open list, for screen readers, and in more detail on hover.
  const int cp = Row("ttyUSB1");
  EXPECT_EQ(Box().itemData(cp, Qt::AccessibleDescriptionRole).toString(),
            "CP2102 USB to UART Bridge Controller");
  const QString tip = Box().itemData(cp, Qt::ToolTipRole).toString();
  for (const char* part : {"Silicon Labs", "10c4:ea60", "0001", "/dev/ttyUSB1"}) {
    EXPECT_TRUE(tip.contains(QLatin1String(part))) << tip.toStdString();
  }
  EXPECT_FALSE(Box().itemData(0, Qt::AccessibleDescriptionRole).isValid()) << "COM1 as it was";

  // The open list is wide enough for the longest name and description side by side.
  Box().showPopup();
  QAbstractItemView* list = Box().view();
  ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
  const QFontMetrics metrics = list->fontMetrics();
  EXPECT_GE(list->viewport()->width(),
            metrics.horizontalAdvance("ttyUSB1") +
                metrics.horizontalAdvance("CP2102 USB to UART Bridge Controller"));
  EXPECT_GE(list->sizeHintForColumn(0),
            metrics.horizontalAdvance("ttyUSB1 CP2102 USB to UART Bridge Controller"));
  Box().hidePopup();
}

TEST_F(PortBoxTest, AdapterComesAndGoesWhileTheListIsOpenAndTheTypedTextStays) {
  machine.Plug(Ftdi);
  ShowWindow(1);
  Box().setEditText(QStringLiteral("/tmp/ttyVS0"));
  Box().showPopup();

  const std::string arduino = machine.Plug(Acm);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyACM0") >= 0; }));
  EXPECT_EQ(Found(), (std::vector<QString>{"ttyACM0", "ttyUSB0"})) << "in the ports' order";
  EXPECT_EQ(Box().itemData(Row("ttyACM0"), Qt::AccessibleDescriptionRole).toString(),
            "Arduino Uno");
  EXPECT_EQ(Box().currentText(), "/tmp/ttyVS0");
  EXPECT_TRUE(Box().view()->isVisible()) << "the open list stays open";

  machine.Unplug(arduino);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyACM0") < 0; }));
  EXPECT_EQ(Found(), std::vector<QString>{"ttyUSB0"});
  EXPECT_EQ(Box().currentText(), "/tmp/ttyVS0");
  Box().hidePopup();
}

TEST_F(PortBoxTest, ChosenPortPulledOutLeavesItsNameInTheBox) {
  const std::string ftdi = machine.Plug(Ftdi);
  machine.Plug(Cp2102);
  ShowWindow(2);
  Box().setCurrentIndex(Row("ttyUSB0"));
  ASSERT_EQ(Box().currentText(), "ttyUSB0");

  machine.Unplug(ftdi);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyUSB0") < 0; }));
  EXPECT_EQ(Box().currentText(), "ttyUSB0") << "QComboBox would have shown another item's name";

  machine.Plug(Ftdi);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyUSB0") >= 0; }));
  EXPECT_EQ(Found(), (std::vector<QString>{"ttyUSB0", "ttyUSB1"}));
  EXPECT_EQ(Box().currentText(), "ttyUSB0");
}

// "Abrir" opens the device behind the chosen item. Only the opening is looked at: umockdev's
// preload answers the serial queue query on its fake nodes with ENOTTY, so a connection kept
// open there would fail its first poll; the test closes it before the event loop runs.
TEST_F(PortBoxTest, ChosenFoundPortOpensItsDevice) {
  TPty line;
  TFakeUsbAdapter sensor = Ftdi;
  sensor.Line = line.Path();
  machine.Plug(Cp2102);
  machine.Plug(sensor);
  ShowWindow(2);

  Box().setCurrentIndex(Row("ttyUSB0"));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_TRUE(form->Port->Opened);
  char opened[256] = {};
  const std::string fd = "/proc/self/fd/" + std::to_string(form->Port->Handle);
  ASSERT_GT(readlink(fd.c_str(), opened, sizeof opened - 1), 0);
  EXPECT_EQ(std::string(opened), line.Path());
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_TRUE(boxes.empty());
}

// Adapters coming and going change the list, never the connection: polling carries on and the
// box keeps its text.
TEST_F(PortBoxTest, OpenConnectionOutlivesAdaptersComingAndGoing) {
  const std::string other = machine.Plug(Ftdi);
  ShowWindow(1);
  // The line is reached through a link outside /dev, where umockdev leaves ioctls alone.
  TPty line;
  const TTempDir dir;
  const std::string link = dir / "ttyLINE";
  ASSERT_EQ(symlink(line.Path().c_str(), link.c_str()), 0);
  Box().setEditText(QString::fromStdString(link));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_TRUE(form->PortOpen);

  const std::string arduino = machine.Plug(Acm);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyACM0") >= 0; }));
  machine.Unplug(other);
  ASSERT_TRUE(WaitUntil([&] { return Row("ttyUSB0") < 0; }));
  line.ReadAvailable();
  size_t sent = 0;
  EXPECT_TRUE(WaitUntil([&] { return (sent += line.ReadAvailable().size()) > 0; }, 5000))
      << "the status request still goes out";
  EXPECT_TRUE(form->PortOpen && form->Port->Opened);
  EXPECT_FALSE(Box().isEnabled());
  EXPECT_EQ(Box().currentText().toStdString(), link);
  EXPECT_TRUE(boxes.empty());

  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
}

// Windows numbers its ports COM1 and up, so a found port may be one of the fourteen names: it
// is described on that item, not listed again, and loses its description when it goes; one
// beyond them comes after COM14. The changes are those Windows' monitor hands over.
TEST(PortBoxFixedNames, FoundComPortIsDescribedWhereItStands) {
  QComboBox combo;
  combo.setEditable(true);
  for (const QString& name : ComNames()) combo.addItem(name);
  TPortBox box(combo);
  combo.setEditText(QStringLiteral("COM"));

  const auto port = [](const char* name, const char* description) {
    TPortInfo p;
    p.Name = name;
    p.Path = std::string("\\\\.\\") + name;
    p.Description = description;
    p.Manufacturer = description[0] != '\0' ? "FTDI" : "";
    return p;
  };
  TPortChanges plugged;
  plugged.Added = {port("COM3", "USB Serial Port"), port("COM15", "USB-SERIAL CH340")};
  box.Apply(plugged);
  std::vector<QString> expected = ComNames();
  expected.push_back("COM15");
  std::vector<QString> items;
  for (int i = 0; i < combo.count(); ++i) items.push_back(combo.itemText(i));
  EXPECT_EQ(items, expected);
  const int com3 = combo.findText("COM3");
  EXPECT_EQ(combo.itemData(com3, Qt::AccessibleDescriptionRole).toString(), "USB Serial Port");
  EXPECT_TRUE(combo.itemData(com3, Qt::ToolTipRole).toString().contains("FTDI"));
  EXPECT_EQ(combo.itemData(14, Qt::AccessibleDescriptionRole).toString(), "USB-SERIAL CH340");
  EXPECT_EQ(combo.currentText(), "COM");

  TPortChanges pulled;
  pulled.Removed = {port("COM3", ""), port("COM15", "")};
  box.Apply(pulled);
  items.clear();
  for (int i = 0; i < combo.count(); ++i) items.push_back(combo.itemText(i));
  EXPECT_EQ(items, ComNames()) << "COM3 stays, without its description";
  EXPECT_FALSE(combo.itemData(com3, Qt::AccessibleDescriptionRole).isValid());
  EXPECT_FALSE(combo.itemData(com3, Qt::ToolTipRole).isValid());
  EXPECT_EQ(combo.currentText(), "COM");
}

// link/ leaves a port nothing describes without words; the box names it in the operator's
// language, on one of the fourteen names and on a found port alike, and in its tooltip.
TEST(PortBoxFixedNames, AnUndescribedPortReadsAsAPlainSerialPort) {
  QComboBox combo;
  combo.setEditable(true);
  for (const QString& name : ComNames()) combo.addItem(name);
  TPortBox box(combo);
  TPortChanges plugged;
  for (const char* name : {"COM2", "COM16"}) {
    TPortInfo p;
    p.Name = name;
    p.Path = std::string("\\\\.\\") + name;
    plugged.Added.push_back(p);
  }
  box.Apply(plugged);
  for (const char* name : {"COM2", "COM16"}) {
    SCOPED_TRACE(name);
    const int row = combo.findText(name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(combo.itemData(row, Qt::AccessibleDescriptionRole).toString(), "Porta serial");
    EXPECT_TRUE(combo.itemData(row, Qt::ToolTipRole).toString().startsWith("Porta serial\n"));
  }
}

}  // namespace
