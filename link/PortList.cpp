// What every platform's discovery shares.
#include "PortList.h"

#include "CommPort.h"

namespace {

// Compares runs of digits as numbers, so that ttyUSB10 comes after ttyUSB9.
bool PathLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;  // leading zeros do not make a number larger
      while (ej < b.size() && b[ej] == '0') ++ej;
      size_t ni = ei, nj = ej;
      while (ni < a.size() && digit(a[ni])) ++ni;
      while (nj < b.size() && digit(b[nj])) ++nj;
      if (ni - ei != nj - ej) return ni - ei < nj - ej;
      const int c = a.compare(ei, ni - ei, b, ej, nj - ej);
      if (c != 0) return c < 0;
      i = ni;
      j = nj;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal as numbers ("ttyS01", "ttyS1"): any fixed order
}

}  // namespace

bool PortOrder(const TPortInfo& a, const TPortInfo& b) { return PathLess(a.Path, b.Path); }

const TPortInfo* FindListed(const std::vector<TPortInfo>& ports, const std::string& portName) {
  if (portName.empty()) return nullptr;
  // Every spelling of the port (a name, its device, a full path) comes to the same device.
  const std::string device = DevicePath(portName);
  for (const TPortInfo& p : ports)
    if (p.Path == device || p.StablePath == portName) return &p;
  return nullptr;
}

TAdapterIdentity IdentityOf(const TPortInfo& port) {
  return {port.VendorId, port.ProductId, port.SerialNumber, port.StablePath};
}

bool SameAdapter(const TAdapterIdentity& was, const TPortInfo& now) {
  if (!was.SerialNumber.empty())
    return now.SerialNumber == was.SerialNumber && now.VendorId == was.VendorId &&
           now.ProductId == was.ProductId;
  return !was.StablePath.empty() && now.StablePath == was.StablePath;
}
