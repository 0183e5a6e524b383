#include "Output.h"

#include <charconv>
#include <cstdio>

#include "Sha256.h"

namespace {

struct TCivil {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// The proleptic Gregorian calendar from a count of milliseconds, without the C library's zone
// tables: a record's own offset says what its local time was.
TCivil Civil(int64_t ms) {
  int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  int64_t inDay = ms - days * 86400000;
  // Days to a date, counted in 400-year eras from 0000-03-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return {year,
          month,
          day,
          static_cast<int>(inDay / 3600000),
          static_cast<int>(inDay / 60000 % 60),
          static_cast<int>(inDay / 1000 % 60),
          static_cast<int>(inDay % 1000)};
}

std::string OffsetText(int minutes, const char* minus = "-") {
  char text[16];
  int a = minutes < 0 ? -minutes : minutes;
  std::snprintf(text, sizeof text, "%02d:%02d", a / 60, a % 60);
  return std::string(minutes < 0 ? minus : "+") + text;
}

std::string DateTimeText(int64_t ms, char between) {
  TCivil c = Civil(ms);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", c.Year, c.Month, c.Day,
                between, c.Hour, c.Minute, c.Second, c.Millisecond);
  return text;
}

// Numbers as JSON writes them, so that every form shows 12.5 the same way.
std::string NumberText(const TFieldValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    // The shortest text that reads back as the same number, as JSON writers give it.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, *d).ptr;
    return std::string(text, end);
  }
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return "";
}

template <class T>
TFieldValue Maybe(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<double>(*v);
  else
    return static_cast<int64_t>(*v);
}

TFieldValue Text(const std::string& s) {
  if (s.empty()) return std::monostate{};
  return s;
}

}  // namespace

std::string UtcTimeText(int64_t utcMs) { return DateTimeText(utcMs, 'T') + "Z"; }

std::string LocalTimeText(int64_t utcMs, int offsetMinutes) {
  return DateTimeText(utcMs + int64_t(offsetMinutes) * 60000, 'T') + OffsetText(offsetMinutes);
}

std::vector<std::pair<const char*, TFieldValue>> RecordFields(const TCalibrationRecord& r) {
  return {
      {"id", r.Id},
      {"time_utc", UtcTimeText(r.TimeUtcMs)},
      {"time_local", LocalTimeText(r.TimeUtcMs, r.UtcOffsetMinutes)},
      {"program", Text(r.Program)},
      {"version", Text(r.Version)},
      {"computer", Text(r.Computer)},
      {"user", Text(r.User)},
      {"port", Text(r.Port)},
      {"usb_vendor", Text(r.UsbVendor)},
      {"usb_product", Text(r.UsbProduct)},
      {"usb_serial", Text(r.UsbSerial)},
      {"request", std::string(RequestWord(r.Request))},
      {"metres", Maybe(r.Metres)},
      {"pulses_per_km", Maybe(r.PulsesPerKm)},
      {"outcome", std::string(OutcomeWord(r.Outcome))},
      {"refusal_reason", Text(r.RefusalReason)},
      {"figure_before", Maybe(r.FigureBefore)},
      {"figure_after", Maybe(r.FigureAfter)},
      {"pulses_counted", Maybe(r.PulsesCounted)},
      {"run_seconds", Maybe(r.RunSeconds)},
      {"vehicle", Text(r.Vehicle)},
      {"operator", Text(r.Operator)},
      {"note", Text(r.Note)},
      {"amends", Maybe(r.Amends)},
      {"amend_reason", Text(r.AmendReason)},
  };
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  size_t n = c < 0x80                 ? 1
             : c >= 0xC2 && c <= 0xDF ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or code points past U+10FFFF.
  unsigned char d = n > 1 ? byte(i + 1) : 0;
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d > 0x8F))
    return 0;
  return n;
}

// A JSON string. A text that is not UTF-8 (a port name from an old system, say) keeps its
// record, each bad byte shown as U+FFFD.
void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = Utf8Length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

