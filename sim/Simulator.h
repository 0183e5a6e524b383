// Running the line: requests read from the port go through the sensor's rules (Sensor.h), and
// its replies, shaped by the faults asked for, are written back, until a stop signal, the
// --hangup-after time or a failing port.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ClientWatch.h"
#include "Faults.h"
#include "Options.h"
#include "Receiver.h"
#include "Sensor.h"
#include "SimPort.h"

class TSimulator {
 public:
  explicit TSimulator(const TSimOptions& o);

  // The port (a new pseudo-terminal, or the --port device) and the --link to it.
  bool Setup(std::string& error);
  const std::string& Port() const { return Line.Name(); }

  // Until *stop holds a signal number (set by a handler of signals blocked outside the wait,
  // which waitMask lets through): 0 then, or after hanging up; 1 when the port fails.
  // *cable works the same way: SIGUSR1 pulls the cable out (the port hangs up and its link
  // goes, as an unplugged adapter's would, while the sensor keeps counting its run) and
  // SIGUSR2 plugs it back in (a new port at the same link, handed to announce).
  int Run(const sigset_t& waitMask, const volatile sig_atomic_t* stop, volatile sig_atomic_t* cable,
          const std::function<void(const std::string&)>& announce);

 private:
  void Trace(const std::string& line) const;
  void OnLastClientGone();
  TSimMillis SensorNow(int64_t ns) const { return (ns - StartNs) / 1'000'000; }
  bool ReadInput(int64_t now);
  void OnFrame(const TRxFrame& frame, int64_t now);
  bool Flush(int64_t now);
  void HangUp();
  // What SIGUSR1 and SIGUSR2 ask for; false when the port cannot be made again.
  bool Pull();
  bool PlugBack(const std::function<void(const std::string&)>& announce);

  TSimOptions Opt;
  TSimSensor Sensor;
  TReplyFaults Faults;
  TOutQueue Out;
  TFrameReceiver Rx;
  TSimPort Line;
  TClientWatch Clients;  // declared after the port: stops watching before the port closes
  TPortLink Link;
  int64_t StartNs = 0;  // set as Run begins
  bool Plugged = true;
};
