// The journal's records as a Brazilian spreadsheet opens them (LibreOffice, Excel in pt-BR): CSV
// with ';' between fields, the records list's Portuguese titles and words, a decimal comma,
// dates and times as "05/03/2026 11:07:09", UTF-8 with a byte-order mark. The columns follow
// the field table (Fields.h), a column a field, each titled here by its key. The machine CSV
// (Output.h) stays as it is for scripts; both guard their text cells against being taken for a
// formula. No Qt: the window's list takes its column titles from here too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Record.h"

// A field's title in the records list and the spreadsheet. A field shown with another (the
// program's version beside its name) has no title of its own but names that other field.
struct TFieldTitle {
  const char* Key;
  const char* Title = nullptr;
  const char* ShownWith = nullptr;  // the key of the field whose column shows this one
  const char* Joiner = nullptr;     // between that field's text and this one's
};

inline constexpr TFieldTitle FieldTitles[] = {
    {"id", "Nº"},
    {"time_utc", "Data e hora (UTC)"},
    {"time_local", "Data e hora"},
    {"program", "Programa"},
    {"version", nullptr, "program", " "},
    {"computer", "Computador"},
    {"user", "Usuário"},
    {"port", "Porta"},
    // "0403" alone would be read as the number 403; "0403:6001", as the list shows it, is text.
    {"usb_vendor", "Adaptador USB"},
    {"usb_product", nullptr, "usb_vendor", ":"},
    {"usb_serial", "Nº de série (USB)"},
    {"request", "Pedido"},
    {"metres", "Metros"},
    {"pulses_per_km", "Pulsos/km pedidos"},
    {"outcome", "Resultado"},
    {"refusal_reason", "Motivo da recusa"},
    {"figure_before", "Pulsos/km antes"},
    {"figure_after", "Pulsos/km depois"},
    {"pulses_counted", "Pulsos contados"},
    {"run_seconds", "Duração (s)"},
    {"vehicle", "Veículo"},
    {"operator", "Operador"},
    {"note", "Observação"},
    {"amends", "Retifica o registro nº"},
    {"amend_reason", "Motivo da retificação"},
    {"digest_form", "Forma do resumo"},
    {"station", "Estação"},
    {"workshop_name", "Oficina"},
    {"workshop_address", "Endereço da oficina"},
    {"workshop_document", "CNPJ da oficina"},
    {"workshop_responsible", "Responsável"},
    {"previous_digest", "Resumo do registro anterior"},
    {"digest", "Resumo SHA-256"},
    {"corrected_by", "Retificado pelo registro nº"},
    {"resolution_percent", "Resolução (%)"},
    {"verdict", "Veredito"},
    {"verdict_checks", "Verificações"},
    {"limits_profile", "Perfil de limites"},
    {"limits_digest", "Resumo dos limites"},
};

// The title of the field of that key; null for a key without one.
constexpr const char* FieldTitle(std::string_view key) {
  for (const TFieldTitle& t : FieldTitles)
    if (key == t.Key) return t.Title;
  return nullptr;
}

// The row of that key; null for a field the table does not name.
constexpr const TFieldTitle* FieldTitleOf(std::string_view key) {
  for (const TFieldTitle& t : FieldTitles)
    if (key == t.Key) return &t;
  return nullptr;
}

// Whether a spreadsheet would take a text cell that starts so for a formula, or a part of one:
// '=', '+', '-', '@', a tab or a carriage return first. Such a cell is written with a ' before
// it, in both CSV forms; a number is never a text cell, so a negative one stays a number.
constexpr bool StartsLikeAFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

// The byte-order mark and the header row; then a row a record. Each appends to out, so that a
// long listing is written in a few large pieces.
void AppendSpreadsheetHeader(std::string& out);
void AppendSpreadsheetRow(std::string& out, const TCalibrationRecord& r);

// The key of the field each column shows, in the columns' order: a reader finds a column by it.
std::vector<std::string> SpreadsheetColumnKeys();

// A moment as the spreadsheet shows it, in the zone offset minutes from UTC:
// "05/03/2026 11:07:09".
void AppendSpreadsheetTime(std::string& out, int64_t utcMs, int offsetMinutes);