// Written by hand rather than through a JSON library's object: a journal of a hundred thousand
// records is listed in a fraction of a second.
std::string JsonLine(const TCalibrationRecord& r) {
  std::string line;
  line.reserve(640);
  char separator = '{';
  for (const auto& [key, value] : RecordFields(r)) {
    line += separator;
    separator = ',';
    line += '"';
    line += key;
    line += "\":";
    if (auto text = std::get_if<std::string>(&value))
      AppendJsonString(line, *text);
    else if (std::holds_alternative<std::monostate>(value))
      line += "null";
    else
      line += NumberText(value);
  }
  line += '}';
  return line;
}

std::string PlainLine(const TCalibrationRecord& r) {
  // Built up from a std::string: GCC 12 warns, wrongly, of overlapping copies when a literal
  // comes first.
  std::string line = std::string("#") + std::to_string(r.Id) + " " +
                     DateTimeText(r.TimeUtcMs + int64_t(r.UtcOffsetMinutes) * 60000, ' ') + " " +
                     OffsetText(r.UtcOffsetMinutes) + " " + (r.Port.empty() ? "-" : r.Port) + " " +
                     RequestWord(r.Request) + " " + OutcomeWord(r.Outcome);
  for (const auto& [key, value] : RecordFields(r)) {
    std::string k = key;
    if (k == "id" || k == "time_utc" || k == "time_local" || k == "port" || k == "request" ||
        k == "outcome" || std::holds_alternative<std::monostate>(value))
      continue;
    std::string text = NumberText(value);
    if (text.find_first_of(" \t\"\r\n") != std::string::npos) {
      std::string quoted;
      AppendJsonString(quoted, text);
      text = quoted;
    }
    line += ' ';
    line += k;
    line += '=';
    line += text;
  }
  return line;
}

std::string RecordDigest(const TCalibrationRecord& r) { return Sha256Hex(JsonLine(r)); }

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void WriteCsvHeader(std::ostream& out, bool byteOrderMark) {
  if (byteOrderMark) out << "\xEF\xBB\xBF";
  const char* separator = "";
  for (const auto& field : RecordFields(TCalibrationRecord{})) {
    out << separator << field.first;
    separator = ",";
  }
  out << "\r\n";
}

void WriteCsvRow(std::ostream& out, const TCalibrationRecord& r) {
  const char* separator = "";
  for (const auto& field : RecordFields(r)) {
    out << separator << CsvField(NumberText(field.second));
    separator = ",";
  }
  out << "\r\n";
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char* RequestInPortuguese(TRequestKind kind) {
  switch (kind) {
    case TRequestKind::Start:
      return "Início de calibração manual";
    case TRequestKind::Finish:
      return "Finalização de calibração manual";
    case TRequestKind::Cancel:
      return "Cancelamento de calibração manual";
    case TRequestKind::Force:
      return "Configuração forçada de pulsos por km";
  }
  return "";
}

const char* OutcomeInPortuguese(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Accepted:
      return "Aceito pelo sensor";
    case TOutcome::Refused:
      return "Recusado pelo sensor";
    case TOutcome::NoAnswer:
      return "Sem resposta do sensor";
    case TOutcome::DeviceGone:
      return "Sensor desconectado";
  }
  return "";
}

std::string BrazilianLocalTime(int64_t utcMs, int offsetMinutes) {
  TCivil local = Civil(utcMs + int64_t(offsetMinutes) * 60000);
  char when[64];
  std::snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d", local.Day, local.Month,
                local.Year, local.Hour, local.Minute, local.Second);
  return when;
}

namespace {

constexpr const char* Unknown = "—";

// A row of the certificate: its label, and its value under an id a reader (or a test) can
// find it by.
std::string Row(const char* label, const char* id, const std::string& value) {
  return std::string("<tr><th>") + label + "</th><td id=\"" + id + "\">" +
         (value.empty() ? Unknown : HtmlEscaped(value)) + "</td></tr>\n";
}

// Brazilian Portuguese writes a decimal comma.
std::string DecimalComma(std::string text) {
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

template <class T>
std::string Number(const std::optional<T>& v, const char* unit = "") {
  if (!v) return "";
  return DecimalComma(NumberText(Maybe(v))) + unit;
}

// A length of time as a person reads it, to the tenth of a second (the record keeps it whole).
std::string Tenths(const std::optional<double>& v, const char* unit) {
  if (!v) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *v);
  return DecimalComma(text) + unit;
}

std::string Section(const char* title, const std::string& rows) {
  return std::string("<h2>") + title + "</h2>\n<table>\n" + rows + "</table>\n";
}

}  // namespace

