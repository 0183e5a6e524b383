// --vehicle, wherever vestrel-cli takes it (before a request, as a filter of records, in an
// amendment): the value made into the one form records keep and filters compare, or refused
// as a wrong command line before any port is opened.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "CommandRun.h"
#include "VehicleId.h"

// Trimmed and in capitals ("abc1234 " is "ABC-1234"); blank stays "not given". A refusal is
// said in CLI11's way, after the option's name.
inline const CLI::Validator VehicleIdValue(
    [](std::string& text) -> std::string {
      const TVehicleId id = ParseVehicleId(text);
      if (id.Accepted()) {
        text = id.Normal;
        return {};
      }
      if (text.find_first_not_of(" ") == std::string::npos) {
        text.clear();
        return {};
      }
      return id.Message;
    },
    "");

// The vehicle a command is about to write, when it is free text rather than a plate or a VIN:
// said once, before anything is sent, on standard error (not with --quiet).
inline void WarnOfVehicleText(const TCommand& command, const TCliOptions& o, TOutput& out) {
  const std::string* written = nullptr;
  if (command.Run != nullptr && !o.NoRecord && !o.Vehicle.empty()) written = &o.Vehicle;
  if (o.Amendment.Vehicle && !o.Amendment.Vehicle->empty()) written = &*o.Amendment.Vehicle;
  if (written == nullptr) return;
  if (const TVehicleId id = ParseVehicleId(*written); id.Kind == TVehicleIdKind::Text)
    out.Note(std::string(Program) + ": " + id.Message);
}
