// The port box's list: "COM1" to "COM14" as they always were, then the serial ports this
// machine has, kept current as adapters are plugged in and pulled out. Each found port's item
// shows the name the port class opens ("ttyUSB0", "COM15"); the open list shows what the port
// is beside it, and a screen reader reads that too. A found port that is one of the fourteen
// (Windows' COM3, say) is described on that item rather than listed twice. Nothing here
// touches the text in the box: whatever the operator typed or chose stays, even when its item
// goes.
#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "InputNotifier.h"
#include "PortList.h"

class QComboBox;

class TPortBox : public QObject {
  Q_OBJECT

 public:
  // Belongs to the combo box. Discovery waits for the box's first paint, so that it never
  // delays the window's first frame.
  explicit TPortBox(QComboBox& combo);
  ~TPortBox() override;

  // Lists the machine's ports and follows them from then on; only the first call does anything.
  void Start();

  // How many items are "COMn", before the found ports.
  int FixedCount() const { return Fixed; }

  // What a monitor heard, applied to the list: removals first, then additions.
  void Apply(const TPortChanges& changes);

  // The ports found, as the list now has them; empty before Start.
  const std::vector<TPortInfo>& Ports() const { return Found; }

 signals:
  // Every change the monitor heard, once the list has taken it in: the window follows its own
  // port's device through these.
  void Changed(const TPortChanges& changes);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int FixedRow(const QString& name) const;
  void Add(const TPortInfo& port);
  void Remove(const TPortInfo& port);
  void FitList();

  QComboBox& Combo;
  const int Fixed;
  bool Started = false;
  std::vector<TPortInfo> Found;
  std::unique_ptr<TPortMonitor> Monitor;
  std::unique_ptr<TInputNotifier> Notifier;  // on the monitor's handle, while it has one
};
