/*
 * Runs start-up and the event loop, turning an exception that escapes into one error box.
 */
#include "Program.h"

#include <string>

#include "Framework.h"

int RunProgram(const std::function<void()>& startAndRun) {
  try {
    startAndRun();
  } catch (const ECommError& e) {
    ReportPortError(e, std::string());
  } catch (const EConvertError& e) {
    ReportConvertError(e);
  } catch (...) {
    ReportBlankException();
  }
  return 0;
}
