// The window on a made-up machine with two USB adapters, its port list dropped down: to look at
// the list without hardware (`ports_demo`, built on request). Arguments: "end" scrolls the list
// to its end, where the adapters are; a number of milliseconds pulls the second adapter out
// after that long.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include "FakeMachine.h"
#include "Program.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  QApplication app(argc, argv);
  InitApplication();
  TFakeMachine machine;
  machine.Plug(
      {.Tty = "ttyUSB0", .ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
  const std::string second = machine.Plug({.Tty = "ttyUSB1",
                                           .Driver = "cp210x",
                                           .VendorId = "10c4",
                                           .ProductId = "ea60",
                                           .Product = "CP2102 USB to UART Bridge Controller",
                                           .Manufacturer = "Silicon Labs",
                                           .Serial = "0001"});
  TFormAplicacao form;
  form.show();
  const QStringList args = QApplication::arguments();
  QTimer::singleShot(300, &form, [&] {
    form.PortaComCombo->showPopup();
    if (args.contains(QStringLiteral("end"))) form.PortaComCombo->view()->scrollToBottom();
  });
  for (const QString& arg : args.mid(1)) {
    bool isNumber = false;
    const int ms = arg.toInt(&isNumber);
    if (isNumber) QTimer::singleShot(ms, &form, [&] { machine.Unplug(second); });
  }
  return app.exec();
}
