// The simulator's end of the line: a pseudo-terminal it creates, or an existing serial device
// (--port, one end of a null-modem cable); and the --link symlink a client may open instead.
#pragma once

#include <string>

class TSimPort {
 public:
  TSimPort() = default;
  ~TSimPort() { Close(); }
  TSimPort(const TSimPort&) = delete;
  TSimPort& operator=(const TSimPort&) = delete;

  // A new pseudo-terminal, raw 115200 8N1, our end non-blocking. Its slave stays open here as
  // long as the port is: the line then lives on between clients.
  bool OpenPty(std::string& error);
  // An existing device, locked for us alone, raw 115200 8N1, non-blocking.
  bool OpenDevice(const std::string& path, std::string& error);
  void Close();

  int Fd() const { return OurEnd; }      // our end
  int SlaveFd() const { return Slave; }  // -1 for a device
  bool IsPty() const { return Slave >= 0; }
  const std::string& Name() const { return ClientPath; }  // what a client opens

 private:
  int OurEnd = -1;
  int Slave = -1;
  std::string ClientPath;
};

// The --link symlink to the port, removed again when this goes (or on Remove), unless someone
// has put their own link there meanwhile.
class TPortLink {
 public:
  TPortLink() = default;
  ~TPortLink() { Remove(); }
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;

  // Only a link left behind by a simulator that is gone is ours to replace: a symlink to a
  // /dev/pts device that no longer exists. Anything else stays as it is, and is an error.
  bool Make(const std::string& link, const std::string& target, std::string& error);
  void Remove();
  bool Made() const { return !Link.empty(); }

 private:
  std::string Link;
  std::string Target;
};
