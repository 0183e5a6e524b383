// The window's reply handling on an arbitrary byte stream arriving in arbitrary chunks (input
// layout in Schedule.h). The real window, its port reading the stream from a pipe, runs
// TimerPollingSerialTimer on the fuzzer's schedule, with pending flags set between ticks as
// the operator's buttons set them, and every box answered OK; some answers first run a nested
// tick, as the box's modal loop would.
//
// Checked after every tick, nested ones included: the window's receiver matches the second
// reading in Reference.h and read exactly up to the end of one frame; each box belongs to the
// reply being handled and to a request still pending, so no request is settled twice, and its
// flag is already clear when it opens; rows come in the table's order; an acceptance or
// refusal leaves no flag pending and nothing else touches one; the status group changes only
// for a sound status frame carrying a full record, and then shows that record.
//
// The port's descriptor is a pipe, so each byte still costs the port's system calls: this
// target runs far slower than fuzz_receiver, which covers the receiver itself.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CommPort.h"
#include "Commands.h"
#include "Framework.h"
#include "Program.h"
#include "Receiver.h"
#include "Reference.h"
#include "Schedule.h"
#include "uVestrel.h"

namespace {

enum Flag { fStart, fStop, fFinish, fForced, FlagCount };

struct Outcome {
  const char* Text;
  uint8_t Reply;
  Flag Row;
};

// Every box the reply handling may open, with the reply and the row it belongs to.
const std::array<Outcome, 7> Outcomes = {{
    {"Calibração do sensor cancelada pelo usuário.", RspAccepted, fStop},
    {"Sensor hodometro calibrado com sucesso.", RspAccepted, fFinish},
    {"Configuração forçada configurada com sucesso.", RspAccepted, fForced},
    {"Erro ao iniciar a calibração manual, verifique se o sensor de hodometro esta "
     "configurado.",
     RspRefused, fStart},
    {"Erro ao enviar o comando de parar.", RspRefused, fStop},
    {"Erro ao calibrar o sensor, não houve contagem de pulsos.", RspRefused, fFinish},
    {"Erro ao enviar a configuração do sensor forçada.", RspRefused, fForced},
}};

const QString Untouched = QStringLiteral("\x01untouched");

struct Reply {
  uint8_t Kind = 0;  // the reply code handed on, or 0 when the tick took no sound frame
  int LastRow = -1;
  unsigned NestedTicks = 0;
};

struct Window {
  TFormAplicacao* Form = nullptr;
  int PipeIn = -1;   // the port reads here
  int PipeOut = -1;  // the "device" writes here
  ref::Receiver Model;
  // What the pipe holds, as the model sees it: the chunks are consecutive runs of the input's
  // front, so it is the stretch between the bytes read and the bytes delivered.
  const uint8_t* Stream = nullptr;
  size_t Delivered = 0;
  size_t Consumed = 0;
  std::array<bool, FlagCount> Outstanding{};
  std::vector<Reply> InFlight;  // replies being handled, innermost last
  uint8_t Answers = 0;          // the current step's answers, one bit per box
  unsigned BoxesInStep = 0;

  bool& FormFlag(Flag f) {
    switch (f) {
      case fStart:
        return Form->StartPending;
      case fStop:
        return Form->StopPending;
      case fFinish:
        return Form->FinishPending;
      default:
        return Form->ForcedConfigPending;
    }
  }

  // The start row of an acceptance opens no box: its flag is found cleared afterwards.
  void NoteSilentSettles() {
    for (int f = 0; f < FlagCount; ++f) {
      const Flag flag = static_cast<Flag>(f);
      if (Outstanding[f] && !FormFlag(flag)) {
        bool acceptanceInFlight = false;
        for (const Reply& r : InFlight) acceptanceInFlight |= r.Kind == RspAccepted;
        FUZZ_CHECK(flag == fStart && acceptanceInFlight);
        Outstanding[f] = false;
      }
      FUZZ_CHECK(Outstanding[f] || !FormFlag(flag));  // nothing but the operator sets a flag
    }
  }

  TModalResult Answer(const TBoxRequest& box) {
    FUZZ_CHECK(!InFlight.empty());  // boxes only come from reply handling here
    const Outcome* outcome = nullptr;
    for (const Outcome& o : Outcomes)
      if (box.Text == QString::fromUtf8(o.Text)) outcome = &o;
    if (outcome == nullptr) {
      std::fprintf(stderr, "unexpected box: %s\n", qPrintable(box.Text));
      FUZZ_CHECK(outcome != nullptr);
    }
    FUZZ_CHECK(box.Buttons == mbOK);
    Reply& reply = InFlight.back();
    FUZZ_CHECK(outcome->Reply == reply.Kind);
    FUZZ_CHECK(outcome->Row > reply.LastRow);
    reply.LastRow = outcome->Row;
    FUZZ_CHECK(Outstanding[outcome->Row]);  // a request settled twice fails here
    FUZZ_CHECK(!FormFlag(outcome->Row));    // and its flag is cleared before the box
    Outstanding[outcome->Row] = false;
    NoteSilentSettles();

    const bool nested = (Answers >> (BoxesInStep++ % 8)) & 1u;
    if (nested && InFlight.size() < 4) {
      ++reply.NestedTicks;
      Tick();
    }
    return mrOk;
  }

