// A calibration and the corrections made to it since: the record as it was written, the
// amendments that correct it, each with what it changed from what, and the calibration as it
// stands now. No files: the journal reads the records, this puts them together, so the
// listing, the certificate and the amendment all apply corrections the same way.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Record.h"

// A field an amendment may correct, under its key and the certificate's name for it.
struct TCorrectableField {
  const char* Key;
  std::string TCalibrationRecord::*Member;
  const char* Label;  // "Veículo"
};

// Vehicle, operator and note: what the person at the station typed, not what the device said.
std::span<const TCorrectableField> CorrectableFields();

struct TFieldChange {
  const TCorrectableField* Field;
  std::string From, To;  // empty: not known (or not given)
  bool operator==(const TFieldChange&) const = default;
};

struct TCorrection {
  TCalibrationRecord Record;          // the amendment, as written
  std::vector<TFieldChange> Changes;  // what it changed, from the state before it
};

struct TCalibration {
  TCalibrationRecord Original;           // as written
  std::vector<TCorrection> Corrections;  // oldest first
  // The original with every correction applied, and CorrectedBy the last correction's id: the
  // request, outcome, figures and time stay the original's.
  TCalibrationRecord Current;
};

// The calibration original makes with its corrections (every amendment whose chain of Amends
// leads to it, in the order written). An amendment written with the chain holds the whole state
// it leaves; one written before it (the first release's) holds the record it copied with its
// own corrections, so only what it changed in that record is applied.
TCalibration Corrected(TCalibrationRecord original, std::vector<TCalibrationRecord> corrections);
