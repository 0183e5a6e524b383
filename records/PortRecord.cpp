/*
 * Overwrites all four port fields on every call, so a reused record keeps no earlier adapter's
 * identity.
 */
#include "PortRecord.h"

void FillPort(TCalibrationRecord& record, const std::string& portName,
              const std::optional<TPortInfo>& listed) {
  record.Port = portName;
  record.UsbVendor = listed ? listed->VendorId : std::string();
  record.UsbProduct = listed ? listed->ProductId : std::string();
  record.UsbSerial = listed ? listed->SerialNumber : std::string();
}