  void Deliver(const Step& s) {
    FUZZ_CHECK(s.Chunk == Stream + Delivered);
    if (s.ChunkSize == 0) return;
    FUZZ_CHECK(::write(PipeOut, s.Chunk, s.ChunkSize) == static_cast<ssize_t>(s.ChunkSize));
    Delivered += s.ChunkSize;
  }

  uint32_t PipeWaiting() const {
    int n = 0;
    FUZZ_CHECK(::ioctl(PipeIn, FIONREAD, &n) == 0);
    return static_cast<uint32_t>(n);
  }

  void Tick() {
    const ref::TickOutcome expect = ref::Tick(Model, Stream + Consumed, Delivered - Consumed);
    Consumed += expect.BytesRead;
    // A copy: nested ticks refill the model's record while this reply is handled.
    std::array<uint8_t, 256> frame;
    Reply reply;
    ref::Verdict v;
    if (expect.Dispatched) {
      std::copy(expect.Frame, expect.Frame + expect.FrameSize, frame.begin());
      v = ref::CheckFrame(frame.data(), expect.FrameSize);
      if (v.Sound) reply.Kind = v.Result;
    }
    const std::array<bool, FlagCount> before = Outstanding;
    Form->Label7->setText(Untouched);
    InFlight.push_back(reply);
    Form->TimerPollingSerialTimer();
    NoteSilentSettles();  // while this reply still counts as in flight
    reply = InFlight.back();
    InFlight.pop_back();

    FUZZ_CHECK(Equal(Form->Receiver, Model));
    // Read exactly up to the end of one frame.
    FUZZ_CHECK(PipeWaiting() == Delivered - Consumed);

    TSensorStatus s;
    const bool statusShown =
        v.Sound && v.Result == RspStatus && DecodeStatus(v.Payload, v.PayloadLength, s);
    if (statusShown) {
      FUZZ_CHECK(Form->Label7->text() == QString::number(s.CalibrationPulses));
      FUZZ_CHECK(Form->Label11->text() == QString::number(s.CurrentPulses));
      FUZZ_CHECK(Form->Label12->text() ==
                 QString::number(s.MetersToTravel) + QStringLiteral("  (em metros)"));
      FUZZ_CHECK(Form->Label13->text() ==
                 QString::number(s.TimeLimitSeconds) + QStringLiteral("  (em segundos)"));
    } else if (reply.NestedTicks == 0) {
      FUZZ_CHECK(Form->Label7->text() == Untouched);
    }

    if (reply.Kind == RspAccepted || reply.Kind == RspRefused) {
      for (int f = 0; f < FlagCount; ++f) {
        FUZZ_CHECK(!Outstanding[f]);
        FUZZ_CHECK(!FormFlag(static_cast<Flag>(f)));
      }
    } else {
      FUZZ_CHECK(Outstanding == before);  // other replies settle nothing
    }
  }

  void Reset() {
    // Empty after every input that passed; this is for one that left early.
    uint8_t drain[512];
    while (PipeWaiting() > 0) FUZZ_CHECK(::read(PipeIn, drain, sizeof drain) > 0);
    Form->Receiver = TFrameReceiver{};
    Model = ref::Receiver{};
    Delivered = Consumed = 0;
    Outstanding = {};
    InFlight.clear();
    for (int f = 0; f < FlagCount; ++f) FormFlag(static_cast<Flag>(f)) = false;
    Form->PortOpen = true;
  }

  void Run(const uint8_t* data, const std::vector<Step>& steps) {
    Reset();
    Stream = data;
    for (const Step& s : steps) {
      for (int f = 0; f < FlagCount; ++f)
        if ((s.Flags >> f) & 1u) FormFlag(static_cast<Flag>(f)) = Outstanding[f] = true;
      Answers = s.Answers;
      BoxesInStep = 0;
      Deliver(s);
      for (unsigned t = 0; t < s.Ticks; ++t) Tick();
    }
    while (Delivered > Consumed || Model.complete) Tick();
  }
};

Window* TheWindow = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Whatever the replies settle is the fuzzer's, never a record in the user's journal.
  ::setenv("VESTREL_NO_RECORD", "1", 1);
  // Qt gets arguments of its own: libFuzzer's flags are not for it to read or remove.
  static int qtArgc = 1;
  static char qtName[] = "fuzz_reply";
  static char* qtArgv[] = {qtName, nullptr};
  new QApplication(qtArgc, qtArgv);  // lives as long as the process, as in the program
  InitApplication();
  TheWindow = new Window;
  TheWindow->Form = new TFormAplicacao;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  TheWindow->PipeIn = fds[0];
  TheWindow->PipeOut = fds[1];
  // The port's descriptor is the pipe's read end: BytesAvailable and ReadByte then read the
  // stream as they would a serial line, without a device or a pseudo-terminal's latency.
  TheWindow->Form->Port->Handle = fds[0];
  TheWindow->Form->Port->Opened = true;
  // The timeouts Open gives every connection, so that ReadByte waits as it would on a line.
  TheWindow->Form->Port->Timeouts = {15, 1, 250, 1, 250};
  SetDialogAnswerer([](const TBoxRequest& box) { return TheWindow->Answer(box); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TheWindow->Run(data, ReadSteps(data, size));
  return 0;
}