std::string CertificateHtml(const TCalibrationRecord& r) {
  const std::string when = BrazilianLocalTime(r.TimeUtcMs, r.UtcOffsetMinutes);
  std::string zone = std::string("UTC") + OffsetText(r.UtcOffsetMinutes, "−");
  std::string id = std::to_string(r.Id);

  std::string calibration =
      Row("Pedido", "request", RequestInPortuguese(r.Request)) +
      Row("Resultado", "outcome", OutcomeInPortuguese(r.Outcome)) +
      (r.Outcome == TOutcome::Refused ? Row("Motivo da recusa", "refusal-reason", r.RefusalReason)
                                      : "") +
      Row("Pulsos por km pedidos", "pulses-per-km", Number(r.PulsesPerKm)) +
      Row("Pulsos por km antes", "figure-before", Number(r.FigureBefore)) +
      Row("Pulsos por km depois", "figure-after", Number(r.FigureAfter));
  std::string run = Row("Distância percorrida", "metres", Number(r.Metres, " m")) +
                    Row("Pulsos contados", "pulses-counted", Number(r.PulsesCounted)) +
                    Row("Duração", "run-seconds", Tenths(r.RunSeconds, " s"));
  std::string adapter = Row("Porta", "port", r.Port) +
                        Row("Fabricante (USB)", "usb-vendor", r.UsbVendor) +
                        Row("Produto (USB)", "usb-product", r.UsbProduct) +
                        Row("Número de série", "usb-serial", r.UsbSerial);
  std::string who = Row("Veículo", "vehicle", r.Vehicle) + Row("Operador", "operator", r.Operator) +
                    Row("Observação", "note", r.Note);
  std::string record =
      Row("Data e hora", "local-time", when + " (" + zone + ")") +
      Row("Computador", "computer", r.Computer) + Row("Usuário", "user", r.User) +
      Row("Programa", "program", r.Program + (r.Version.empty() ? "" : " " + r.Version));
  if (r.Amends)
    record += Row("Retifica o registro nº", "amends", std::to_string(*r.Amends)) +
              Row("Motivo da retificação", "amend-reason", r.AmendReason);

  return std::string(R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>Certificado de calibração nº )") +
         id + R"(</title>
<style>
@page { size: A4; margin: 15mm; }
html { background: #fff; color: #000; }
body { font-family: "Liberation Sans", "DejaVu Sans", Arial, sans-serif; font-size: 10.5pt;
       max-width: 180mm; margin: 0 auto; }
h1 { font-size: 16pt; margin: 0 0 2mm; }
h2 { font-size: 11.5pt; margin: 5mm 0 1.5mm; border-bottom: 0.4mm solid #000; }
p.sub { margin: 0 0 3mm; }
table { width: 100%; border-collapse: collapse; page-break-inside: avoid; }
th, td { text-align: left; vertical-align: top; padding: 0.8mm 2mm; border-bottom: 0.2mm solid #bbb; }
th { width: 45%; font-weight: normal; color: #333; }
td { font-weight: bold; overflow-wrap: anywhere; }
.digest { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: 9pt; }
footer { margin-top: 6mm; font-size: 9pt; color: #333; }
</style>
</head>
<body>
<h1>Certificado de calibração do sensor hodômetro</h1>
<p class="sub">Registro nº <b id="record-id">)" +
         id + "</b> do diário de calibrações</p>\n" + Section("Calibração", calibration) +
         Section("Percurso de calibração", run) + Section("Adaptador serial", adapter) +
         Section("Veículo e operador", who) + Section("Registro", record) +
         Section("Integridade",
                 "<tr><th>Resumo SHA-256 do registro</th><td id=\"digest\" class=\"digest\">" +
                     RecordDigest(r) + "</td></tr>\n") +
         R"(<footer>O resumo SHA-256 é calculado sobre o registro na forma de uma linha JSON,
exatamente como <code>vestrel-cli records --json</code> a mostra; qualquer alteração do registro
muda o resumo.</footer>
</body>
</html>
)";
}
