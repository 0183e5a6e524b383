// The calibration journal as vestrel-cli pays for it (records.cpp).
#pragma once

struct TBenchConfig;
struct TResults;

// vestrel-cli and its calibration journal: a force with its record against one with
// --no-record, exec to exit; reading a journal of Records records, and writing its spreadsheet
// beside the sqlite3 shell writing the same rows as CSV.
struct TRecordsFigures {
  bool ForceRan = false, ReadRan = false;
  int ForceRuns = 0, ReadRuns = 0, Records = 0, VehicleRecords = 0;
  double ForceKeptMedianMs = 0, ForceNoneMedianMs = 0;
  double JsonMedianMs = 0;     // records --json, every record
  double VehicleMedianMs = 0;  // records --vehicle X, the VehicleRecords of one vehicle
  // records --spreadsheet, every record, beside the sqlite3 shell's -csv of the same query
  bool SheetRan = false;
  double SheetMedianMs = 0, SqliteCsvMedianMs = 0;
  double KeepingMs() const { return ForceKeptMedianMs - ForceNoneMedianMs; }
  // Over a chained journal of Records records, Corrections of them corrected.
  bool ChainRan = false;
  int ChainRuns = 0, Corrections = 0;
  double VerifyMedianMs = 0;   // records verify
  double CurrentMedianMs = 0;  // records, each calibration once in its current state
};

void RunRecords(const TBenchConfig& c, TResults& r);
