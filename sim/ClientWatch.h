// Who has the pseudo-terminal open, counted from the open and close events of its device node
// (inotify). A real port loses what arrives while nobody has it open, and its last close clears
// exclusive mode; the simulator's pty, whose slave it holds, would keep both. The count tells
// it when to do the same.
#pragma once

#include <functional>
#include <string>

class TClientWatch {
 public:
  TClientWatch() = default;
  ~TClientWatch() { Stop(); }
  TClientWatch(const TClientWatch&) = delete;
  TClientWatch& operator=(const TClientWatch&) = delete;

  // Where the events cannot be had, the count stays unknown and nothing is ever cleared.
  void Start(const std::string& device);
  void Stop();

  // Reads the events waiting (never blocks); onLastClose runs each time the count drops to 0.
  void Read(const std::function<void()>& onLastClose);

  bool Known() const { return CountKnown; }
  int Fd() const { return Inotify; }  // readable when events wait
  bool NobodyListens() const { return CountKnown && Clients == 0; }

 private:
  int Inotify = -1;
  int Clients = 0;
  bool CountKnown = false;
};
