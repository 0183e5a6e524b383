#include "SimPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Diagnostics.h"
#include "TermiosLine.h"

namespace {

// Raw, binary-transparent 115200 8N1. Flow control by characters would eat 0x11 and 0x13, and
// echo on the slave would hand our own replies back to us as input.
bool MakeRaw(int fd, std::string& error) {
  if (const int err = SetFixedLine(fd); err != 0) {
    error = Errno("cannot set the line to raw 115200 8N1", err);
    return false;
  }
  return true;
}

bool IsPtsPath(const std::string& path) {
  const std::string prefix = "/dev/pts/";
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  return std::all_of(path.begin() + prefix.size(), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buf(4096);
  const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
  return n < 0 ? std::string() : std::string(buf.data(), size_t(n));
}

bool Place(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symlink; left as it is";
      return false;
    }
    const std::string old = ReadLink(link);
    // Left by a simulator that died without removing it, whose freed terminal number we have
    // just been given: it already points where it should.
    if (old == target) return true;
    if (!IsPtsPath(old)) {
      error = link + " is a symlink to '" + old + "', not to a pseudo-terminal; left as it is";
      return false;
    }
    struct stat ts {};
    if (stat(old.c_str(), &ts) == 0) {
      error = link + " points to " + old +
              ", which is still in use (another simulator?); left as it is";
      return false;
    }
    if (unlink(link.c_str()) != 0 && errno != ENOENT) {
      error = Errno("cannot remove the stale link " + link, errno);
      return false;
    }
  } else if (errno != ENOENT) {
    error = Errno("cannot examine " + link, errno);
    return false;
  }
  // symlink() never replaces: whatever appeared meanwhile is left alone.
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = Errno("cannot create the link " + link, errno);
    return false;
  }
  return true;
}

}  // namespace

bool TSimPort::OpenPty(std::string& error) {
  OurEnd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (OurEnd < 0) {
    error = Errno("cannot create a pseudo-terminal", errno);
    return false;
  }
  char name[128];
  if (grantpt(OurEnd) != 0 || unlockpt(OurEnd) != 0 || ptsname_r(OurEnd, name, sizeof name) != 0) {
    error = Errno("cannot set up the pseudo-terminal", errno);
    return false;
  }
  ClientPath = name;
  // Without an open slave the master reads EIO and polls as hung up whenever no client is
  // connected, and the line settings would be lost each time a client closes.
  Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Slave < 0) {
    error = Errno("cannot open " + ClientPath, errno);
    return false;
  }
  if (!MakeRaw(Slave, error)) return false;
  if (fcntl(OurEnd, F_SETFL, fcntl(OurEnd, F_GETFL) | O_NONBLOCK) != 0) {
    error = Errno("cannot make the pseudo-terminal non-blocking", errno);
    return false;
  }
  return true;
}

bool TSimPort::OpenDevice(const std::string& path, std::string& error) {
  ClientPath = path;
  OurEnd = open(ClientPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (OurEnd < 0) {
    error = Errno("cannot open " + ClientPath, errno);
    return false;
  }
  // Our end of the cable is ours alone; the tool must open the other end.
  if (flock(OurEnd, LOCK_EX | LOCK_NB) != 0) {
    error = Errno(ClientPath + " is in use", errno);
    return false;
  }
  if (!MakeRaw(OurEnd, error)) {
    error = ClientPath + ": " + error;
    return false;
  }
  return true;
}

void TSimPort::Close() {
  for (int* fd : {&OurEnd, &Slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool TPortLink::Make(const std::string& link, const std::string& target, std::string& error) {
  if (!Place(link, target, error)) return false;
  Link = link;
  Target = target;
  return true;
}

void TPortLink::Remove() {
  // Someone may have put their own link there meanwhile; only ours goes.
  if (Made() && ReadLink(Link) == Target) unlink(Link.c_str());
  Link.clear();
}
