// One program's conversation with the device: open the port, forget what was waiting in it,
// then ask and wait for the answer that belongs to the question. Port failures arrive as
// ECommError from TCommPort and are left to the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "CommPort.h"
#include "Commands.h"
#include "Receiver.h"

class TLineTrace;

enum class TAnswer { Accepted, Refused, None };

// What a wait until t takes: the milliseconds left, rounded up, 0 once t has passed.
int MsUntil(std::chrono::steady_clock::time_point t);

class TDeviceSession {
 public:
  using Ms = std::chrono::milliseconds;

  // Replies are read this many bytes a call at most; a status is 20.
  static constexpr size_t ReadChunk = 256;
  // A status request unanswered this long is sent again, within the same timeout: a lost reply
  // then costs this, not the whole timeout. A status is the same whichever request it answers.
  static constexpr Ms StatusResend{250};
  // Once a second interrupt has come, a wait looks for it at least this often.
  static constexpr Ms HurryCheck{100};

  TDeviceSession(TCommPort& port, Ms timeout) : Port(port), Timeout(timeout) {}

  // Every frame sent and received from now on, to trace (--trace); null: none.
  void SetTrace(TLineTrace* trace) { Trace = trace; }

  // Opens the port on the fixed line and drops whatever is waiting in it, at once: the tail of
  // a reply to an earlier program that is still on its way is no frame, and the receiver skips
  // it as it skips any other stray byte, so the line need not be waited on to go quiet.
  void Open(const std::string& portName);

  // Sends a request (payload as Commands.h builds it) and waits for an acceptance or a
  // refusal; status records and broken frames that arrive meanwhile are not answers.
  TAnswer Request(std::span<const uint8_t> payload);
  // Asks for the status record and waits for it, asking again every StatusResend until the
  // timeout; acceptances and refusals are not answers. A second interrupt (Hurried) ends either
  // wait at once, unanswered.
  std::optional<TSensorStatus> Status();

  // Bytes dropped because nobody had asked for them: at the open and before each request.
  size_t Discarded() const { return DiscardedBytes; }
  // Whether the line brought something while the last request went unanswered, but nothing
  // that made a sound frame of it: broken frames, or bytes that never formed one. A wiring or
  // speed fault rather than a silent device.
  bool Garbled() const { return LastGarbled; }
  // Whether anything at all has come from the device since the port was opened (the input
  // dropped at the open aside): a line that never brought a byte is a wiring, port or power
  // fault, not a lost reply.
  bool EverHeard() const { return Heard; }

 private:
  void Send(std::span<const uint8_t> payload);
  size_t DropWaiting();
  // Reads until a frame for which take(frame) is true arrives, or the timeout passes; with a
  // resend, sends it again every StatusResend meanwhile.
  template <typename Take>
  bool Await(Take&& take, std::span<const uint8_t> resend = {});

  TCommPort& Port;
  Ms Timeout;
  TFrameReceiver Rx;
  size_t DiscardedBytes = 0;
  bool LastGarbled = false;
  bool Heard = false;
  TLineTrace* Trace = nullptr;
};
